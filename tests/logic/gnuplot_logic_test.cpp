// The option store and the script of a plot in the test process, with a short command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "argument_handler.h"
#include "gnuplot_handler.h"
#include "gnuplot_logic.h"
#include "measurement_file.h"
#include "temp_dir.h"

namespace {

// Fills the option store once for the suite from a three-word command line, then checks lookups in
// it and the script of a plot built from it. Both tests read that one store, and neither calls
// init again. The second test walks the whole path by hand: header and body, command list, then
// writeScript, whose result is read back from a temporary folder.
class EmptyCommandLine : public testing::Test {
protected:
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
    // Equal addresses show that the lookup returns a reference to one stored string, not a new
    // copy for each call.
    EXPECT_EQ(&ArgumentHandler::getCmdOption("--title"), &ArgumentHandler::getCmdOption("--title"));
    const std::vector<std::string> expected = {"--in",     "--out",     "--terminal", "--title", "--gp",   "--color",
                                               "--export", "--overlay", "--size",     "--note",  "--names"};
    EXPECT_EQ(ArgumentHandler::options, expected);
}

// The options as the store gives them, the curve files under a prefix passed as a value.
TEST_F(EmptyCommandLine, ScriptHoldsTheCommandListAndStartsNothing) {
    TempDir dir;
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    // The script lands under a fixed name in the working directory, so the test moves into the
    // temporary folder before writing and back before the comparison; the working directory
    // belongs to the whole process.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);

    DataHeader header;
    // A reference of 1023 gives the scale 1023/1023 = 1.000000, so the label stays at the raw
    // point 100,500.
    header.setXReference(1023);
    header.setYReference(1023);
    header.setPUnit("");
    Curve curve;
    curve.curveIndex = 4;
    curve.vals = {Point{4, 100, 500}};
    const DataBody body({4}, {curve});
    Reports reports;
    const std::vector<std::string> commands =
        buildCommandList(header, outline(body), ArgumentHandler::plotOptions(),
                         curveFilePaths("/tmp/tempfile", body.getCurveindices()), std::rand, reports);
    GnuplotHandler().writeScript(commands);
    ASSERT_EQ(::chdir(previous), 0);

    EXPECT_EQ(readFile(dir.file("gnuplotscript.gp")),
              "set datafile nofpe_trap\nset margin 10,10\nunset key\nset grid\nset title 'Messung'\nset xlabel "
              "'undefined [N/D]'\n"
              "set ylabel 'undefined [N/D]'\nset xrange [0:1023]\nset yrange [0:1023]\n"
              "set label at 100,500 'undefined0' left\nunset output \nset terminal qt\nunset output\n"
              "plot \"/tmp/tempfile4\" using ($1*1.000000):($2*1.000000) binary format=\"%int16%int16\" "
              "endian=big title 'undefined [] = 0' w l\n");
}

}  // namespace
