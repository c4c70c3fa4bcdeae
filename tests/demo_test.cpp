// veltra-demo against veltra-sim as its own process, through the real driver, writer and
// kurvix. gnuplot is the recording stand-in of KurvixRun: only the commands matter here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "kurvix_run.h"
#include "sim_process.h"
#include "wire.h"
#include "xvfb.h"
#include "zmf.h"

namespace {

using Pairs = std::vector<std::pair<unsigned, unsigned>>;

// The sample pairs of every sequence the board sent, from its log lines
// "N: 13 chA chB start delta count : a,b a,b ...".
std::vector<Pairs> loggedSequences(const std::string& logPath) {
    std::vector<Pairs> sequences;
    for (const std::string& line : logLines(logPath)) {
        // Keeps only the log lines of command 13, which carry samples. The leading ": " and
        // trailing space keep other numbers containing 13 from matching.
        if (line.find(": 13 ") == std::string::npos) {
            continue;
        }
        // The colon after N has no blank before it, so " :" finds the second colon, the one in
        // front of the samples. The 2 skips that blank and colon.
        std::istringstream in(line.substr(line.find(" :") + 2));
        Pairs pairs;
        for (std::string item; in >> item;) {
            const size_t comma = item.find(',');
            // std::stoul throws on an item without digits, so a malformed log line ends the test
            // instead of yielding a zero sample.
            pairs.emplace_back(std::stoul(item.substr(0, comma)), std::stoul(item.substr(comma + 1)));
        }
        sequences.push_back(pairs);
    }
    return sequences;
}

// Runs the demo in a scratch directory in which kurvix, the plot file and the board's log lie
// together, so the tests can inspect what each program left behind.
class DemoRun : public testing::Test {
protected:
    void SetUp() override {
        // The demo starts kurvix through this link: ErrorsEndWithStatusOne removes it and gets the
        // call's failure.
        ASSERT_EQ(::symlink(KURVIX_BIN, kurvix.scratch().file("kurvix").c_str()), 0);
    }

    // The working directory decides where test_plot lands, and VELTRA_DEVICE points the demo at
    // the simulator's terminal, so the arguments hold only what a user would type.
    ProcessResult demo(const std::vector<std::string>& args, const std::string& device) {
        std::vector<std::string> argv = {BIN_DIR "/veltra-demo"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = device;
        return runProcess(argv, kurvix.withEnvironment(options));
    }

    std::string logPath() const { return kurvix.scratch().file("board.log"); }

    KurvixRun kurvix;
};

// The header the demo's writer settings give: voltage over current, parameter in volts.
std::string demoHeader(uint8_t quadrant, const char* xLabel, const char* pLabel, uint16_t first, uint16_t step) {
    ZmfHeader header;
    header.quadrant = quadrant;
    header.xRef = 5;
    header.yRef = 50;
    header.firstParam = first;
    header.paramStep = step;
    header.xUnit = "V";
    header.xLabel = xLabel;
    header.yUnit = "mA";
    header.yLabel = "I_D";
    header.pUnit = "V";
    header.pLabel = pLabel;
    return header.bytes();
}

// Each step erases the line up to the cursor, returns to its start and prints the percentage; a
// last erase leaves the line empty. The stream prints no trailing zeros: 12.5 with a count of 9
// runs from "0%" over "12.5%" to "100%".
std::string progress(double step, int count) {
    std::ostringstream out;
    for (int i = 0; i < count; ++i) {
        out << "\x1b[1K\r" << i * step << "%";
    }
    out << "\x1b[1K\r";
    return out.str();
}

TEST_F(DemoRun, FirstQuadrantFileProgressAndMend) {
    // The noise is needed for samples with input 1 above input 0, and the fixed seed makes the run
    // repeatable.
    SimProcess sim({"--log", logPath(), "--noise", "2", "--seed", "11"});
    ProcessResult result = demo({"kennlinie1"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, startLines(sim.device()) + "Erfasse Kennlinie erster Quadrant...\n" + progress(12.5, 9) +
                              "PROGRAMMVERSION: 1.0\nTerminal: qt\nweiter mit 'e'\n");
    // The simulator is ended before its log is read.
    sim.stop();

    const std::vector<Pairs> sequences = loggedSequences(logPath());
    ASSERT_EQ(sequences.size(), 9u);
    std::string expected = demoHeader(1, "U_{DS}", "U_{GS}", 440, 20);
    int mended = 0;
    for (unsigned curve = 0; curve < 9; ++curve) {
        ASSERT_EQ(sequences[curve].size(), 1024u);
        for (const auto& [supply, drain] : sequences[curve]) {
            mended += drain > supply;
            // The values are unsigned, so 3 - 5 would wrap to a huge number; the file must hold 0
            // for such a sample instead. A pair 500,480 gives the point 480 with current 20.
            expected += zmfPoint(curve, drain, drain > supply ? 0 : supply - drain);
        }
    }
    // Guards the test itself: without one such sample the replacement by 0 would go unchecked.
    EXPECT_GT(mended, 0) << "the noise gave no sample with input 1 above input 0";
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
    EXPECT_TRUE(readFile(kurvix.scratch().file("test_plot")) == expected);
    EXPECT_NE(kurvix.received().find("set xlabel 'U_{DS} [V]'\n"), std::string::npos);
}

TEST_F(DemoRun, SecondQuadrantFiltersAndPassesKurvixOptions) {
    SimProcess sim({"--log", logPath()});
    // What follows "--" goes on to kurvix, which shows below in the title command and in the
    // terminal "dumb" replacing the "qt" of the other run.
    ProcessResult result = demo({"kennlinie2", "--", "--title", "Transfer", "--terminal", "dumb"}, sim.device());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, startLines(sim.device()) + "Erfasse Kennlinie zweiter Quadrant...\n" +
                              progress(6.25, 17) + "PROGRAMMVERSION: 1.0\nTerminal: dumb\nweiter mit 'e'\n");
    sim.stop();

    const std::vector<Pairs> sequences = loggedSequences(logPath());
    ASSERT_EQ(sequences.size(), 17u);
    std::string expected = demoHeader(2, "U_{GS}", "U_{DS}", 300, 25);
    int emptyRuns = 0;
    int refused = 0;
    for (unsigned run = 0; run < 17; ++run) {
        const unsigned gate = 300 + 25 * run;
        int added = 0;
        for (const auto& [supply, drain] : sequences[run]) {
            // A sample is kept only if its drain reading is a nonzero multiple of 50 below the
            // supply. In run 2 the gate is 350, so the pair 180,150 becomes the point (3, 350,
            // 30): curve 150 / 50, current 180 - 150.
            if (drain < supply && drain % 50 == 0 && drain != 0) {
                expected += zmfPoint(drain / 50, gate, supply - drain);
                ++added;
            } else if (drain % 50 == 0) {
                // Counts samples on a multiple of 50 that still drop out, either at 0 or because
                // the drain is not below the supply.
                ++refused;
            }
        }
        emptyRuns += added == 0;
    }
    // Both kinds must occur, a run without any point and a refused sample, or the comparison of
    // the file would not cover them.
    EXPECT_GT(emptyRuns, 0);
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(readFile(kurvix.scratch().file("test_plot")) == expected);
    const std::string commands = kurvix.received();
    EXPECT_NE(commands.find("set title 'Transfer'\n"), std::string::npos);
    // The range runs backwards, since the second quadrant is drawn with its voltage growing to the
    // left.
    EXPECT_NE(commands.find("set xrange [5:0]\n"), std::string::npos);
}

TEST_F(DemoRun, SelfTestAndSchluss) {
    // No argument and "selbsttest" must behave alike. Both rounds use the same log path, each with
    // its own simulator.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"selbsttest"}}) {
        SimProcess sim({"--log", logPath()});
        ProcessResult result = demo(args, sim.device());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, startLines(sim.device()) + "Schluss.\n");
        sim.stop();
        const std::vector<std::string> lines = logLines(logPath());
        // Must be fatal: with fewer than two lines the index size() - 2 would wrap around.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "4: 4");
        EXPECT_EQ(lines.back(), "state: digital 0 0, analog 0 0, self-test 1");
    }
}

TEST_F(DemoRun, ErrorsEndWithStatusOne) {
    ProcessResult noBoard = demo({}, "/nonexistent/tty");
    EXPECT_EQ(noBoard.status, 1);
    EXPECT_EQ(noBoard.err, "[Veltra] Fehler: Fehler beim Öffnen des Gerätes\n");
    // The closing line must not appear after a failure.
    EXPECT_EQ(noBoard.out.find("Schluss."), std::string::npos);

    SimProcess sim;
    ASSERT_EQ(::unlink(kurvix.scratch().file("kurvix").c_str()), 0);
    ProcessResult noKurvix = demo({"kennlinie1"}, sim.device());
    EXPECT_EQ(noKurvix.status, 1);
    EXPECT_EQ(noKurvix.err, "[Veltra] Fehler: Fehler beim Aufruf von kurvix\n");
    // The plot file is there although kurvix could not be started, so the measurement outlives a
    // failed plot.
    EXPECT_TRUE(fileExists(kurvix.scratch().file("test_plot")));
}

TEST_F(DemoRun, UsageForUnknownArguments) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"bogus"}, {"selbsttest", "--", "x"}, {"kennlinie1", "x"}, {"--"}, {"--help"}}) {
        // The device does not exist, so status 2 instead of 1 shows that the arguments are judged
        // before the device is opened. Options after "--" are refused for "selbsttest" and without
        // a command.
        ProcessResult result = demo(args, "/nonexistent/tty");
        EXPECT_EQ(result.status, 2) << args[0];
        EXPECT_EQ(result.err.rfind("Aufruf: veltra-demo [selbsttest | kennlinie1 | kennlinie2", 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
