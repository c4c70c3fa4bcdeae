/*
 * Runs the kurvix program through KurvixRun on header images and command lines and compares its
 * messages, exit status and plot script with exact expectations. The header rows start from one
 * good image and change bytes or fields by their offset, so a row states just what differs. The
 * rows without a usable input path share one test body, which also looks into the temporary
 * directory for leftovers.
 */
#include <gtest/gtest.h>

#include "kurvix_run.h"
#include "zmf.h"

namespace {

// Keeps the body from being empty. Without it a header that passes would still end with status 1
// and the message of the headerOnly row.
const std::string onePoint = zmfPoint(0, 1023, 600);
const std::string warn = "Kurvix: Warnung: in Header an Position: ";
const std::string error = "Kurvix: Fehler beim Lesen des Headers an Position: ";

// The blank line at the end belongs to the warning: functionAfterVersion expects the next error
// text directly behind it.
const std::string newer20 = warn +
                            "13\nVersion des Programms aelter als Headerversion!\nVersion in Header: 2.0\n"
                            "Programmversion: 1.0\n\n";

struct HeaderCase {
    const char* name;
    std::string file;
    std::string err;
    int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeaderCase. It keeps the binary file contents out of the test output.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderCases : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCases, GivesExactMessagesAndStatus) {
    KurvixRun kurvix;
    ProcessResult result = kurvix.plot(GetParam().file);
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(result.status, GetParam().status);
    // rfind from position 0 is a prefix test: the version line comes first even when the header is
    // refused, and the output after it is left open.
    EXPECT_EQ(result.out.rfind("PROGRAMMVERSION: 1.0\n", 0), 0u);
}

const std::string valid = ZmfHeader().bytes();

// The decoding itself is tabled in kurvix_core_test; these rows follow each kind of
// outcome through the program: warnings that let the run go on, an error after a
// warning, a status without a line end, and a body without points.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, HeaderCases,
    testing::Values(
        HeaderCase{"valid", valid + onePoint, "", 0},
        HeaderCase{"short", valid.substr(0, 255),
                   "Kurvix: Header konnte nicht gelesen werden: die Datei ist kürzer als 256 Bytes (255 Bytes)\n", 3},
        HeaderCase{"signature", withByte(valid, 10, 'f') + onePoint,
                   "Kurvix: Die Formatsignatur entspricht nicht dem ZMF-Format. Datei wurde nicht gelesen.\n", 1},
        HeaderCase{"version20", version(2, 0).bytes() + onePoint, newer20, 0},
        HeaderCase{"functionAfterVersion", withByte(version(2, 0).bytes(), 17, 'X') + onePoint,
                   newer20 + error +
                       "17\nFunktionstyp nicht unterstuetzt. Nutzen Sie\n'C' fuer eine einzelne Kurve,\n'P' fuer "
                       "das Programm Stufomat oder\n'S' fuer eine Kurvenschar.\n",
                   1},
        HeaderCase{"referencesZero", withField(valid, 19, std::string(4, '\0')) + onePoint,
                   error + "19\nReferenzwert fuer x: 0\nReferenzen sollten positiv sein.\n\n" + error +
                       "21\nReferenzwert fuer y: 0\nReferenzen sollten positiv sein.\n\n",
                   0},
        HeaderCase{"headerOnly", valid, "Kurvix: Die Datei enthält keine Messpunkte.\n", 1}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// The header values reach the plot: defaults for empty texts, the digit quadrant, the odd label.
TEST(KurvixHeader, DecodedValuesReachTheCommands) {
    KurvixRun kurvix;
    std::string file = withByte(valid, 18, '3');
    file = withField(file, 37, zmfField("", 20));
    // Ten characters fill bytes 27 to 36 and leave no room for a separator; the label is expected
    // to show the first nine.
    file = withField(file, 27, "1234567890");
    // Twenty characters from byte 97 end right before byte 117, whose carriage return is expected
    // in the title below.
    file = withField(file, 97, "abcdefghijklmnopqrst");
    ASSERT_EQ(kurvix.plot(file + onePoint).status, 0);
    const std::string script = kurvix.script();
    EXPECT_NE(script.find("set xlabel 'x-Achse [123456789]'\n"), std::string::npos) << script;
    // Quadrant 3 turns both axes round, so each range runs from its far end down to 0.
    EXPECT_NE(script.find("set xrange [5000:0]\nset yrange [50:0]\n"), std::string::npos) << script;
    EXPECT_NE(script.find("title 'abcdefghijklmnopqrst\r [V] = 5' w l\n"), std::string::npos) << script;
}

// Holds no status because the shared test body expects 1 for each row.
struct StartCase {
    const char* name;
    std::vector<std::string> args;
    std::string err;
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartCases : public testing::TestWithParam<StartCase> {};

TEST_P(StartCases, EndWithoutInputPath) {
    KurvixRun kurvix;
    ProcessResult result = kurvix.run(GetParam().args);
    EXPECT_EQ(result.out, "PROGRAMMVERSION: 1.0\n");
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

const std::string noPath = "Kurvix: Bitte geben Sie den Pfad zur Datendatei an.\n";

// A closing --in gives just the missing path message. An --in followed by a word containing two
// dashes, even inside it as in a--b.bin, first reports a missing argument and then ends on the
// same missing path.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, StartCases,
    testing::Values(
        StartCase{"noArguments", {}, noPath}, StartCase{"inLast", {"--title", "x", "--in"}, noPath},
        StartCase{"inBeforeOption",
                  {"--in", "--title"},
                  "Kurvix: Argument fuer Option --in fehlt.\nAusgabe wird auf Standard zurueckgesetzt.\n" + noPath},
        StartCase{"inWithDashesInside",
                  {"--in", "a--b.bin"},
                  "Kurvix: Argument fuer Option --in fehlt.\nAusgabe wird auf Standard zurueckgesetzt.\n" + noPath}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(KurvixStart, MissingFile) {
    KurvixRun kurvix;
    ProcessResult result = kurvix.run({"--in", "nicht-da.zmf"});
    EXPECT_EQ(result.err, "Kurvix: zu lesende Datei nicht gefunden\nKurvix: nicht-da.zmf: No such file or directory\n");
    EXPECT_EQ(result.status, 1);
}

}  // namespace
