// kurvix runs here against a recording stand-in named gnuplot on PATH: it keeps the
// bytes gnuplot would receive and copies the curve files gnuplot could read.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "kurvix_run.h"
#include "terminal_choice.h"
#include "zmf.h"

namespace {

// Each point is given as curve, x and y. With the factors in exampleCommands, curve 0 ends at 1023
// * 4.887586 = 5000 and 600 * 0.048876 = 29.3, which gives the label at 5000,29. Curve 1 ends at
// 10 * 0.048876 = 0.49, too low for a label, so the script holds exactly one.
const std::string exampleFile =
    ZmfHeader().bytes() + zmfPoint(0, 0, 0) + zmfPoint(0, 1023, 600) + zmfPoint(1, 0, 0) + zmfPoint(1, 1023, 10);

// TMP marks the run folder, whose name differs from run to run; tests put the real path in with
// replaceAll before comparing. The comparison is byte for byte, so the blank after the first
// "unset output" counts, as does its absence after the second.
const std::string exampleCommands =
    "set datafile nofpe_trap\n"
    "set margin 10,10\n"
    "unset key\n"
    "set grid\n"
    "set title ''\n"
    "set xlabel 'U [mV]'\n"
    "set ylabel 'I [mA]'\n"
    "set xrange [0:5000]\n"
    "set yrange [0:50]\n"
    "set label at 5000,29 'Ub [V] = 5' left\n"
    "unset output \n"
    "set terminal qt\n"
    "unset output\n"
    "plot \"TMP/tempfile0\" using ($1*4.887586):($2*0.048876) binary format=\"%int16%int16\" endian=big title "
    "'Ub [V] = 5' w l,\"TMP/tempfile1\" using ($1*4.887586):($2*0.048876) binary format=\"%int16%int16\" "
    "endian=big title 'Ub [V] = 10' w l\n";

// Replaces from left to right and resumes behind the inserted text, so a replacement that itself
// contains the searched text is not expanded again. The searched text must not be empty, as it
// would be found at every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// The entries between the frame and the plot command: raw commands, output and terminal.
std::string tail(const std::string& script, const std::string& from) {
    // The result starts with the searched text itself, so callers put it in front of what they
    // expect. If either end is missing the result is empty, which then fails the comparison.
    const size_t begin = script.find(from);
    // The blank after "plot" matters: an output line such as set output 'plot.png' comes earlier
    // in the script and must not be taken for the plot command.
    const size_t end = script.find("plot ");
    return begin == std::string::npos || end == std::string::npos ? "" : script.substr(begin, end - begin);
}

// Runs to the end of the script, including the last newline, because the plot command is the last
// entry. Tests rely on that newline to recognise the last curve's clause.
std::string plotCommand(const std::string& script) {
    const size_t begin = script.find("plot ");
    return begin == std::string::npos ? "" : script.substr(begin);
}

TEST(KurvixCommands, ExampleByteForByteInScriptAndOnThePipe) {
    KurvixRun kurvix;
    ProcessResult result = kurvix.plot(exampleFile);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "PROGRAMMVERSION: 1.0\nTerminal: qt\nweiter mit 'e'\n");
    // The folder name is known only after the run, so the expected text is completed here. The
    // same text is then held against the script file and against what came through the pipe, so
    // the two cannot drift apart.
    const std::string expected = replaceAll(exampleCommands, "TMP", kurvix.runFolder());
    EXPECT_EQ(kurvix.script(), expected);
    EXPECT_EQ(kurvix.received(), expected);
}

class OutputCases : public testing::TestWithParam<OutputCase> {};

// Every row plots exampleFile, whose single label line is the last entry of the frame. Cutting at
// the end of that line leaves just the part that the options change. The messages are compared as
// a whole, so an empty string in a row means that nothing may be written to standard error.
TEST_P(OutputCases, ChooseTerminalAndOutput) {
    KurvixRun kurvix;
    ProcessResult result = kurvix.plot(exampleFile, GetParam().args);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.err, GetParam().messages);
    EXPECT_EQ(tail(kurvix.script(), "' left\n"), "' left\n" + GetParam().tail);
}

// The choices themselves are tabled in kurvix_core_test; these rows follow the options
// from the command line to the script, and the messages to standard error.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, OutputCases,
    testing::Values(
        OutputCase{"A_none", {}, "", qtTail},
        OutputCase{
            "B_outOnly", {"--out", "plot.png"}, caseB, "unset output \nset terminal qt\nset output 'plot.png'\n"},
        OutputCase{
            "C_png", {"--terminal", "png", "--out", "plot.png"}, "", "set terminal png\nset output 'plot.png'\n"},
        OutputCase{"D_pngAlone", {"--terminal", "png"}, caseD, qtTail},
        OutputCase{"E_gpTerminalWord", {"--gp", "set terminal png"}, caseE, qtTail},
        OutputCase{"F_gpEmptyTerminal",
                   {"--gp", "set term ", "--out", "x.png"},
                   caseF,
                   "unset output \nset terminal qt\nset output 'x.png'\n"},
        OutputCase{"gpSegments",
                   {"--gp", "set logscale y;set term png;set output plot.png"},
                   "",
                   "set logscale y\nset terminal png\nset output 'plot.png'\n"},
        OutputCase{"gpQuotedPath",
                   {"--gp", "set term png;set output 'a.png'"},
                   "",
                   "set terminal png\nset output ''.\"'\".'a.png'.\"'\".''\n"},
        OutputCase{"gpUnsetOutputDropsAll", {"--gp", "set term png;set grid;unset output"}, gpUnset, qtTail},
        OutputCase{"optionBeatsGpBefore",
                   {"--terminal", "png", "--out", "p.png", "--gp", "set term dumb"},
                   "",
                   "set terminal png\nset output 'p.png'\n"},
        OutputCase{"refusedValue",
                   {"--terminal", "--out"},
                   "Kurvix: Argument fuer Option --terminal fehlt.\nAusgabe wird auf Standard zurueckgesetzt.\n",
                   qtTail}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// Curve parameters start at 65535 and rise by 1, so the later curves show 65536 and 65537: the
// value must not wrap at 16 bits. With an empty unit the label shrinks to 'Ub65536', while the key
// title keeps its brackets, as in 'Ub [] = 65535'.
TEST(KurvixCommands, LabelThresholdAndParameterValues) {
    KurvixRun kurvix;
    ZmfHeader header;
    header.firstParam = 65535;
    header.paramStep = 1;
    header.pUnit = "";
    // Scaled end y: 21 -> 1 (at the threshold 1.0, no label), 41 -> 2 (label), none for an empty curve.
    const std::string file = header.bytes() + zmfPoint(0, 10, 21) + zmfPoint(1, 512, 41) + zmfPoint(2, 0, 0);
    ASSERT_EQ(kurvix.plot(file).status, 0);
    const std::string script = kurvix.script();
    // The searched text reaches from the yrange line to the output line, so it also proves that no
    // other label stands between them. The position is cut to whole numbers: 512 * 4.887586 =
    // 2502.4 becomes 2502, and 41 * 0.048876 = 2.004 becomes 2.
    EXPECT_NE(script.find("set yrange [0:50]\nset label at 2502,2 'Ub65536' left\nunset output \n"), std::string::npos)
        << script;
    EXPECT_NE(script.find("title 'Ub [] = 65535' w l,"), std::string::npos);
    // The newline after the title's clause shows that curve 2 comes last, and that a curve ending
    // at 0 is still plotted although it gets no label.
    EXPECT_NE(script.find("title 'Ub [] = 65537' w l\n"), std::string::npos);
}

// A factor is the reference divided by 1023, the largest 10-bit value. A reference of 1023
// therefore gives 1.000000, and a reference of 0 gives a factor of 0.000000 and still a run with
// status 0. In the example, 5000 / 1023 gives 4.887586.
TEST(KurvixCommands, FactorsFollowTheReferences) {
    KurvixRun kurvix;
    ZmfHeader header;
    header.xRef = 1023;
    header.yRef = 0;
    ProcessResult result = kurvix.plot(header.bytes() + zmfPoint(0, 5, 5));
    ASSERT_EQ(result.status, 0);
    EXPECT_NE(plotCommand(kurvix.script()).find("using ($1*1.000000):($2*0.000000)"), std::string::npos);
}

// The expected colours stand in the order of the curves in the plot command, one for each entry in
// curves.
struct ColorCase {
    const char* name;
    const char* colors;
    std::vector<unsigned> curves;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload through the type's namespace and shows the case name in failures,
// where it would otherwise dump the object's bytes.
void PrintTo(const ColorCase& c, std::ostream* os) {
    *os << c.name;
}

// The colour ends of the plot command's clauses, in order.
std::string colourEnds(const std::string& plot) {
    std::string ends;
    for (size_t pos = plot.find("' w l"); pos != std::string::npos; pos = plot.find("' w l", pos + 1)) {
        // The search starts behind the opening quote of the colour (5 is the length of "rgb '")
        // and stops at the comma or newline that ends the clause. For a first curve in red the
        // piece is "' w l lc rgb 'red',". Each clause must name a colour, and the colour must hold
        // neither a comma nor a newline.
        const size_t end = plot.find_first_of(",\n", plot.find("rgb '", pos) + 5);
        ends += plot.substr(pos, end - pos + 1);
    }
    return ends;
}

class ColourCases : public testing::TestWithParam<ColorCase> {};

// Palette draws follow the C library's unseeded rand(): green, red, dark-green, blue,
// green, dark-magenta, ... for its first calls; a second run gives the same colours.
TEST_P(ColourCases, FromOptionAndUnseededPalette) {
    std::string file = ZmfHeader().bytes();
    for (unsigned curve : GetParam().curves) {
        file += zmfPoint(curve, 1, 1);
    }
    const std::vector<std::string>& expected = GetParam().expected;
    std::string expectedEnds;
    for (size_t i = 0; i < expected.size(); ++i) {
        // A comma follows every clause but the last, which ends in a newline, so the comparison
        // covers the number of curves as well as their colours.
        expectedEnds += "' w l lc rgb '" + expected[i] + (i + 1 < expected.size() ? "'," : "'\n");
    }
    KurvixRun first;
    // Two separate runs are needed: each starts a new process, whose rand() sequence begins again,
    // so both must give the same colours.
    KurvixRun second;
    ASSERT_EQ(first.plot(file, {"--color", GetParam().colors}).status, 0);
    ASSERT_EQ(second.plot(file, {"--color", GetParam().colors}).status, 0);
    EXPECT_EQ(colourEnds(plotCommand(first.script())), expectedEnds);
    EXPECT_EQ(colourEnds(plotCommand(second.script())), expectedEnds);
}

// A curve takes the item at its own index: curve 1 alone gets skyblue, the second item. An empty
// item or an index past the list draws from the palette, so curves 3 and 5 get the first two
// draws, green and red. The trailingSeparator row expects the third and sixth draw, which ties the
// test to the number of rand() calls too.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, ColourCases,
    testing::Values(ColorCase{"emptyItem", "red;;blue", {0, 1, 2}, {"red", "green", "blue"}},
                    ColorCase{"trailingSeparator", "red;", {0, 1, 2}, {"red", "dark-green", "dark-magenta"}},
                    ColorCase{"moreItemsThanCurves", "red;green;blue;black", {0, 1}, {"red", "green"}},
                    ColorCase{"indicesWithoutItems", "red;green", {3, 5}, {"green", "red"}},
                    ColorCase{"itemByIndexNotPosition", "dark-green;skyblue", {1}, {"skyblue"}}),
    [](const testing::TestParamInfo<ColorCase>& info) { return std::string(info.param.name); });

struct NamesCase {
    const char* name;
    std::vector<std::string> options;  // beside --names
    std::string names;
    std::vector<std::string> titles;  // each curve's title in the plot command, as sent
    std::vector<std::string> labels;  // the labels at the curves' ends, as sent
};

void PrintTo(const NamesCase& c, std::ostream* os) {
    *os << c.name;
}

class NamesCases : public testing::TestWithParam<NamesCase> {};

// --names names the curves in plot order, in the key (--legend) and at the curves' ends
// (without it); a curve without a name, past the list or at an empty item, keeps its text.
TEST_P(NamesCases, NameTheCurvesInPlotOrder) {
    const NamesCase& c = GetParam();
    // Three curves, listed as 2, 0, 5 in the file and plotted by index (0, 2, 5); each ends above the
    // label threshold.
    const std::string file =
        ZmfHeader().bytes() + zmfPoint(2, 1023, 300) + zmfPoint(0, 1023, 600) + zmfPoint(5, 1023, 900);
    std::vector<std::string> options = c.options;
    // The names go in as one separate argument. A value with a single leading dash, such as -I_D,
    // is still accepted as a list of names.
    options.insert(options.end(), {"--names", c.names});
    KurvixRun kurvix;
    const ProcessResult result = kurvix.plot(file, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string script = kurvix.script();
    const std::string plot = plotCommand(script);
    std::vector<std::string> titles;
    for (size_t at = plot.find(" title "); at != std::string::npos; at = plot.find(" title ", at + 1)) {
        // The 7 skips " title ", and the piece ends before " w l". What remains is the title with
        // its quotes, exactly as gnuplot would read it.
        titles.push_back(plot.substr(at + 7, plot.find(" w l", at) - at - 7));
    }
    EXPECT_EQ(titles, c.titles) << plot;
    std::vector<std::string> labels;
    for (size_t at = script.find("set label at "); at != std::string::npos; at = script.find("set label at ", at + 1)) {
        // Whole label lines are collected, without their newline, so the comparison also covers
        // position, order and number. With --legend the list must be empty.
        labels.push_back(script.substr(at, script.find('\n', at) - at));
    }
    EXPECT_EQ(labels, c.labels) << script;
}

// Unnamed curves show that the parameter counts by place in the plot, not by curve index: index 2
// is plotted second and reads 10, index 5 third and reads 15. Label heights are cut, not rounded:
// 900 * 0.048876 = 43.99 gives 43. In the quoted row, a single quote and an @ leave the
// single-quoted text for a double-quoted piece, while a double quote can stay as it is.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, NamesCases,
    testing::Values(
        NamesCase{"keyNamesEveryCurve", {"--legend"}, "I_C;I_B;I_E", {"'I_C'", "'I_B'", "'I_E'"}, {}},
        NamesCase{"fewerNamesThanCurves", {"--legend"}, "-I_D", {"'-I_D'", "'Ub [V] = 10'", "'Ub [V] = 15'"}, {}},
        NamesCase{"emptyItemKeepsItsText", {"--legend"}, "a;;c", {"'a'", "'Ub [V] = 10'", "'c'"}, {}},
        NamesCase{"labelsAtTheEnds",
                  {},
                  "erste;zweite",
                  {"'erste'", "'zweite'", "'Ub [V] = 15'"},
                  {"set label at 5000,29 'erste' left", "set label at 5000,14 'zweite' left",
                   "set label at 5000,43 'Ub [V] = 15' left"}},
        NamesCase{"quotedForGnuplot",
                  {},
                  "it's;@x;a\"b",
                  {"'it'.\"'\".'s'", "''.\"\\100\".'x'", "'a\"b'"},
                  {"set label at 5000,29 'it'.\"'\".'s' left", "set label at 5000,14 ''.\"\\100\".'x' left",
                   "set label at 5000,43 'a\"b' left"}}),
    [](const testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

// A refused value (one that holds "--") names no curve, and says so once.
TEST(KurvixCommands, RefusedNamesKeepTheLabels) {
    KurvixRun kurvix;
    const ProcessResult result = kurvix.plot(exampleFile, {"--legend", "--names", "--x"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string refusal =
        "Kurvix: Argument fuer Option --names fehlt.\nAusgabe wird auf Standard zurueckgesetzt.\n";
    // The refusal is searched for instead of compared with the whole output, so other messages may
    // stand beside it, but a second copy fails the test.
    const size_t at = result.err.find(refusal);
    ASSERT_NE(at, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(refusal, at + 1), std::string::npos) << result.err;
    EXPECT_NE(plotCommand(kurvix.script()).find("title 'Ub [V] = 5' w l,"), std::string::npos) << kurvix.script();
}

TEST(KurvixCommands, NoColourOptionEndsWithLines) {
    KurvixRun kurvix;
    ASSERT_EQ(kurvix.plot(ZmfHeader().bytes() + zmfPoint(0, 1, 1)).status, 0);
    const std::string plot = plotCommand(kurvix.script());
    // Six characters are the closing quote, " w l" and the newline, so nothing may follow the line
    // style when no colour is given.
    EXPECT_EQ(plot.substr(plot.size() - 6), "' w l\n");
    EXPECT_EQ(plot.find("lc rgb"), std::string::npos);
}

// Each text from the file or the command line must stay inside a gnuplot string. A single quote is
// passed as a double-quoted piece joined with dots, and a newline as the escape \n, so the title
// stays on one script line and system( remains plain text. The colour list is split at the
// semicolon first, so curve 0 gets red' as its colour.
TEST(KurvixCommands, TitleAndHostileTextsAreQuoted) {
    KurvixRun kurvix;
    ZmfHeader header;
    header.xLabel = "';system(\"touch P\")";
    header.pLabel = "it's";
    ASSERT_EQ(kurvix
                  .plot(header.bytes() + zmfPoint(0, 1023, 600), {"--title", "Mess'ung\nsystem('x')", "--color",
                                                                  "red';x", "--terminal", "png", "--out", "o'.png"})
                  .status,
              0);
    const std::string script = kurvix.script();
    EXPECT_NE(script.find("set title 'Mess'.\"'\".'ung'.\"\\n\".'system('.\"'\".'x'.\"'\".')'\n"), std::string::npos)
        << script;
    EXPECT_NE(script.find("set xlabel ''.\"'\".';system(\"touch P\") [mV]'\n"), std::string::npos) << script;
    EXPECT_NE(script.find("set label at 5000,29 'it'.\"'\".'s [V] = 5' left\n"), std::string::npos) << script;
    EXPECT_NE(script.find("set output 'o'.\"'\".'.png'\n"), std::string::npos) << script;
    EXPECT_NE(script.find("title 'it'.\"'\".'s [V] = 5' w l lc rgb 'red'.\"'\".''\n"), std::string::npos) << script;
}

// Pins the place of the title line, between the grid and the x label. The plot without the option,
// with its empty title, is part of exampleCommands.
TEST(KurvixCommands, TitleWithoutOptionIsEmpty) {
    KurvixRun kurvix;
    ASSERT_EQ(kurvix.plot(exampleFile, {"--title", "Messung"}).status, 0);
    EXPECT_NE(kurvix.script().find("set grid\nset title 'Messung'\nset xlabel"), std::string::npos);
}

struct TmpCase {
    const char* name;
    std::optional<std::string> tmpdir;  // a relative path lies in the scratch folder
    std::string parent;                 // where the run's folder goes, likewise
    std::string quotedParent;           // parent as the plot command names it
};

void PrintTo(const TmpCase& c, std::ostream* os) {
    *os << c.name;
}

class TmpdirCases : public testing::TestWithParam<TmpCase> {};

// Each run makes its own folder kurvix-XXXXXX in TMPDIR, and the plot names the curve
// files in it by their full path; an empty TMPDIR counts as unset.
TEST_P(TmpdirCases, RunFolderFollowsTmpdir) {
    const TmpCase& c = GetParam();
    KurvixRun kurvix;
    // An empty path must stay empty here; placed in the scratch folder it would no longer test an
    // empty TMPDIR. Absolute paths such as /tmp pass unchanged.
    const auto inScratch = [&](const std::string& path) {
        return path.empty() || path[0] == '/' ? path : kurvix.scratch().file(path);
    };
    ProcessOptions options;
    // A missing value and an empty string are kept apart up to this point, because they are two
    // different environments that must lead to the same folder, /tmp.
    options.env["TMPDIR"] = c.tmpdir ? std::optional<std::string>(inScratch(*c.tmpdir)) : std::nullopt;
    ::mkdir(inScratch(c.parent).c_str(), 0755);
    ProcessResult result = kurvix.plot(ZmfHeader().bytes() + zmfPoint(7, 1, 1), {}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    // The prefix is built from the quoted form because the plot command holds the path in a
    // double-quoted gnuplot string. A TMPDIR of "tmp/" must still give a single slash before
    // kurvix-.
    const std::string prefix = "plot \"" + inScratch(c.quotedParent) + "/kurvix-";
    const std::string plot = plotCommand(kurvix.script());
    ASSERT_EQ(plot.substr(0, prefix.size()), prefix);
    // The 6 skips the random characters of the folder name; the next 11 are the slash, tempfile7
    // and the closing quote. The number in the file name is the curve index, here 7.
    EXPECT_EQ(plot.substr(prefix.size() + 6, 11), "/tempfile7\"");
    // The file system knows the folder by its unquoted name, so parent is used here instead of
    // quotedParent. The 13 characters are "kurvix-" and the six random ones; the folder must be
    // gone after the run.
    EXPECT_FALSE(fileExists(inScratch(c.parent) + "/" + plot.substr(plot.find("kurvix-"), 13)));
}

// In the quotes row the double quote, the backquotes and the backslash each gain a backslash,
// since gnuplot gives all three a meaning inside double quotes.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, TmpdirCases,
    testing::Values(TmpCase{"unset", std::nullopt, "/tmp", "/tmp"}, TmpCase{"empty", "", "/tmp", "/tmp"},
                    TmpCase{"trailingSlash", "tmp/", "tmp", "tmp"},
                    TmpCase{"quotes", "no\"where`x`\\", "no\"where`x`\\", "no\\\"where\\`x\\`\\\\"}),
    [](const testing::TestParamInfo<TmpCase>& info) { return std::string(info.param.name); });

TEST(KurvixTempFiles, ExistDuringRunAndAreRemovedAfter) {
    KurvixRun kurvix;
    ProcessResult result = kurvix.plot(ZmfHeader().bytes() + zmfPoint(3, 2, 4) + zmfPoint(0, 1, 1));
    ASSERT_EQ(result.status, 0);
    // A curve file is a plain row of x and y words, matching the %int16%int16 format in the plot
    // command. The contents come from the copies taken during the run, as the files themselves are
    // gone by now.
    EXPECT_EQ(kurvix.recordedCurveFile(0), zmfWord(1) + zmfWord(1));
    EXPECT_EQ(kurvix.recordedCurveFile(3), zmfWord(2) + zmfWord(4));
    // A folder name must have been seen in the plot; without this check, the empty temporary
    // folder below would also fit a run that never made one.
    EXPECT_NE(kurvix.runFolder(), "");
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

TEST(KurvixBody, PointsSortedIntoCurvesByX) {
    KurvixRun kurvix;
    // The y word's top bits are dropped; an odd trailing byte is ignored.
    const std::string body =
        zmfPoint(5, 10, 0xFC05) + zmfPoint(2, 7, 1) + zmfPoint(5, 3, 2) + zmfPoint(2, 1, 3) + std::string(1, '\x7F');
    ASSERT_EQ(kurvix.plot(ZmfHeader().bytes() + body).status, 0);
    // Points are grouped by curve and ordered by x, and each y moves with its x: (7,1) and (1,3)
    // become (1,3), (7,1). In curve 5 the word 0xFC05 keeps only its low ten bits, which gives 5.
    EXPECT_EQ(kurvix.recordedCurveFile(2), zmfWord(1) + zmfWord(3) + zmfWord(7) + zmfWord(1));
    EXPECT_EQ(kurvix.recordedCurveFile(5), zmfWord(3) + zmfWord(2) + zmfWord(10) + zmfWord(5));
    const std::string plot = plotCommand(kurvix.script());
    EXPECT_LT(plot.find("tempfile2\""), plot.find("tempfile5\""));
    EXPECT_NE(plot.find("tempfile2\"" + std::string(" using")), std::string::npos);
    // The file has only curves 2 and 5, so 10 belongs to the second curve in the plot, whatever
    // its index.
    EXPECT_NE(plot.find("title 'Ub [V] = 10'"), std::string::npos);
}

// Enough points with one high byte of the x word to take the in-place sort.
TEST(KurvixBody, LargeRangeIsSortedByX) {
    KurvixRun kurvix;
    constexpr unsigned count = 300000;
    std::string body;
    std::vector<unsigned> perX(256, 0);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned x = (i * 7 + i / 3) % 256;
        // All x values lie between 512 and 767, so their words share the high byte. Because y is a
        // function of x, points with equal x are identical, and the test does not depend on the
        // order in which the sort leaves them.
        body += zmfPoint(4, 512 + x, x);
        ++perX[x];
    }
    std::string expected;
    for (unsigned x = 0; x < 256; ++x) {
        for (unsigned n = 0; n < perX[x]; ++n) {
            expected += zmfWord(512 + x) + zmfWord(x);
        }
    }
    ASSERT_EQ(kurvix.plot(ZmfHeader().bytes() + body).status, 0);
    // EXPECT_TRUE keeps a failure short; EXPECT_EQ would print two strings of 1.2 million bytes
    // each.
    EXPECT_TRUE(kurvix.recordedCurveFile(4) == expected);
}

// With function type P the body is a row of y words without x. The first 1024 count x up from 0 to
// 1023 and lose their top bits, so 0xFC05 becomes 5. The way back counts x down to 0 and keeps the
// words whole.
TEST(KurvixBody, StufomatSweepsUpAndDown) {
    KurvixRun kurvix;
    ZmfHeader header;
    header.functionType = 'P';
    std::string body;
    std::string expected;
    // Two words more than the 2048 that are used, to show that the surplus is dropped.
    for (unsigned i = 0; i < 2050; ++i) {
        const unsigned word = i < 1024 ? (0xFC00 | i) : 0x8000 + i;
        body += zmfWord(word);
    }
    for (unsigned i = 0; i < 2048; ++i) {
        // Entry 1024, the turning point, repeats the point before it, (1023,1023), instead of
        // using its own word 0x8400. Entry 1025 then has x = 2047 - 1025 = 1022, and entry 2047
        // ends at x = 0.
        const unsigned x = i < 1024 ? i : (i == 1024 ? 1023 : 2047 - i);
        const unsigned y = i < 1024 ? i : (i == 1024 ? 1023 : 0x8000 + i);
        expected += zmfWord(x) + zmfWord(y);
    }
    ASSERT_EQ(kurvix.plot(header.bytes() + body).status, 0);
    EXPECT_EQ(kurvix.recordedCurveFile(0), expected);
}

TEST(KurvixBody, StufomatPathWinsForFunctionTypeP) {
    KurvixRun kurvix;
    ZmfHeader header;
    header.functionType = 'P';
    ASSERT_EQ(kurvix.plot(header.bytes() + zmfPoint(5, 9, 8)).status, 0);
    // The same four bytes would otherwise be one point of curve 5. Here they are two y words,
    // 0x1409 and 8; the first is cut to 0x1409 & 0x3FF = 9, so curve 0 gets the points (0,9) and
    // (1,8).
    EXPECT_EQ(kurvix.recordedCurveFile(0), zmfWord(0) + zmfWord(0x1409 & 0x3FF) + zmfWord(1) + zmfWord(8));
}

TEST(KurvixBody, BodyWithoutPointsEndsBeforeGnuplot) {
    ZmfHeader stufomat;
    stufomat.functionType = 'P';
    // Three bytes are less than one point of four, one byte is less than one word of two, and the
    // last body is empty. Both ways of reading the body must end with the same message.
    for (const std::string& file : {ZmfHeader().bytes() + "abc", stufomat.bytes() + "a", stufomat.bytes()}) {
        // A new run for each file, so that nothing recorded for an earlier one can affect the
        // checks.
        KurvixRun kurvix;
        ProcessResult result = kurvix.plot(file);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Kurvix: Die Datei enthält keine Messpunkte.\n");
        EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
        EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands")));
    }
}

TEST(KurvixRunSequence, ScriptIsOverwrittenAndStdinAtEndContinues) {
    KurvixRun kurvix;
    // The old content is longer than the new script, so any part of it left behind would show up
    // in the comparison.
    writeFile(kurvix.scratch().file("gnuplotscript.gp"), std::string(5000, 'x'));
    ProcessOptions options;
    // Answers the prompt "weiter mit 'e'" and then ends the input; no other test here sets the
    // input.
    options.input = "e\n";
    ASSERT_EQ(kurvix.plot(exampleFile, {}, options).status, 0);
    EXPECT_EQ(kurvix.script(), replaceAll(exampleCommands, "TMP", kurvix.runFolder()));
}

// The script is written beside the old one and renamed over it only when whole: a write that
// fails (here beyond a file size limit of 200 bytes, above the curve files) keeps the old one.
TEST(KurvixRunSequence, UnwritableScriptEndsWithStatusOneAndKeepsTheOldScript) {
    KurvixRun kurvix;
    writeFile(kurvix.scratch().file("gnuplotscript.gp"), "old script\n");
    ProcessOptions options;
    // The example's curve files hold two points of four bytes each, well below 200 bytes, while
    // the script is longer. Only the script's write therefore hits the limit. Going over it also
    // raises SIGXFSZ, which ends a process by default, so the message below can only appear if the
    // signal does not.
    options.limits.emplace_back(RLIMIT_FSIZE, 200);
    ProcessResult result = kurvix.plot(exampleFile, {}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Kurvix: gnuplot Skript (.gp-Datei) konnte nicht geschrieben werden.\ngnuplotscript.gp: File too large. "
              "Die Grenze für die Dateigröße (ulimit -f) ist erreicht.\n");
    EXPECT_EQ(kurvix.script(), "old script\n");
    EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands")));
    // The full list shows that the half-written script beside the old one was removed as well.
    EXPECT_EQ(dirEntries(kurvix.scratch().path()),
              (std::vector<std::string>{"bin", "data.zmf", "gnuplotscript.gp", "record", "tmp"}));
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

}  // namespace
