// "--overlay": the overlay's clauses in the command list, the axis check, and kurvix with
// two files end to end (gnuplot is KurvixRun's recording stand-in).
#include <gtest/gtest.h>

#include <dirent.h>

#include "gnuplot_logic.h"
#include "kurvix_run.h"
#include "overlay_logic.h"
#include "zmf.h"

namespace {

// Factors that scale a raw code to the axis: reference / 1023, so 5000 / 1023 = 4.887586 for x and
// 50 / 1023 = 0.048876 for y. They hold only for the references plotHeader() sets.
const char* const usingText = "using ($1*4.887586):($2*0.048876) binary format=\"%int16%int16\" endian=big";

// Handed to buildCommandList as the palette callback. The failure is non-fatal, so 0 is returned
// and the command comparison still runs.
int noDraw() {
    ADD_FAILURE() << "no palette draw expected";
    return 0;
}

DataHeader plotHeader() {
    DataHeader header;
    header.setXReference(5000);
    header.setYReference(50);
    return header;
}

// The plot's curves have the indices 0 and 2, with a gap at 1, so that a curve's index and its
// place differ: index 2 stands second, which makes its line type 2 and its expected title value 1.
std::string plotCommand(const PlotOptions& options, const PlotOverlay& overlay) {
    const std::vector<CurveOutline> curves = {{0, true, {0, 1023, 600}}, {2, true, {2, 1023, 10}}};
    Reports reports;
    const std::vector<std::string> commands =
        buildCommandList(plotHeader(), curves, options, {"/t/a0", "/t/a2"}, noDraw, reports, nullptr, overlay);
    // The plot command is the last of the list; the settings before it are not compared.
    return commands.back();
}

// Ends in a comma because another clause is expected to follow. The colour is either empty or
// starts with its own space.
std::string measuredClause(const char* path, const char* value, const std::string& colour) {
    return std::string("\"") + path + "\" " + usingText + " title 'undefined [N/D] = " + value + "' w l" + colour + ",";
}

// Has no trailing comma, so callers add the separator or the line end. The path must already be
// escaped for gnuplot's double quotes.
std::string overlayClause(const char* path, const std::string& colour) {
    return std::string("\"") + path + "\" " + usingText + " notitle w l dt 2 lw 2" + colour;
}

// A curve of the overlay takes the colour of the plot's curve of the same index: gnuplot's
// line type of its place in the plot, or the colour "--color" gave it; an index the plot
// does not have keeps gnuplot's next colour.
TEST(OverlayCommands, DashedUntitledInTheColourOfTheSameIndex) {
    // Index 2 is in the plot, index 5 is not. The quote in the second path must arrive as \" or it
    // would end gnuplot's string early.
    const PlotOverlay overlay{{2, 5}, {"/t/b2", "/t/b\"5"}};
    EXPECT_EQ(plotCommand(PlotOptions(), overlay),
              "plot " + measuredClause("/t/a0", "0", "") + measuredClause("/t/a2", "1", "") +
                  overlayClause("/t/b2", " lc 2") + "," + overlayClause("/t/b\\\"5", "") + "\n");

    PlotOptions coloured;
    // The entries count by curve index, not by place: index 0 is red, index 1 is empty and absent
    // from the plot, index 2 is blue.
    coloured.color.value = "red;;blue";
    EXPECT_EQ(plotCommand(coloured, overlay),
              "plot " + measuredClause("/t/a0", "0", " lc rgb 'red'") + measuredClause("/t/a2", "1", " lc rgb 'blue'") +
                  overlayClause("/t/b2", " lc rgb 'blue'") + "," + overlayClause("/t/b\\\"5", "") + "\n");
}

TEST(OverlayCommands, NoOverlayLeavesThePlotCommand) {
    // measuredClause ends in a comma; as the last clause it has to lose it.
    const std::string last = measuredClause("/t/a2", "1", "");
    EXPECT_EQ(plotCommand(PlotOptions(), PlotOverlay()),
              "plot " + measuredClause("/t/a0", "0", "") + last.substr(0, last.size() - 1) + "\n");
}

// Each refused case changes exactly one value against plotHeader(), so a check that skips that
// value fails its case.
struct AxesCase {
    const char* name;
    uint16_t xReference;
    uint16_t yReference;
    uint8_t quadrant;
    bool same;
};

class OverlayAxes : public testing::TestWithParam<AxesCase> {};

TEST_P(OverlayAxes, SameReferencesAndQuadrant) {
    const AxesCase c = GetParam();
    DataHeader overlay = plotHeader();
    overlay.setXReference(c.xReference);
    overlay.setYReference(c.yReference);
    overlay.setQuadrant(c.quadrant);
    // The unit differs in every case, also in the accepted one: it must not count as a different
    // axis.
    overlay.setXUnit("anders");
    if (c.same) {
        EXPECT_NO_THROW(checkOverlayAxes(plotHeader(), overlay, "b.zmf"));
        return;
    }
    // Caught by hand because both the status and the full text are compared. The message names all
    // three values, including those that agree.
    try {
        checkOverlayAxes(plotHeader(), overlay, "b.zmf");
        ADD_FAILURE() << "no error";
    } catch (const KurvixError& error) {
        EXPECT_EQ(error.status(), 1);
        EXPECT_EQ(std::string(error.what()), "Kurvix: --overlay b.zmf: andere Achsen als die Messung (x-Referenz " +
                                                 std::to_string(c.xReference) + " statt 5000, y-Referenz " +
                                                 std::to_string(c.yReference) + " statt 50, Quadrant " +
                                                 std::to_string(c.quadrant) + " statt 1).\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayAxes,
                         testing::Values(AxesCase{"same", 5000, 50, 1, true}, AxesCase{"xReference", 5, 50, 1, false},
                                         AxesCase{"yReference", 5000, 500, 1, false},
                                         AxesCase{"quadrant", 5000, 50, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Names in readdir's order, without dot entries. A folder that cannot be opened gives an empty
// list.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(d)) {
            if (entry->d_name[0] != '.') {
                names.push_back(entry->d_name);
            }
        }
        ::closedir(d);
    }
    return names;
}

TEST(OverlayRun, DrawsTheSecondFileAndRemovesItsCurveFiles) {
    KurvixRun kurvix;
    // The points are written with falling x, 7 before 3, to show that the curve file comes out
    // sorted.
    writeFile(kurvix.scratch().file("model.zmf"), ZmfHeader().bytes() + zmfPoint(1, 7, 8) + zmfPoint(1, 3, 4));
    // Curve 1 comes first in the file, yet its overlay is expected in line type 2: places follow
    // the index, not the file's order.
    const std::string measured = ZmfHeader().bytes() + zmfPoint(1, 5, 5) + zmfPoint(0, 9, 9);
    const ProcessResult result = kurvix.plot(measured, {"--overlay", "model.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string prefix = kurvix.runFolder() + "/tempfile";
    const std::string commands = kurvix.received();
    ASSERT_FALSE(kurvix.runFolder().empty()) << commands;
    // The leading comma and the closing line end pin the overlay as the last clause of the plot
    // command.
    EXPECT_NE(commands.find(",\"" + prefix + "overlay1\" " + usingText + " notitle w l dt 2 lw 2 lc 2\n"),
              std::string::npos)
        << commands;
    // Big-endian int16 pairs, (3, 4) then (7, 8). The length 8 is given because the bytes contain
    // zeros, which would end a plain C string.
    EXPECT_EQ(readFile(kurvix.scratch().file("record/tempfileoverlay1")), std::string("\0\3\0\4\0\7\0\x08", 8));
    EXPECT_TRUE(filesIn(kurvix.tmpDir()).empty());
}

TEST(OverlayRun, RefusedOverlayEndsBeforeAnythingIsWritten) {
    // Empty bytes mean that b.zmf is not created; an empty message means that only the start of
    // the error text is compared.
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    };
    ZmfHeader otherAxes;
    otherAxes.quadrant = 4;
    const Case cases[] = {
        {"axes", otherAxes.bytes() + zmfPoint(0, 1, 1),
         "Kurvix: --overlay b.zmf: andere Achsen als die Messung (x-Referenz 5000 statt 5000, y-Referenz 50 statt 50, "
         "Quadrant 4 statt 1).\n"},
        {"missing", "",
         "Kurvix: --overlay b.zmf: zu lesende Datei nicht gefunden\nKurvix: b.zmf: No such file or directory\n"},
        {"noPoints", ZmfHeader().bytes(), ""},
    };
    for (const Case& c : cases) {
        // A new run per case, so that no file or recording of the case before can affect the
        // checks below.
        KurvixRun kurvix;
        if (!c.bytes.empty()) {
            writeFile(kurvix.scratch().file("b.zmf"), c.bytes);
        }
        const ProcessResult result = kurvix.plot(ZmfHeader().bytes() + zmfPoint(0, 1, 1), {"--overlay", "b.zmf"});
        EXPECT_EQ(result.status, 1) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(result.err, c.message) << c.name;
        } else {
            EXPECT_EQ(result.err.rfind("Kurvix: --overlay b.zmf: ", 0), 0u) << c.name << ": " << result.err;
        }
        EXPECT_TRUE(filesIn(kurvix.tmpDir()).empty()) << c.name;
        EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands"))) << c.name << ": gnuplot was started";
    }
}

}  // namespace
