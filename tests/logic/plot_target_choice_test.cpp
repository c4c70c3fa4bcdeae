// The terminal and output decision on its own: a pure function of the options and the display.
#include <gtest/gtest.h>

#include <optional>

#include "gnuplot_logic.h"

namespace {

// Calls choosePlotTarget without building a command list, and checks the chosen terminal and
// output, the --gp commands left over and the full text of the warnings. Each case goes through
// parsePlotOptions first, so refused option values are part of the decision. The display is then
// set by hand, which makes the result independent of the machine the test runs on. A case without
// a target expects a KurvixError instead of a choice.
struct ChoiceCase {
    const char* name;
    std::vector<std::string> args;
    bool display;
    std::optional<PlotTarget> target;  // nullopt: refused
    std::vector<std::string> gpCommands;
    std::string err;  // the warnings, in their order
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetChoices : public testing::TestWithParam<ChoiceCase> {};

// One body serves accepted and refused cases: choice stays empty if the call throws, and comparing
// has_value() on both sides then catches a missing refusal as well as an unexpected one.
TEST_P(TargetChoices, FollowTheOptionsTheGpSegmentsAndTheDisplay) {
    const ChoiceCase& c = GetParam();
    PlotOptions options = parsePlotOptions(c.args);
    // Has to come after parsing, since the assignment to options replaces the whole object.
    options.display = c.display;
    Reports reports;
    std::optional<TargetChoice> choice;
    try {
        choice = choosePlotTarget(options, reports);
    } catch (const KurvixError& error) {
        // For a case that does expect a target, this prints the reason of the refusal, which the
        // later comparison couldn't show.
        EXPECT_FALSE(c.target.has_value()) << error.what();
        EXPECT_EQ(error.status(), 1);
    }
    // Collected after the try block, so warnings reported before a refusal are compared too.
    std::string err;
    for (const Report& report : reports) {
        EXPECT_EQ(report.stream, Report::Stream::err) << report.text;
        err += report.text;
    }
    EXPECT_EQ(err, c.err);
    // An assertion rather than an expectation, because the block below dereferences the expected
    // target whenever there is a choice.
    ASSERT_EQ(choice.has_value(), c.target.has_value());
    if (choice) {
        EXPECT_EQ(choice->target.terminal, c.target->terminal);
        EXPECT_EQ(choice->target.output, c.target->output);
        // Segments of --gp that set the terminal or output are taken out; the others keep their
        // order, and each ends in a line break.
        EXPECT_EQ(choice->gpCommands, c.gpCommands);
    }
}

// Expected when the window was only the default and there is no display. A window named by the
// user is refused instead, as in the last case below.
const std::string noDisplay =
    "Kurvix: Warnung: keine Anzeige (weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt), es "
    "wird mit dem Terminal dumb in der Konsole gezeichnet.\n";
const std::string pathNeeded =
    "Kurvix: Fuer Ausgabe in Datei muss gnuplot Ausgabepfad (mit der option --out) "
    "festgelegt werden.\nTerminal wird auf Standardfenster zurueckgesetzt.\n";

// --terminal and --out win over the same settings in --gp. An output path can remain beside the
// window terminal: an empty "set term " gives qt with x.png, and "unset output" together with
// --out gives qt with p.png and also drops "set grid". Without a display the ignored path is
// reported before the fallback to dumb, so the order of the joined text matters.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, TargetChoices,
    testing::Values(
        ChoiceCase{"window", {}, true, PlotTarget{"qt", ""}, {}, ""},
        ChoiceCase{"consoleWithoutDisplay",
                   {"--out", "p.png"},
                   false,
                   PlotTarget{"dumb", ""},
                   {},
                   "Kurvix: Ausgabepfad wird bei Ausgabe auf Bildschirm ignoriert.\n" + noDisplay},
        ChoiceCase{"gpEmptyTerminal",
                   {"--gp", "set term ", "--out", "x.png"},
                   true,
                   PlotTarget{"qt", "x.png"},
                   {},
                   "Kurvix: Fuer Ausgabe in Datei muss gnuplot terminal festgelegt werden.\nAusgabe wird auf "
                   "Standardfenster zurueckgesetzt.\n"},
        ChoiceCase{"gpNamesTargetKeepsTheRest",
                   {"--gp", "set logscale y;set term png;set output p.png;set grid"},
                   false,
                   PlotTarget{"png", "p.png"},
                   {"set logscale y\n", "set grid\n"},
                   ""},
        ChoiceCase{"optionsOverGp",
                   {"--gp", "set term svg;set output a.svg", "--terminal", "png", "--out", "b.png"},
                   true,
                   PlotTarget{"png", "b.png"},
                   {},
                   ""},
        ChoiceCase{"fileTerminalWithoutPath", {"--terminal", "pdfcairo"}, true, PlotTarget{"qt", ""}, {}, pathNeeded},
        ChoiceCase{"gpUnsetOutputDropsAllOfGp",
                   {"--gp", "set term png;set grid;unset output", "--out", "p.png"},
                   true,
                   PlotTarget{"qt", "p.png"},
                   {},
                   "Kurvix: --gp: Wenn kein Output gesetzt werden soll, lassen Sie die Option --out weg.\nAusgabe auf "
                   "Standard gesetzt\nKurvix: Ausgabepfad wird bei Ausgabe auf Bildschirm ignoriert.\n"},
        ChoiceCase{"refusedValuesReportedInOrder",
                   {"--gp", "--x", "--terminal", "--y"},
                   true,
                   PlotTarget{"qt", ""},
                   {},
                   "Kurvix: Argument fuer Option --gp fehlt.\nAusgabe wird auf Standard zurueckgesetzt.\n"
                   "Kurvix: Argument fuer Option --terminal fehlt.\nAusgabe wird auf Standard zurueckgesetzt.\n"},
        ChoiceCase{"windowAskedForWithoutDisplay", {"--gp", "set term x11"}, false, std::nullopt, {}, ""}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

}  // namespace
