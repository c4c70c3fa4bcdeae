// veltra-fit as its own process: on captures of the virtual board with known parameters, on
// files that are no family, and on its command line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "board_capture.h"
#include "fit_program_run.h"
#include "process.h"
#include "temp_dir.h"
#include "zmf.h"

namespace {

// Finds the number printed as "name = number unit" at the start of a line. The name goes into the
// pattern unescaped, so it must hold no regex metacharacters, and the number must have no
// exponent. A missing line is recorded as a failure, but the calling test runs on with 0.
double printedValue(const std::string& out, const std::string& name) {
    std::smatch match;
    const std::regex line("(^|\n)" + name + " = ([-0-9.]+) ");
    // The group before the name admits only the start of the text or a newline, so a longer name
    // ending in this one does not match. It also makes the number the second group.
    EXPECT_TRUE(std::regex_search(out, match, line)) << name << " in " << out;
    return match.empty() ? 0 : std::stod(match[2]);
}

// Runs the whole path on a capture whose true parameters are known: the printed values, the noise
// figures, the three result names, the model card and the model's curves. The ASSERT on the status
// comes first because everything after it reads files that exist only after a successful run.
TEST(FitProgram, KnownParametersFromACapture) {
    TempDir dir;
    const BoardCapture capture = captureOutputFamily({2.05, 0.12, 0.03, 100}, 2, 5);
    writeFile(dir.file("kennwerte.zmf"), captureFile(capture));
    const ProcessResult result = runFit(dir, {"kennwerte.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::regex_search(result.out, std::regex("^U_th = [0-9]\\.[0-9]{3} V \u00b1 0\\.[0-9]{3} V\n")))
        << result.out;
    EXPECT_NEAR(printedValue(result.out, "U_th"), 2.05, 0.010);
    // The text gives k in mA/V², the capture takes A/V²: 0.12 becomes 120, with 2 % or 2.4 allowed
    // either way.
    EXPECT_NEAR(printedValue(result.out, "k"), 120, 120 * 0.02);
    // The name is two bytes in UTF-8. The pattern works on bytes and matches them one after the
    // other, so no locale is needed.
    EXPECT_NEAR(printedValue(result.out, "\u03bb"), 0.03, 0.003);
    // The noise from the data alone, as the current of one sample: two readings of 2 LSB
    // (and their rounding) through 100 Ohm.
    const double noiseMilliamps = std::sqrt(2 * (4 + 1.0 / 12)) * 5.0 / 1023 / 100 * 1e3;
    std::smatch rms;
    ASSERT_TRUE(std::regex_search(result.out, rms,
                                  std::regex("\nRMS-Residuum = ([0-9.]+) mA, Rauschen allein = ([0-9.]+) mA "
                                             "\\(([0-9]+) Punkte\\)\n")))
        << result.out;
    // Both figures must meet the same value: with the right model the residual is nothing but
    // noise. A residual above it would mean that the curves do not fit, a noise figure off it that
    // the estimate from the data is wrong.
    EXPECT_NEAR(std::stod(rms[1]), noiseMilliamps, 0.1 * noiseMilliamps);
    EXPECT_NEAR(std::stod(rms[2]), noiseMilliamps, 0.1 * noiseMilliamps);
    EXPECT_NE(result.out.find(
                  "Modellkarte: kennwerte.lib\nModellkurven: kennwerte-modell.zmf\nErgebnis: kennwerte.json\n"),
              std::string::npos);

    // The pattern leaves room for the fit's error but not for a wrong unit: VTO from 2.04 up to
    // below 2.06, KP from 0.11 to below 0.13, LAMBDA from 0.02 to below 0.04. A KP in mA/V² would
    // fail here.
    EXPECT_TRUE(std::regex_match(readFile(dir.file("kennwerte.lib")),
                                 std::regex("\\.model VELTRA_N NMOS \\(LEVEL=1 VTO=2\\.0[45][0-9]* KP=0\\.1[12][0-9]* "
                                            "LAMBDA=0\\.0[23][0-9]*\\)\n")))
        << readFile(dir.file("kennwerte.lib"));
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("kennwerte.lib").c_str(), &info), 0);
    // Masking with ~0022 takes write permission from group and others, which 0644 does not grant
    // anyway, so 0644 is expected. A card left with the private mode 0600 of a typical temporary
    // file would fail.
    EXPECT_EQ(info.st_mode & 0777, 0644 & ~0022 & 0777) << "the mode a new file gets";

    // The model's curves: the capture's header, and per curve its index and x range.
    const std::string measured = readFile(dir.file("kennwerte.zmf"));
    const std::string model = readFile(dir.file("kennwerte-modell.zmf"));
    // A file holding only the 256 header bytes has no curves and must stop the test here.
    ASSERT_GT(model.size(), 256u);
    EXPECT_TRUE(model.substr(0, 256) == measured.substr(0, 256));
    // The start values lie at the ends of the range: x has 10 bits and is at most 1023, so the
    // first point of a curve always replaces 1024. A curve without points keeps 1024 and a count
    // of 0, and fails the comparison below.
    std::vector<unsigned> firstX(9, 1024), lastX(9, 0), count(9, 0);
    for (size_t at = 256; at + 4 <= model.size(); at += 4) {
        // The first two bytes of a point are a big-endian word with the curve in the upper 6 bits
        // and x in the lower 10. Bytes 08 05 give 0x0805, which is curve 2 at x = 5. The casts to
        // uint8_t matter: where char is signed, a byte from 0x80 up would otherwise turn negative
        // and spoil the word.
        const unsigned xWord = (uint8_t(model[at]) << 8) | uint8_t(model[at + 1]);
        const unsigned curve = xWord >> 10;
        // Six bits can name curves up to 63, but the vectors hold 9, so the index is checked
        // before it is used.
        ASSERT_LT(curve, 9u);
        firstX[curve] = std::min(firstX[curve], xWord & 0x3FF);
        lastX[curve] = std::max(lastX[curve], xWord & 0x3FF);
        ++count[curve];
    }
    // The expected x range comes from the capture itself, as the smallest and largest drain
    // reading of the curve.
    for (unsigned curve = 0; curve < 9; ++curve) {
        unsigned low = 1024, high = 0;
        for (const BoardCapture::Sample& s : capture.curves[curve]) {
            low = std::min<unsigned>(low, s.drain);
            high = std::max<unsigned>(high, s.drain);
        }
        EXPECT_EQ(firstX[curve], low) << curve;
        EXPECT_EQ(lastX[curve], high) << curve;
        // One point for each whole x from low to high: a range of 3 to 1000 needs 998 points.
        // Together with the two ends checked above, this shows up gaps and repeated points that
        // change the count.
        EXPECT_EQ(count[curve], high - low + 1) << curve;
    }
}

// Only a .zmf ending is cut off before the result endings are added. Without one the full name is
// the stem.
TEST(FitProgram, NameWithoutZmfEndingKeepsItsName) {
    TempDir dir;
    writeFile(dir.file("messung"), captureFile(captureOutputFamily({1.9, 0.08, 0.05, 100}, 0, 1)));
    const ProcessResult result = runFit(dir, {"messung"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fileExists(dir.file("messung.lib")));
    EXPECT_TRUE(fileExists(dir.file("messung-modell.zmf")));
}

// Builds a measurement file by hand, so that units, curve count and currents can each be made
// wrong alone. Each curve has 128 points (x = 0, 8, ... 1016) on a line of slope curve + 1, capped
// at 1023 to stay within 10 bits: curve 2 holds 1008 at x = 336 and 1023 from x = 344 on. With
// current false every y is 0, while the header and the points stay well formed.
std::string familyFile(const std::string& xUnit, const std::string& yUnit, const std::string& pUnit, unsigned curves,
                       bool current = true) {
    ZmfHeader header;
    header.xRef = 5;
    header.xUnit = xUnit;
    header.yUnit = yUnit;
    header.pUnit = pUnit;
    header.firstParam = 2;
    header.paramStep = 1;
    std::string bytes = header.bytes();
    for (unsigned curve = 0; curve < curves; ++curve) {
        for (unsigned x = 0; x < 1024; x += 8) {
            bytes += zmfPoint(curve, x, current ? std::min(1023u, x * (curve + 1)) : 0);
        }
    }
    return bytes;
}

// The bytes are a std::string because file contents may hold zero bytes, which would end a C
// string early.
struct RefusalCase {
    const char* name;
    std::string bytes;  // empty: no file
    const char* message;
};

class FitRefuses : public testing::TestWithParam<RefusalCase> {};

// Every refusal: status 1, a message naming the file and the reason, no values, and the
// results of an earlier run left as they were.
TEST_P(FitRefuses, WithStatusOneAndLeavesOldResults) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    if (!c.bytes.empty()) {
        writeFile(dir.file("m.zmf"), c.bytes);
    }
    // Only the card exists beforehand. The run must leave it alone and must not add the model's
    // curves beside it.
    writeFile(dir.file("m.lib"), "earlier card\n");
    const ProcessResult result = runFit(dir, {"m.zmf"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // The message may be any part of the error text. Cases that spell it out from the program's
    // name to the newline pin down far more than those that give only the reason.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.rfind("veltra-fit: ", 0), 0u) << result.err;
    EXPECT_EQ(readFile(dir.file("m.lib")), "earlier card\n");
    EXPECT_FALSE(fileExists(dir.file("m-modell.zmf")));
}

// Each case breaks one thing, so that no earlier check can answer for it. The wrong signature is
// 11 bytes plus 245 zeros, exactly 256, and so passes the length check; the short header has the
// right signature and only 11 bytes. The unit cases keep the other two units valid. "noCurrent"
// has good units and enough curves, so it gets as far as the fit. In "notConducting" the threshold
// of 3.2 V lies above the highest gate, 2.93 V.
INSTANTIATE_TEST_SUITE_P(
    Files, FitRefuses,
    testing::Values(RefusalCase{"missing", "", "m.zmf kann nicht gelesen werden: No such file or directory"},
                    RefusalCase{"signature", "\x1dZORNIKA-XX" + std::string(245, '\0'),
                                "veltra-fit: m.zmf: Die Formatsignatur entspricht nicht dem ZMF-Format. Datei wurde "
                                "nicht gelesen.\n"},
                    RefusalCase{"shortHeader", "\x1dZORNIKA-MF",
                                "veltra-fit: m.zmf: Header konnte nicht gelesen werden: die Datei ist kürzer als 256 "
                                "Bytes (11 Bytes)\n"},
                    RefusalCase{"xUnit", familyFile("s", "mA", "V", 3),
                                "m.zmf ist keine Schar von Ausgangskennlinien: Einheit der x-Achse 's'"},
                    RefusalCase{"yUnit", familyFile("V", "N", "V", 3), "Einheit der y-Achse 'N'"},
                    RefusalCase{"pUnit", familyFile("V", "mA", "mA", 3), "Einheit des Kurvenparameters 'mA'"},
                    RefusalCase{"oneCurve", familyFile("V", "mA", "V", 1), "Die Datei enthält 1 Kurve(n)"},
                    RefusalCase{"noCurrent", familyFile("V", "mA", "V", 3, false),
                                "Die Anpassung an m.zmf ist nicht möglich ("},
                    // A threshold above every gate: noise alone, never a result.
                    RefusalCase{"notConducting", captureFile(captureOutputFamily({3.2, 0.08, 0.05, 100}, 2, 3)),
                                "(der Transistor leitet im gemessenen Bereich nicht: kein Strom über dem Rauschen bis "
                                "U_GS = 2,93 V); es werden keine Werte ausgegeben.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A current that falls in saturation (lambda below 0) has no output resistance: r_ds is
// unbounded, in the text and as null with a note in the JSON, never a negative value.
TEST(FitProgram, OutputResistanceOfAFallingCurrentIsUnbounded) {
    // The operating point must lie in saturation for lambda to set the slope: at U_GS = 2.5 V and
    // a threshold of 1.8 V saturation begins at 0.7 V, well below the 3 V used here.
    TempDir dir;
    writeFile(dir.file("m.zmf"), captureFile(captureOutputFamily({1.8, 0.08, -0.05, 100}, 2, 1)));
    const ProcessResult text = runFit(dir, {"--arbeitspunkt", "2.5,3", "m.zmf"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\n  r_ds = unbeschränkt (die Steigung ist nicht größer als 0)\n"), std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("r_ds = -"), std::string::npos) << text.out;
    const ProcessResult json = runFit(dir, {"--json", "--arbeitspunkt", "2.5,3", "m.zmf"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"r_ds\": {\"value\": null, \"half_width\": null, \"unit\": \"Ohm\", \"note\": "
                            "\"unbeschränkt (die Steigung ist nicht größer als 0)\"}"),
              std::string::npos)
        << json.out;
    std::smatch gds;
    ASSERT_TRUE(std::regex_search(json.out, gds, std::regex("\"gds\": \\{\"value\": ([-0-9.eE+]+)"))) << json.out;
    // The conductance keeps its negative number; only its reciprocal, the resistance, is withheld.
    EXPECT_LT(std::stod(gds[1]), 0);
}

// A device without channel-length modulation: the output conductance's interval holds 0, so it
// is printed as not determined with its bound, and the output resistance only as a lower bound;
// no value that is rounding noise (a fraction of a µS, hundreds of MΩ) is shown as one.
TEST(FitProgram, OutputConductanceThatIsNoiseIsNotDetermined) {
    // Lambda is exactly 0, so whatever slope the fit finds comes from the noise. U_DS = 2.5 V is
    // again far beyond the start of saturation at 0.7 V.
    TempDir dir;
    writeFile(dir.file("m.zmf"), captureFile(captureOutputFamily({1.8, 0.08, 0.0, 100}, 2, 1)));
    const ProcessResult text = runFit(dir, {"--arbeitspunkt", "2.5,2.5", "m.zmf"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\n  g_ds: nicht bestimmt, von 0 nicht zu unterscheiden (höchstens "), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\n  r_ds: nicht bestimmt, mindestens "), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("r_ds = "), std::string::npos) << text.out;
    const ProcessResult json = runFit(dir, {"--json", "--arbeitspunkt", "2.5,2.5", "m.zmf"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::smatch gds;
    // The pattern fixes the order of the keys as well as their presence, and catches value, half
    // width and upper bound for the arithmetic below.
    ASSERT_TRUE(std::regex_search(json.out, gds,
                                  std::regex("\"gds\": \\{\"value\": ([-0-9.eE+]+), \"half_width\": ([0-9.eE+-]+), "
                                             "\"unit\": \"S\", \"determined\": false, \"note\": \"[^\"]*\", "
                                             "\"upper_bound\": ([0-9.eE+-]+)\\}")))
        << json.out;
    // A value smaller in size than its half width is what makes the interval hold 0.
    EXPECT_LT(std::fabs(std::stod(gds[1])), std::stod(gds[2]));
    // The bound is the far end of the interval, taken by size: a value of -2e-6 S with a half
    // width of 5e-6 S gives 7e-6 S.
    EXPECT_DOUBLE_EQ(std::stod(gds[3]), std::fabs(std::stod(gds[1])) + std::stod(gds[2]));
    std::smatch rds;
    ASSERT_TRUE(std::regex_search(json.out, rds,
                                  std::regex("\"r_ds\": \\{\"value\": null, \"half_width\": null, \"unit\": \"Ohm\", "
                                             "\"determined\": false, \"lower_bound\": ([0-9.eE+-]+)")))
        << json.out;
    // The lower bound of r_ds is the reciprocal of the upper bound of g_ds, so 7e-6 S would give
    // about 143 kOhm. Comparing the product with 1 tests this without depending on the size of
    // either.
    EXPECT_NEAR(std::stod(rds[1]) * std::stod(gds[3]), 1, 1e-9);
}

// Under a file size limit the model's curves cannot be written: the earlier ones stay, and
// no new file is left behind.
TEST(FitProgram, FileSizeLimitKeepsTheEarlierResult) {
    TempDir dir;
    writeFile(dir.file("m.zmf"), captureFile(captureOutputFamily({1.9, 0.08, 0.05, 100}, 0, 1)));
    writeFile(dir.file("m-modell.zmf"), "earlier curves");
    writeFile(dir.file("m.lib"), "earlier card\n");
    ProcessOptions options;
    options.cwd = dir.path();
    // The shell sets the limit and then becomes the program through exec, so the limit holds for
    // it and the status is its own; fitBin arrives as $0. POSIX counts the limit in blocks of 512
    // bytes, so 8 stands for 4096 bytes: room for the one-line card, not for the curves at 4 bytes
    // a point. By default a write past the limit ends the process with SIGXFSZ, so status 1 shows
    // that the failure was handled as an error.
    const ProcessResult result = runProcess({"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" m.zmf", fitBin}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("veltra-fit: m-modell.zmf kann nicht geschrieben werden: "), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "") << "no values without results";
    EXPECT_EQ(readFile(dir.file("m-modell.zmf")), "earlier curves");
    EXPECT_EQ(readFile(dir.file("m.lib")), "earlier card\n") << "the card, written first, stays the old one";
    // The exact list also rules out m.json and any partly written file under another name.
    EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"m-modell.zmf", "m.lib", "m.zmf"}));
}

// Separates the three outcomes by status: 0 for help and version, 2 for a call that is wrong in
// itself, 1 for a correct call whose file cannot be read.
TEST(FitProgram, HelpVersionAndUsage) {
    TempDir dir;
    for (const char* help : {"--help", "-h"}) {
        const ProcessResult result = runFit(dir, {help});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.rfind("Aufruf: veltra-fit [--json] [--modell 1|3] [--arbeitspunkt U_GS,U_DS] DATEI\n", 0),
                  0u);
        EXPECT_NE(result.out.find("      --version   "), std::string::npos);
    }
    const ProcessResult version = runFit(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    // VELTRA_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.out, "veltra-fit " VELTRA_VERSION "\n");
    // Each wrong call is one line naming its fault and where to read more.
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{}, "Keine DATEI angegeben"},
        {{"a", "b"}, "Genau eine DATEI erwartet"},
        {{"--bogus"}, "unbekannte Option --bogus"},
        {{"--json"}, "Keine DATEI angegeben"},
        {{"--json=1", "a"}, "--json nimmt keinen Wert"},
        {{"--help", "a"}, "--help steht allein"},
        {{"--modell", "2", "a"}, "--modell 2: erwartet 1, 3, diode oder gp"},
        {{"a", "--modell"}, "--modell braucht einen Wert (1|3|diode|gp)"},
        {{"--arbeitspunkt", "2.5", "a"}, "--arbeitspunkt 2.5: erwartet zwei Zahlen"},
        {{"--arbeitspunkt", "2.5,1x", "a"}, "--arbeitspunkt 2.5,1x: erwartet zwei Zahlen"},
        {{"--arbeitspunkt", "nan,1", "a"}, "--arbeitspunkt nan,1: erwartet zwei Zahlen"},
        // Once read as U_GS 2 V and U_DS 5 V: a decimal comma is as likely.
        {{"--arbeitspunkt=2,5", "a"}, "--arbeitspunkt 2,5: mehrdeutig"},
    };
    for (const auto& [args, reason] : wrong) {
        const ProcessResult result = runFit(dir, args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        // Only the start is compared, so the text after the reason may change freely.
        EXPECT_EQ(result.err.rfind("veltra-fit: " + reason, 0), 0u) << result.err;
        // The first newline must also be the last character. An empty text would satisfy this too,
        // because find then gives npos and size() - 1 wraps to the same value; the prefix check
        // above catches that case.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        EXPECT_NE(result.err.find(" (mehr mit veltra-fit --help)\n"), std::string::npos) << result.err;
    }
    // The forms every program takes: a missing file is then the fault (status 1), not the call.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--modell=3", "fehlt.zmf"},
                                                 {"--arbeitspunkt=2,5;1", "fehlt.zmf"},
                                                 {"--arbeitspunkt", "2.5,1", "fehlt.zmf"},
                                                 {"--json", "--", "fehlt.zmf"}}) {
        // The name of the missing file in the message proves that the options were accepted and
        // the file was tried. The semicolon form can carry decimal commas without the ambiguity of
        // "2,5", and "--" ends the options.
        const ProcessResult result = runFit(dir, args);
        EXPECT_EQ(result.status, 1) << args[0] << ": " << result.err;
        EXPECT_NE(result.err.find("fehlt.zmf"), std::string::npos) << result.err;
    }
}

}  // namespace

namespace {

// The JSON as Python's json module reads it, flattened into "name=value" lines: the keys of
// the object in their order, then each entry.
std::map<std::string, std::string> parsedJson(const std::string& path) {
    // A second, independent parser checks that the file is valid JSON, not just text the program's
    // own library accepts. Values that are not strings go through repr: true is printed as True,
    // null as None, and a float with enough digits to give the same double again. A missing key
    // raises an exception, so the script ends with a status other than 0.
    const char* script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]), object_pairs_hook=lambda pairs: dict(pairs))\n"
        "print('keys=' + ','.join(d))\n"
        "print('parameter_keys=' + ','.join(d['parameters']))\n"
        "for name, p in d['parameters'].items():\n"
        "    print(name + '.fields=' + ','.join(p))\n"
        "    for key, value in p.items():\n"
        "        print(name + '.' + key + '=' + (value if isinstance(value, str) else repr(value)))\n"
        "for key in ('model', 'rms_residual_A', 'noise_A', 'adequate', 'points'):\n"
        "    print(key + '=' + (d[key] if isinstance(d[key], str) else repr(d[key])))\n"
        "print('warnings=' + '|'.join(d['warnings']))\n";
    // With -c, Python puts "-c" itself in argv[0], so the path is argv[1].
    const ProcessResult result = runProcess({"/usr/bin/python3", "-c", script, path});
    EXPECT_EQ(result.status, 0) << result.err;
    return keyValueLines(result.out);
}

// Holds a result against the true parameters in two ways: by the interval the program states and
// by fixed goals of accuracy. It must return void, because ASSERT leaves the function with a plain
// return; the calling test goes on after that.
void expectResultNear(const std::map<std::string, std::string>& json, const MosfetParams& truth) {
    const std::pair<const char*, double> values[] = {{"VTO", truth.threshold},
                                                     {"KP", truth.k},
                                                     {"LAMBDA", truth.lambda}};
    // The goals are 10 mV, 2 % of k, and 10 % of lambda but at least 0.005. For a lambda of 0.03
    // the floor counts (0.003 would be tighter), for 0.08 the goal is 0.008.
    const double goals[] = {0.010, 0.02 * truth.k, std::max(0.1 * truth.lambda, 0.005)};
    for (size_t p = 0; p < 3; ++p) {
        const std::string name = values[p].first;
        // Checked before at(), which would throw on a missing name.
        ASSERT_EQ(json.count(name + ".value"), 1u) << name;
        const double value = std::stod(json.at(name + ".value"));
        const double half = std::stod(json.at(name + ".half_width"));
        EXPECT_LE(std::fabs(value - values[p].second), half) << name << " interval covers the truth";
        EXPECT_LE(std::fabs(value - values[p].second), goals[p]) << name;
        // Bounds the interval itself, as a very wide one would cover the truth without saying
        // anything. For k = 0.05 the goal is 0.001, so the half width must stay below 0.003.
        EXPECT_LT(half, 3 * goals[p]) << name;
    }
}

// The two devices differ by far more than the goals allow (thresholds 0.45 V apart against 10 mV),
// so a result can match only one of them and shows which file was fitted.
const MosfetParams deviceA{2.05, 0.12, 0.03, 100};
const MosfetParams deviceB{1.6, 0.05, 0.08, 100};

// With the raw twin beside it, the twin is fitted: here it holds another device's readings
// under the same curves, whose values come out. The JSON on standard output is the file's.
TEST(FitProgram, RawTwinIsFittedAndTheJsonHoldsItsResult) {
    TempDir dir;
    writeFile(dir.file("m.zmf"), captureFile(captureOutputFamily(deviceA, 2, 7)));
    writeFile(dir.file("m-roh.zmf"), rawCaptureFile(captureOutputFamily(deviceB, 2, 7)));
    const ProcessResult result = runFit(dir, {"--json", "m.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Compared byte for byte, including the newline at the end.
    EXPECT_EQ(result.out, readFile(dir.file("m.json")));
    const auto json = parsedJson(dir.file("m.json"));
    EXPECT_EQ(json.at("keys"), "model,parameters,rms_residual_A,noise_A,adequate,points,warnings");
    EXPECT_EQ(json.at("parameter_keys"), "VTO,KP,LAMBDA");
    for (const char* name : {"VTO", "KP", "LAMBDA"}) {
        EXPECT_EQ(json.at(std::string(name) + ".fields"), "value,half_width,unit") << name;
    }
    EXPECT_EQ(json.at("VTO.unit"), "V");
    EXPECT_EQ(json.at("KP.unit"), "A/V^2");
    EXPECT_EQ(json.at("LAMBDA.unit"), "1/V");
    EXPECT_EQ(json.at("model"), "LEVEL1");
    EXPECT_EQ(json.at("adequate"), "True");
    EXPECT_EQ(json.at("warnings"), "");
    expectResultNear(json, deviceB);
    // One sample's current noise: two readings of 2 LSB and their rounding through 100 Ohm.
    const double noiseAmps = std::sqrt(2 * (4 + 1.0 / 12)) * 5.0 / 1023 / 100;
    EXPECT_NEAR(std::stod(json.at("noise_A")), noiseAmps, 0.05 * noiseAmps);
    EXPECT_NEAR(std::stod(json.at("rms_residual_A")), noiseAmps, 0.05 * noiseAmps);
    const int points = std::stoi(json.at("points"));
    EXPECT_GT(points, 8000);
    // Nine curves of at most 1024 points give 9216 as the upper limit; more than 8000 means that
    // nearly all of them took part in the fit.
    EXPECT_LE(points, 9 * 1024);
    // The card holds the same values to its six digits.
    std::smatch card;
    // The matches in card point into this string, so it needs a name and must live as long as they
    // are read.
    const std::string lib = readFile(dir.file("m.lib"));
    ASSERT_TRUE(
        std::regex_match(lib, card,
                         std::regex("\\.model VELTRA_N NMOS \\(LEVEL=1 VTO=(\\S+) KP=(\\S+) LAMBDA=(\\S+)\\)\n")))
        << lib;
    // Rounding to six significant digits shifts a value by at most 5 parts in a million, so a
    // relative tolerance of 1e-5 accepts the rounding and nothing much larger.
    EXPECT_NEAR(std::stod(card[1]), std::stod(json.at("VTO.value")), 1e-5 * std::fabs(std::stod(card[1])));
    EXPECT_NEAR(std::stod(card[2]), std::stod(json.at("KP.value")), 1e-5 * std::stod(card[2]));
}

// A twin that does not belong to the file is named and passed over; the file alone is fitted.
TEST(FitProgram, MismatchedTwinIsPassedOverWithAWarning) {
    TempDir dir;
    BoardCapture other = captureOutputFamily(deviceB, 2, 7);
    // One curve fewer makes 8 against the 9 of the main file, the mismatch the warning has to
    // name.
    other.curves.pop_back();
    writeFile(dir.file("m.zmf"), captureFile(captureOutputFamily(deviceA, 2, 7)));
    writeFile(dir.file("m-roh.zmf"), rawCaptureFile(other));
    const ProcessResult result = runFit(dir, {"--json", "m.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string warning =
        "Die Rohmesswerte werden nicht verwendet (m-roh.zmf passt nicht zu m.zmf: 8 statt 9 "
        "Kurven); angepasst wird m.zmf allein";
    // An unusable twin is no error: the status stays 0, and the same warning text appears on
    // standard error and in the JSON.
    EXPECT_EQ(result.err, "veltra-fit: Warnung: " + warning + "\n");
    const auto json = parsedJson(dir.file("m.json"));
    EXPECT_EQ(json.at("warnings"), warning);
    // Matching deviceA shows that none of the twin's readings, which are those of deviceB, entered
    // the fit.
    expectResultNear(json, deviceA);
}

// A weak device with only five gates above its threshold at 5 LSB, from the plain family
// alone, whose zero currents hide the negative side of the noise at low currents.
TEST(FitProgram, ClippedCurrentsOfAWeakDeviceAreCensoredNotZero) {
    // The highest gate is about 2.93 V, so a threshold of 2.5 V leaves little more than 0.4 V of
    // drive, and much of the data lies near zero current. A stored zero there says only that the
    // reading was not above zero; taken as an exact value it would pull the fit.
    const MosfetParams weak{2.5, 0.04, 0.05, 100};
    TempDir dir;
    const BoardCapture capture = captureOutputFamily(weak, 5, 3);
    writeFile(dir.file("m.zmf"), captureFile(capture));
    const ProcessResult result = runFit(dir, {"--json", "m.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = parsedJson(dir.file("m.json"));
    EXPECT_EQ(json.at("adequate"), "True");
    const std::pair<const char*, double> values[] = {{"VTO", weak.threshold}, {"KP", weak.k}, {"LAMBDA", weak.lambda}};
    // Wider than in expectResultNear, as the noise is larger and fewer curves carry current: 25
    // mV, 5 % of k (0.002) and 25 % of lambda (0.0125).
    const double goals[] = {0.025, 0.05 * weak.k, 0.25 * weak.lambda};
    for (size_t p = 0; p < 3; ++p) {
        const std::string name = values[p].first;
        const double error = std::fabs(std::stod(json.at(name + ".value")) - values[p].second);
        // The stated interval must still cover the truth, so the larger uncertainty has to show in
        // the half width as well.
        EXPECT_LE(error, std::stod(json.at(name + ".half_width"))) << name;
        EXPECT_LE(error, goals[p]) << name;
    }
}

}  // namespace
