// scripts/demo end to end: veltra-sim, veltra-demo and kurvix with the real gnuplot.
#include <gtest/gtest.h>

#include "process.h"
#include "temp_dir.h"
#include "xvfb.h"

namespace {

// The script runs the programs of this build and leaves the source tree's build/ alone.
ProcessOptions scriptOptions(const TempDir& plots) {
    ProcessOptions options;
    options.env["VELTRA_BIN"] = BIN_DIR;
    options.env["VELTRA_PLOT_DIR"] = plots.path();
    return options;
}

TEST(DemoScript, DrawsThePngEndToEnd) {
    TempDir plots;
    ProcessOptions options = scriptOptions(plots);
    options.env["DISPLAY"] = std::nullopt;
    const std::string png = plots.file("kennlinie1.png");
    ProcessResult result = runProcess({"/bin/sh", SOURCE_DIR "/scripts/demo"}, options);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Erfasse Kennlinie erster Quadrant..."), std::string::npos);
    EXPECT_NE(result.out.find("Plot gespeichert: " + png), std::string::npos) << result.out;
    const std::string bytes = readFile(png);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_GT(bytes.size(), 10000u);
}

// With a display the plot opens in the qt window, and kurvix waits on the script's input.
TEST(DemoScript, ShowsTheQtWindowWithADisplay) {
    TempDir dir;
    const std::string shot = dir.file("shot.png");
    ProcessResult result = runUnderXvfb("'" SOURCE_DIR "/scripts/demo' kennlinie2", shot, scriptOptions(dir));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Terminal: qt\nweiter mit 'e'\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Plot gespeichert"), std::string::npos);
    EXPECT_GT(imageColours(shot), 16);
}

}  // namespace
