// Where the command list draws, with and without a display, in the test process.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "gnuplot_logic.h"
#include "measurement_file.h"

namespace {

// Checks that the chosen target reaches the finished command list, with the display switched on or
// off by the case. One curve with a single point is enough, as only the terminal and output
// commands are examined. buildCommandList either returns the commands and fills the target, or
// throws, and the test follows one of two paths accordingly. The warning about the missing display
// is checked on both.
int firstColour() {
    return 0;
}

struct TargetCase {
    const char* name;
    std::vector<std::string> args;
    bool display;
    std::optional<PlotTarget> target;  // nullopt: the list is refused
    // Not the same as having an output path: dumb with a.txt writes to a path and still counts as
    // console output.
    bool toFile;
    bool warnsOfNoDisplay;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class PlotTargets : public testing::TestWithParam<TargetCase> {};

TEST_P(PlotTargets, FollowTheOptionsAndTheDisplay) {
    const TargetCase& c = GetParam();
    DataHeader header;
    // A reference equal to the 1023 codes makes one code one unit, so scaling plays no part here.
    header.setXReference(1023);
    header.setYReference(1023);
    Curve curve;
    curve.vals = {Point{0, 1, 1}};
    const DataBody body({0}, {curve});
    PlotOptions options = parsePlotOptions(c.args);
    options.display = c.display;
    Reports reports;
    PlotTarget target;
    std::optional<std::string> refusal;
    std::vector<std::string> commands;
    try {
        commands = buildCommandList(header, outline(body), options, curveFilePaths("/tmp/tempfile", {0}), firstColour,
                                    reports, &target);
    } catch (const KurvixError& error) {
        // Kept instead of checked on the spot, so that the warnings can be compared first, whether
        // or not the list was refused.
        refusal = error.what();
    }
    std::string err;
    for (const Report& report : reports) {
        err += report.stream == Report::Stream::err ? report.text : "";
    }
    // Looks only for the start of the warning, so other messages, such as the one about an ignored
    // path, don't disturb the case.
    EXPECT_EQ(err.find("Kurvix: Warnung: keine Anzeige") != std::string::npos, c.warnsOfNoDisplay) << err;
    if (!c.target) {
        ASSERT_TRUE(refusal.has_value());
        EXPECT_NE(refusal->find("braucht eine Anzeige"), std::string::npos) << *refusal;
        // The target and the commands hold nothing to compare after a refusal.
        return;
    }
    ASSERT_FALSE(refusal.has_value()) << *refusal;
    EXPECT_EQ(target.terminal, c.target->terminal);
    EXPECT_EQ(target.output, c.target->output);
    EXPECT_EQ(target.toFile(), c.toFile);
    // An empty path has to appear as an explicit "unset output", not as a missing command.
    const std::string outputCommand =
        c.target->output.empty() ? "unset output\n" : "set output '" + c.target->output + "'\n";
    // Searches for the whole command anywhere in the list, so neither its position nor the
    // commands around it matter here.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "set terminal " + c.target->terminal + "\n"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), outputCommand), commands.end());
}

// Without a display, png without a path first falls back to the default window and from there to
// dumb with a warning; "PNG" in capitals ends the same way. Only a window asked for by name, with
// --terminal or in --gp, is refused. dumb asked for by name needs no display and gives no warning.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, PlotTargets,
    testing::Values(
        TargetCase{"defaultWithDisplay", {}, true, PlotTarget{"qt", ""}, false, false},
        TargetCase{"defaultWithoutDisplay", {}, false, PlotTarget{"dumb", ""}, false, true},
        TargetCase{"fallbackWithoutDisplay", {"--terminal", "png"}, false, PlotTarget{"dumb", ""}, false, true},
        TargetCase{"unknownWithoutDisplay", {"--terminal", "PNG"}, false, PlotTarget{"dumb", ""}, false, true},
        TargetCase{"outIgnoredInTheConsole", {"--out", "p.png"}, false, PlotTarget{"dumb", ""}, false, true},
        TargetCase{"qtAskedForWithoutDisplay", {"--terminal", "qt"}, false, std::nullopt, false, false},
        TargetCase{"x11FromGpWithoutDisplay", {"--gp", "set term x11"}, false, std::nullopt, false, false},
        TargetCase{"qtAskedForWithDisplay", {"--terminal", "qt"}, true, PlotTarget{"qt", ""}, false, false},
        TargetCase{"dumbWithoutDisplay", {"--terminal", "dumb"}, false, PlotTarget{"dumb", ""}, false, false},
        TargetCase{
            "fileTerminal", {"--terminal", "png", "--out", "p.png"}, false, PlotTarget{"png", "p.png"}, true, false},
        TargetCase{"consoleWithPath",
                   {"--terminal", "dumb", "--out", "a.txt"},
                   false,
                   PlotTarget{"dumb", "a.txt"},
                   false,
                   false}),
    [](const testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

}  // namespace
