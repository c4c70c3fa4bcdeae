// The command list of the key layout and of --size, built in memory.
#include <gtest/gtest.h>

#include "gnuplot_logic.h"
#include "gnuplot_quote.h"
#include "plot_layout.h"

namespace {

// Builds command lists in memory and compares their text, so no gnuplot runs and no measurement is
// read from disk. The helpers make a small header and curves, and build() hands them with parsed
// options to buildCommandList, which returns the commands and fills reports and, if asked, a
// PlotTarget. The tests then look at commands by position, by prefix or inside the final plot
// command, so the order of the list is part of what they fix. Warnings are compared as one joined
// text. The last test calls roundSpan directly, the rounding whose results appear as axis ranges
// in the frame cases.
std::string errors(const Reports& reports) {
    std::string text;
    for (const Report& report : reports) {
        // Reports for other streams are skipped, so an empty result means that nothing was warned
        // about, not that nothing was reported.
        if (report.stream == Report::Stream::err) {
            text += report.text;
        }
    }
    return text;
}

// 5 V by 50 mA over 1023 codes, the parameter in mV.
DataHeader header(uint8_t quadrant) {
    DataHeader h;
    h.setQuadrant(quadrant);
    // With 1023 codes the factors become 5 / 1023 = 0.004888 V and 50 / 1023 = 0.048876 mA per
    // code, the numbers the model test expects in the plot command.
    h.setXReference(5);
    h.setYReference(50);
    h.setXUnit("V");
    h.setYUnit("mA");
    h.setPUnit("mV");
    h.setPLabel("U_{GS}");
    // Curve 0 gets the parameter 2150 and curve 1 gets 2150 + 98 = 2248, the two values searched
    // for in the legend titles.
    h.setFirstCurveParameter(2150);
    h.setParameterSteps(98);
    return h;
}

Curve curve(uint16_t index, std::vector<std::pair<uint16_t, uint16_t>> points) {
    Curve c;
    c.curveIndex = index;
    for (const auto& [x, y] : points) {
        // Each point carries the index of its curve as well, so points and curve agree on where
        // they belong.
        c.vals.push_back(Point{index, x, y});
    }
    return c;
}

// Handed to buildCommandList as its callback; a constant result keeps the list the same from run
// to run.
int noDraw() {
    return 0;
}

// Takes the arguments as on a command line and lets parsePlotOptions read them, so parser warnings
// and list warnings both reach the tests. The display setting is left as the parser returns it.
// Without a target pointer the caller sees only the commands.
std::vector<std::string> build(uint8_t quadrant, const DataBody& body, std::vector<std::string> args, Reports& reports,
                               PlotTarget* target = nullptr, const PlotOverlay& overlay = {}) {
    std::vector<std::string> paths;
    for (uint16_t index : body.getCurveindices()) {
        // One path per curve, in the order of the body's indices. The /t/c prefix keeps measured
        // curves apart from the /t/m paths of the model overlay, so a search in the plot command
        // can't confuse them.
        paths.push_back("/t/c" + std::to_string(index));
    }
    return buildCommandList(header(quadrant), outline(body), parsePlotOptions(args), paths, noDraw, reports, target,
                            overlay);
}

// Joins the commands from the first one that starts with first up to and including the next that
// starts with last. Without a match for first the result is empty; without one for last it runs to
// the end of the list.
std::string joinedFrom(const std::vector<std::string>& commands, const std::string& first, const std::string& last) {
    std::string text;
    bool in = false;
    for (const std::string& c : commands) {
        in = in || c.rfind(first, 0) == 0;
        if (in) {
            text += c;
        }
        // Tested after appending, so the closing command is part of the text, and only once the
        // range is open, so an earlier command with the same prefix doesn't end it.
        if (in && c.rfind(last, 0) == 0) {
            break;
        }
    }
    return text;
}

// Two curves from 1.96 V to 3.3 V (codes 401 to 675) between 0.05 mA and 44 mA (codes 1 to 900).
const DataBody family({0, 1}, {curve(0, {{401, 1}, {675, 900}}), curve(1, {{420, 3}, {560, 400}})});

struct FrameCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only characters googletest accepts there.
    const char* name;
    uint8_t quadrant;
    std::string frame;  // from the x range up to the terminal
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class LegendFrame : public testing::TestWithParam<FrameCase> {};

// The ranges follow the data in round numbers and keep each quadrant's direction; the key
// replaces the labels, and the plot names the curves as the labels did.
TEST_P(LegendFrame, RangesFollowTheDataInTheQuadrantsDirection) {
    Reports reports;
    const std::vector<std::string> commands = build(GetParam().quadrant, family, {"--legend"}, reports);
    EXPECT_EQ(errors(reports), "");
    EXPECT_EQ(commands[0], "set datafile nofpe_trap\n");
    EXPECT_EQ(commands[1], "set lmargin 10\n");
    // No invert at the end here: curve 0 of the family ends at code 900 and curve 1 at 400, so the
    // first curve is already the upper one.
    EXPECT_EQ(commands[2], "set key outside right top vertical Left reverse samplen 2 spacing 1.2\n");
    // Compared as one string, so the order of the range and tic commands counts as well as their
    // text. The frame closes with "unset output " and its trailing space, which the prefix search
    // accepts.
    EXPECT_EQ(joinedFrom(commands, "set xrange", "unset output"), GetParam().frame);
    const std::string& plot = commands.back();
    EXPECT_NE(plot.find("title 'U_{GS} [mV] = 2150' w l,"), std::string::npos) << plot;
    EXPECT_NE(plot.find("title 'U_{GS} [mV] = 2248' w l\n"), std::string::npos) << plot;
    // The names must stand in the key only; a single label command anywhere in the list fails the
    // test.
    for (const std::string& c : commands) {
        EXPECT_NE(c.rfind("set label", 0), 0u) << c;
    }
}

// Quadrants 2 and 3 turn the x range around, 3 and 4 the y range. The bounds are the same
// throughout: codes 401 and 675 are 1.96 V and 3.30 V, which round outwards to 1.8 and 3.4, and
// code 900 is 43.99 mA, which rounds up to 45.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, LegendFrame,
    testing::Values(FrameCase{"quadrant1", 1, "set xrange [1.8:3.4]\nset yrange [0:45]\nunset output \n"},
                    FrameCase{"quadrant2", 2,
                              "set xrange [3.4:1.8]\nset x2range [3.4:1.8]\nset y2range [0:45]\nset yrange [0:45]\n"
                              "set y2tics\nunset ytics\nset ytics format ''\nunset output \n"},
                    FrameCase{"quadrant3", 3,
                              "set xrange [3.4:1.8]\nset yrange [45:0]\nset x2range [3.4:1.8]\nset y2range [45:0]\n"
                              "set x2tics\nset y2tics\nset ytics format ''\nset xtics format ''\nunset output \n"},
                    FrameCase{"quadrant4", 4,
                              "set xrange [1.8:3.4]\nset yrange [45:0]\nset x2range [1.8:3.4]\nset y2range [45:0]\n"
                              "set x2tics\nset format x ''\nset format y2 ''\nunset output \n"}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(LegendLayout, FamilyEndingHigherListsItsLastCurveFirstAndTheModelStandsOut) {
    // Curve 1 ends at code 700 and curve 0 at 100, the reverse of the family above, so the key
    // needs invert to list the curves in the order in which they lie at their ends.
    const DataBody rising({0, 1}, {curve(0, {{0, 0}, {1000, 100}}), curve(1, {{0, 0}, {900, 700}})});
    PlotOverlay overlay;
    overlay.curveIndices = {0, 1};
    overlay.curvePaths = {"/t/m0", "/t/m1"};
    Reports reports;
    const std::vector<std::string> commands = build(1, rising, {"--legend"}, reports, nullptr, overlay);
    EXPECT_EQ(commands[2], "set key outside right top vertical Left reverse samplen 2 spacing 1.2 invert\n");
    const std::string& plot = commands.back();
    const size_t model = plot.find("\"/t/m0\"");
    // The comparison below is meaningful only if the model was found, because npos would count as
    // greater than any position.
    ASSERT_NE(model, std::string::npos);
    EXPECT_GT(model, plot.find("\"/t/c1\"")) << "drawn over the measurement";
    // The first model curve carries the title, and the second follows directly after the comma
    // with notitle, so the key gets one entry for the whole model.
    EXPECT_NE(plot.find(" title 'Modell' w l dt solid lw 1.5 lc rgb 'black',\"/t/m1\""), std::string::npos) << plot;
    EXPECT_NE(plot.find("\"/t/m1\" using ($1*0.004888):($2*0.048876) binary format=\"%int16%int16\" endian=big notitle "
                        "w l dt solid lw 1.5 lc rgb 'black'\n"),
              std::string::npos)
        << plot;
    // Searches on from one character after the first hit. Should there be no hit at all, npos + 1
    // wraps to 0 and this check passes, but the title check above fails in that case.
    EXPECT_EQ(plot.find("Modell", plot.find("Modell") + 1), std::string::npos) << "named once";
}

TEST(LegendLayout, NoteLinesGoUnderTheTitle) {
    // Shared by both builds, so the check at the end covers the warnings of the two together.
    Reports reports;
    const std::vector<std::string> withTitle =
        build(1, family, {"--title", "Kennwerte", "--note", "U_{th} = 1.9 V;k = 80 mA/V²"}, reports);
    // The semicolon in --note separates lines: the title comes first, then one line for each part.
    // The expected text goes through quoteSingle because the line breaks and special characters
    // have to be written as gnuplot reads them.
    EXPECT_NE(std::find(withTitle.begin(), withTitle.end(),
                        "set title '" + quoteSingle("Kennwerte\nU_{th} = 1.9 V\nk = 80 mA/V²") + "'\n"),
              withTitle.end());
    // Without a title the note takes its place, with no empty line in front.
    const std::vector<std::string> alone = build(1, family, {"--note", "nur"}, reports);
    EXPECT_NE(std::find(alone.begin(), alone.end(), "set title 'nur'\n"), alone.end());
    EXPECT_EQ(errors(reports), "");
}

struct SizeCase {
    const char* name;
    std::vector<std::string> args;
    std::string terminal;  // the terminal command
    std::string warning;
    // Pixels for png, characters for dumb. For pdfcairo, sized in inches, 8.5 becomes 2550, which
    // is 300 per inch. It is 0 for emf, which takes no size.
    unsigned columns;  // what decimation counts with
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class SizeOption : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeOption, SizesTheTerminalInItsUnits) {
    Reports reports;
    PlotTarget target;
    const std::vector<std::string> commands = build(1, family, GetParam().args, reports, &target);
    // Counted from the end, because the number of commands before it depends on the layout: the
    // terminal stands two places before the plot command, which is last.
    EXPECT_EQ(commands[commands.size() - 3], GetParam().terminal);
    EXPECT_EQ(errors(reports), GetParam().warning);
    EXPECT_EQ(target.columns, GetParam().columns);
}

// The rejected value is quoted unchanged, so each case can pass exactly what stood after --size.
// The terminal name is fixed, so this fits only png cases.
const std::string pngBad(const std::string& value) {
    return "Kurvix: Warnung: --size " + value +
           " ist keine Größe für das Terminal png (Breite,Höhe als ganze Zahlen größer 0 bis 16384, etwa "
           "1280,960); es gilt die Standardgröße.\n";
}

// A rejected size leaves the terminal command without a size and the columns at 640, as if --size
// had not been given. "-5,900" is still taken as a value and rejected for its range, while
// "--legend" counts as the next option, so there the argument is reported as missing.
INSTANTIATE_TEST_SUITE_P(
    Kurvix, SizeOption,
    testing::Values(
        SizeCase{"pngNotGiven", {"--terminal", "png", "--out", "a.png"}, "set terminal png\n", "", 640},
        SizeCase{"png",
                 {"--terminal", "png", "--out", "a.png", "--size", "1200,900"},
                 "set terminal png size 1200,900\n",
                 "",
                 1200},
        SizeCase{"pngcairo",
                 {"--terminal", "pngcairo", "--out", "a.png", "--size", "1600,1200"},
                 "set terminal pngcairo size 1600,1200\n",
                 "",
                 1600},
        SizeCase{"svg",
                 {"--terminal", "svg", "--out", "a.svg", "--size", "800,600"},
                 "set terminal svg size 800,600\n",
                 "",
                 800},
        SizeCase{"pdfcairoInches",
                 {"--terminal", "pdfcairo", "--out", "a.pdf", "--size", "8.5,6"},
                 "set terminal pdfcairo size 8.5,6\n",
                 "",
                 2550},
        SizeCase{"qtFromGp", {"--gp", "set term qt", "--size", "900,700"}, "set terminal qt size 900,700\n", "", 900},
        SizeCase{"x11", {"--terminal", "x11", "--size", "900,700"}, "set terminal x11 size 900,700\n", "", 900},
        SizeCase{
            "dumbCharacters", {"--terminal", "dumb", "--size", "120,40"}, "set terminal dumb size 120,40\n", "", 120},
        SizeCase{"zero",
                 {"--terminal", "png", "--out", "a.png", "--size", "0,900"},
                 "set terminal png\n",
                 pngBad("0,900"),
                 640},
        SizeCase{"fraction",
                 {"--terminal", "png", "--out", "a.png", "--size", "1200.5,900"},
                 "set terminal png\n",
                 pngBad("1200.5,900"),
                 640},
        SizeCase{"x",
                 {"--terminal", "png", "--out", "a.png", "--size", "1200x900"},
                 "set terminal png\n",
                 pngBad("1200x900"),
                 640},
        SizeCase{"oneNumber",
                 {"--terminal", "png", "--out", "a.png", "--size", "1200"},
                 "set terminal png\n",
                 pngBad("1200"),
                 640},
        SizeCase{"trailing",
                 {"--terminal", "png", "--out", "a.png", "--size", "1200,900,"},
                 "set terminal png\n",
                 pngBad("1200,900,"),
                 640},
        SizeCase{"tooLarge",
                 {"--terminal", "png", "--out", "a.png", "--size", "100000,900"},
                 "set terminal png\n",
                 pngBad("100000,900"),
                 640},
        SizeCase{"negative",
                 {"--terminal", "png", "--out", "a.png", "--size", "-5,900"},
                 "set terminal png\n",
                 pngBad("-5,900"),
                 640},
        SizeCase{"noSizeTerminal",
                 {"--terminal", "emf", "--out", "a.emf", "--size", "800,600"},
                 "set terminal emf\n",
                 "Kurvix: Warnung: --size gilt nicht für das Terminal emf, es zeichnet in seiner eigenen Größe.\n",
                 0},
        SizeCase{"refused",
                 {"--terminal", "png", "--out", "a.png", "--size", "--legend"},
                 "set terminal png\n",
                 "Kurvix: Argument fuer Option --size fehlt.\nAusgabe wird auf Standard zurueckgesetzt.\n",
                 640}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(RoundSpan, RoundEndsAroundTheData) {
    // 1.96 to 3.3 widens to the multiples of 0.2 around it, 1.8 and 3.4. Ends that are already
    // round stay, as with 0 to 5. Equal ends still give a span with a width, 2.5 becoming 2 to 3,
    // and reversed ends come back in ascending order.
    const struct {
        double low, high, roundLow, roundHigh;
    } cases[] = {{1.96, 3.3, 1.8, 3.4}, {0, 43.99, 0, 45}, {0, 5, 0, 5}, {2.5, 2.5, 2, 3},
                 {0, 0, -0.1, 0.1},     {-7, 12, -8, 12},  {3, 1, 1, 3}};
    for (const auto& c : cases) {
        const AxisSpan span = roundSpan(c.low, c.high);
        EXPECT_DOUBLE_EQ(span.low, c.roundLow) << c.low << ".." << c.high;
        EXPECT_DOUBLE_EQ(span.high, c.roundHigh) << c.low << ".." << c.high;
        // The comparison above allows a few units in the last place; these two are exact, so a
        // bound that rounding error moves inside the data fails. min and max are needed for the
        // case with reversed ends.
        EXPECT_LE(span.low, std::min(c.low, c.high));
        EXPECT_GE(span.high, std::max(c.low, c.high));
    }
}

}  // namespace
