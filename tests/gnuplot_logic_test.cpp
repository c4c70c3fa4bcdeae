// GnuplotLogic in the test process, with an empty command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include "argument_handler.h"
#include "file_logic.h"
#include "gnuplot_logic.h"
#include "temp_dir.h"

namespace {

// Fills the static option store of ArgumentHandler with one option, --title Messung, which both
// tests rely on.
class EmptyCommandLine : public testing::Test {
protected:
    // Runs once before the first test of the suite. The arrays are static and writable, so the
    // pointers in argv stay valid after this function returns, and the closing nullptr follows the
    // convention of main.
    static void SetUpTestSuite() {
        static char name[] = "kurvix";
        static char title[] = "--title";
        static char value[] = "Messung";
        static char* argv[] = {name, title, value, nullptr};
        int argc = 3;
        ArgumentHandler::init(argc, argv);
    }
};

TEST_F(EmptyCommandLine, OptionStoreLookups) {
    EXPECT_EQ(ArgumentHandler::getCmdOption("--title"), "Messung");
    EXPECT_EQ(ArgumentHandler::getCmdOption("--in"), "");
    EXPECT_TRUE(ArgumentHandler::cmdOptionExists("--title"));
    EXPECT_FALSE(ArgumentHandler::cmdOptionExists("Messung-"));
    // Equal addresses show that a lookup returns a reference to one lasting string, not to a new
    // copy.
    EXPECT_EQ(&ArgumentHandler::getCmdOption("--title"), &ArgumentHandler::getCmdOption("--title"));
    const std::vector<std::string> expected = {"--in",    "--out",   "--terminal", "--title", "--gp",
                                               "--color", "--export", "--overlay", "--size",  "--note"};
    EXPECT_EQ(ArgumentHandler::options, expected);
}

TEST_F(EmptyCommandLine, InitCopiesTheBodyAndWriteScriptStartsNothing) {
    TempDir dir;
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    // The script is written under a relative name, so the working directory decides where it
    // lands.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    FileLogic::TMP_PATH = "/tmp/tempfile";

    DataHeader header;
    header.setXReference(1023);
    header.setYReference(1023);
    header.setPUnit("");
    Curve curve;
    curve.curveIndex = 4;
    curve.vals = {Point{4, 100, 500}};
    DataBody body({4}, {curve});
    GnuplotLogic logic;
    logic.init(header, body);
    // Emptying the caller's body before writing shows that init made its own copy; otherwise the
    // curve would be missing below.
    body.getCurves().clear();
    logic.writeScript();
    // Return before the checks, so that the process has left the directory when TempDir goes out
    // of scope.
    ASSERT_EQ(::chdir(previous), 0);

    EXPECT_EQ(logic.getData().getCurveindices(), std::vector<uint16_t>{4});
    // References of 1023 give the factor 1.000000 and place the label at the raw point 100,500.
    // The curve index 4 is appended to TMP_PATH.
    EXPECT_EQ(readFile(dir.file("gnuplotscript.gp")),
              "set datafile nofpe_trap\nset margin 10,10\nunset key\nset grid\nset title 'Messung'\nset xlabel 'undefined [N/D]'\n"
              "set ylabel 'undefined [N/D]'\nset xrange [0:1023]\nset yrange [0:1023]\n"
              "set label at 100,500 'undefined0' left\nunset output \nset terminal qt\nunset output\n"
              "plot \"/tmp/tempfile4\" using ($1*1.000000):($2*1.000000) binary format=\"%int16%int16\" "
              "endian=big title 'undefined [] = 0' w l\n");
}

}  // namespace
