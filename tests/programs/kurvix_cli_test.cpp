// kurvix's command line: usage, version and options it does not know.
#include <gtest/gtest.h>

#include "kurvix_run.h"
#include "zmf.h"

namespace {

// The smallest plottable input for these tests: a default header followed by a single point.
const std::string onePoint = ZmfHeader().bytes() + zmfPoint(0, 1023, 600);

TEST(KurvixCommandLine, HelpPrintsTheGermanUsageOnly) {
    for (const char* option : {"--help", "-h"}) {
        // A new KurvixRun for each spelling, so the check for gnuplotscript.gp below sees this run
        // alone.
        KurvixRun kurvix;
        const ProcessResult result = kurvix.run({option, "--in", "data.zmf"});
        EXPECT_EQ(result.status, 0) << option;
        EXPECT_EQ(result.err, "") << option;
        EXPECT_EQ(result.out.rfind("Aufruf: kurvix ", 0), 0u) << result.out;
        // The leading newline ties each entry to the start of a line, so a mention inside another
        // option's text does not count. Entries ending in a newline pin the whole line, the others
        // just its head.
        for (const char* line :
             {"\n  --in DATEI ", "\n  --out DATEI ", "\n  --terminal NAME ", "\n  --title TEXT ", "\n  --gp BEFEHLE ",
              "\n  --color FARBEN ", "\n  --export DATEI  Messwerte als CSV oder TSV schreiben, kein Plot\n",
              "\n  --decimal-comma  mit --export .csv: ';' als Trenner, ',' als Dezimalzeichen\n",
              "\n  --overlay DATEI  Kurven einer zweiten Datei gestrichelt darüberlegen\n", "\n  -h, --help ",
              "\n  --version "}) {
            EXPECT_NE(result.out.find(line), std::string::npos) << line << "\nin:\n" << result.out;
        }
        EXPECT_EQ(result.out.find("PROGRAMMVERSION"), std::string::npos);
        EXPECT_FALSE(fileExists(kurvix.scratch().file("gnuplotscript.gp"))) << option;
    }
}

TEST(KurvixCommandLine, VersionComesFirst) {
    KurvixRun kurvix;
    const ProcessResult result = kurvix.run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Without a newline in the output, npos + 1 wraps to 0 and the comparison fails on an empty
    // string.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), std::string("kurvix ") + VELTRA_VERSION + "\n");
}

// The name becomes the test's suffix, so it must be unique and free of spaces and dashes; err is
// the complete stderr expected, not a part of it.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in OptionCase's namespace;
// otherwise a failure shows the struct's raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class KurvixOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(KurvixOptions, UnknownOptionsAreNamedAndTheRunGoesOn) {
    KurvixRun kurvix;
    const ProcessResult result = kurvix.plot(onePoint, GetParam().args);
    EXPECT_EQ(result.status, 0);
    // Compared whole: two unknown options must give two warnings in the order typed, and an empty
    // err means no warning at all.
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_NE(result.out.find("weiter mit 'e'\n"), std::string::npos);
    EXPECT_NE(kurvix.received().find("plot \""), std::string::npos);
}

// What these options do is tested with them; here only that they count as known.
TEST(KurvixCommandLine, OptionsOfExportAndOverlayAreKnown) {
    KurvixRun kurvix;
    writeFile(kurvix.scratch().file("b.zmf"), onePoint);
    const ProcessResult result = kurvix.plot(onePoint, {"--export", "x.csv", "--decimal-comma", "--overlay", "b.zmf"});
    // Other messages on stderr and the exit status are left open here.
    EXPECT_EQ(result.err.find("unbekannte Option"), std::string::npos) << result.err;
}

const std::string unknown = "Kurvix: Warnung: unbekannte Option ";

// A value may start with a dash: "-5" after --title belongs to that option and draws no warning.
// The warning repeats the argument as typed, so "--b=1" keeps its value.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, KurvixOptions,
    testing::Values(OptionCase{"misspelt", {"--terminl", "dumb"}, unknown + "--terminl wird ignoriert.\n"},
                    OptionCase{"singleDash", {"-x", "--title", "T"}, unknown + "-x wird ignoriert.\n"},
                    OptionCase{"twoUnknown",
                               {"--a", "--b=1"},
                               unknown + "--a wird ignoriert.\n" + unknown + "--b=1 wird ignoriert.\n"},
                    OptionCase{"dashedValues", {"--title", "-5", "--color", "-red"}, ""},
                    OptionCase{"wordsThatAreNoOption", {"stray", "words"}, ""}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

}  // namespace
