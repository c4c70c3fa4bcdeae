// Every program checks that what it wrote to standard output reached it: on /dev/full (or
// with standard output closed) the job is not done, so the program ends with status 1 and
// names standard output and the reason; with a working standard output it ends as before.
// The real programs, the virtual board for the demo and the real gnuplot for kurvix's plot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_capture.h"
#include "kurvix_run.h"
#include "process.h"
#include "program_list.h"
#include "sim_process.h"
#include "zmf.h"

namespace {

enum class Needs { Nothing, Board, Measurement, PlotFile };

struct OutputCase {
    const char* name;
    const char* program;            // in BIN_DIR
    const char* prefix;             // of the program's messages
    std::vector<std::string> args;  // "DEVICE" stands for the virtual board's device
    Needs needs;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

// argv with its standard output redirected (">/dev/full", ">&-") by a shell that then
// becomes the program.
std::vector<std::string> redirected(const std::vector<std::string>& argv, const std::string& redirection) {
    std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return shell;
}

std::string lostOutput(const std::string& prefix, const std::string& reason) {
    return prefix + ": Fehler beim Schreiben der Standardausgabe: " + reason + "\n";
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class OutputReached : public testing::TestWithParam<OutputCase> {
protected:
    // The program's command line, with what its case needs made in the scratch folder.
    std::vector<std::string> commandLine() {
        const OutputCase& c = GetParam();
        if (c.needs == Needs::Board && !board) {
            board = std::make_unique<SimProcess>();
        }
        if (c.needs == Needs::Measurement) {
            writeFile(kurvix.scratch().file("kennwerte.zmf"),
                      captureFile(captureOutputFamily({2.05, 0.12, 0.03, 100}, 2, 5)));
        }
        if (c.needs == Needs::PlotFile) {
            writeFile(kurvix.scratch().file("data.zmf"),
                      ZmfHeader().bytes() + zmfPoint(0, 0, 0) + zmfPoint(0, 1023, 600) + zmfPoint(1, 1023, 300));
        }
        std::vector<std::string> argv = {std::string(BIN_DIR "/") + c.program};
        for (const std::string& arg : c.args) {
            argv.push_back(arg == "DEVICE" ? board->device() : arg);
        }
        return argv;
    }

    ProcessOptions options() const { return kurvix.withEnvironment({}); }

    KurvixRun kurvix{KurvixRun::Gnuplot::Real};
    std::unique_ptr<SimProcess> board;
};

TEST_P(OutputReached, FullDeviceIsAFailureThatNamesStandardOutput) {
    const OutputCase& c = GetParam();
    const std::vector<std::string> argv = commandLine();

    const ProcessResult normal = runProcess(argv, options());
    EXPECT_EQ(normal.status, 0) << normal.err;
    EXPECT_NE(normal.out, "");
    EXPECT_EQ(normal.err.find("Standardausgabe"), std::string::npos) << normal.err;

    const ProcessResult full = runProcess(redirected(argv, ">/dev/full"), options());
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_TRUE(endsWith(full.err, lostOutput(c.prefix, "No space left on device"))) << full.err;
}

const std::vector<OutputCase> outputCases = {
    {"kurvixHelp", "kurvix", "Kurvix", {"--help"}, Needs::Nothing},
    {"kurvixVersion", "kurvix", "Kurvix", {"--version"}, Needs::Nothing},
    {"kurvixPlot",
     "kurvix",
     "Kurvix",
     {"--in", "data.zmf", "--terminal", "png", "--out", "plot.png", "--no-wait"},
     Needs::PlotFile},
    {"demoHelp", "veltra-demo", "veltra-demo", {"--help"}, Needs::Nothing},
    {"demoVersion", "veltra-demo", "veltra-demo", {"--version"}, Needs::Nothing},
    {"demoListDevices", "veltra-demo", "veltra-demo", {"--list-devices", "--device", "DEVICE"}, Needs::Board},
    {"demoSelfTest", "veltra-demo", "veltra-demo", {"--device", "DEVICE", "selbsttest"}, Needs::Board},
    {"simHelp", "veltra-sim", "veltra-sim", {"--help"}, Needs::Nothing},
    {"simVersion", "veltra-sim", "veltra-sim", {"--version"}, Needs::Nothing},
    {"fitHelp", "veltra-fit", "veltra-fit", {"--help"}, Needs::Nothing},
    {"fitVersion", "veltra-fit", "veltra-fit", {"--version"}, Needs::Nothing},
    {"fitResult", "veltra-fit", "veltra-fit", {"kennwerte.zmf"}, Needs::Measurement},
};

INSTANTIATE_TEST_SUITE_P(Programs, OutputReached, testing::ValuesIn(outputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table holds every program that has a man page.
TEST(OutputReachedCases, CoverEveryDeclaredProgram) {
    for (const DeclaredProgram& program : declaredPrograms()) {
        bool covered = false;
        for (const OutputCase& c : outputCases) {
            covered = covered || (program.name == c.program && c.args == std::vector<std::string>{"--version"});
        }
        EXPECT_TRUE(covered) << program.name;
    }
}

// Started with standard output closed, a program that writes has lost its output; the
// descriptor is not handed to a file the program opens, so nothing lands in one.
TEST(OutputReachedClosed, WritingToAClosedStandardOutputIsAFailure) {
    for (const DeclaredProgram& program : declaredPrograms()) {
        const ProcessResult closed = runProcess(redirected({program.file, "--version"}, ">&-"));
        EXPECT_EQ(closed.status, 1) << program.name << ": " << closed.err;
        EXPECT_TRUE(endsWith(closed.err, ": Fehler beim Schreiben der Standardausgabe: Bad file descriptor\n"))
            << program.name << ": " << closed.err;
    }
}

// The board's device line is what its users wait for: lost, the board cannot be found, so
// veltra-sim ends at once with the message, and takes its link with it.
TEST(OutputReachedSim, LostDeviceLineEndsTheBoard) {
    TempDir dir;
    const std::string link = dir.file("veltra");
    const ProcessResult full =
        runProcess(redirected({"/usr/bin/timeout", "20", BIN_DIR "/veltra-sim", "--link", link}, ">/dev/full"));
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_EQ(full.err, lostOutput("veltra-sim", "No space left on device"));
    EXPECT_FALSE(fileExists(link));

    SimProcess served({"--link", link});
    EXPECT_TRUE(served.running());
    EXPECT_EQ(served.stop(), 0);
}

}  // namespace
