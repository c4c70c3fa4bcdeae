// veltra-demo --live against veltra-sim at the real line rate, with a recording stand-in named
// gnuplot for both the plotter and kurvix: it notes each plot command as it arrives, with the
// number of sequences the board has begun to send by then (from the board's log).
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "kurvix_run.h"
#include "live_process.h"
#include "sim_process.h"

namespace {

// Keeps every command it gets in commands.PID; for each plot command one line in plots:
// "PID SEQUENCES CURVES", SEQUENCES those the board has begun so far (in the log it is
// writing beside BOARD_LOG). Ends at the end of its input, as gnuplot does, and then finishes
// the new output file of a file terminal that kurvix, its parent, made (as an SVG); with
// GNUPLOT_DIES set, the first one ends right after its first plot command instead.
const char* const plotRecorder =
    "#!/bin/sh\n"
    "echo $$ >> \"$KURVIX_RECORD/pids\"\n"
    "while IFS= read -r line; do\n"
    "  printf '%s\\n' \"$line\" >> \"$KURVIX_RECORD/commands.$$\"\n"
    "  case $line in\n"
    "    'plot '*)\n"
    "      echo \"$$ $(cat \"$BOARD_LOG\".neu*-* | grep -c ': 13 ') $(printf '%s\\n' \"$line\" | grep -o ' using ' | "
    "wc -l)\" \\\n"
    "        >> \"$KURVIX_RECORD/plots\"\n"
    "      [ -n \"$GNUPLOT_DIES\" ] && [ \"$(cat \"$KURVIX_RECORD/pids\" | head -n 1)\" = $$ ] && exit 0 ;;\n"
    "  esac\n"
    "done\n"
    "for new in *.neu$PPID-[0-9]*; do\n"
    "  [ -f \"$new\" ] && printf '<svg>\\n</svg>\\n' > \"$new\"\n"
    "done\n"
    "exit 0\n";

struct PlotRecord {
    pid_t gnuplot;
    unsigned sequencesBegun;
    unsigned curves;
};

class LiveWithRecordingGnuplotStandIn : public testing::Test {
protected:
    void SetUp() override {
        writeFile(kurvix.binDir() + "/gnuplot", plotRecorder, true);
        ASSERT_EQ(::symlink(KURVIX_BIN, kurvix.scratch().file("kurvix").c_str()), 0);
    }

    ProcessOptions demoOptions(const std::string& device) const {
        ProcessOptions options;
        options.cwd = kurvix.scratch().path();
        options.env["VELTRA_DEVICE"] = device;
        options.env["BOARD_LOG"] = logPath();
        return kurvix.withEnvironment(options);
    }

    std::vector<std::string> demoLine(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {BIN_DIR "/veltra-demo"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    std::vector<PlotRecord> plots() const {
        std::vector<PlotRecord> records;
        std::istringstream in(readFile(kurvix.scratch().file("record/plots")));
        for (PlotRecord r{}; in >> r.gnuplot >> r.sequencesBegun >> r.curves;) {
            records.push_back(r);
        }
        return records;
    }

    std::vector<pid_t> gnuplots() const {
        std::vector<pid_t> pids;
        std::istringstream in(readFile(kurvix.scratch().file("record/pids")));
        for (pid_t pid = 0; in >> pid;) {
            pids.push_back(pid);
        }
        return pids;
    }

    // What is left of the drawing in TMPDIR; waits up to 5 s for it to go.
    std::vector<std::string> liveFolders() const {
        std::vector<std::string> found;
        for (int pause = 0; pause < 50; ++pause) {
            found.clear();
            if (DIR* dir = ::opendir(kurvix.tmpDir().c_str())) {
                while (const dirent* entry = ::readdir(dir)) {
                    if (std::string(entry->d_name).rfind("veltra-live-", 0) == 0) {
                        found.push_back(entry->d_name);
                    }
                }
                ::closedir(dir);
            }
            if (found.empty()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return found;
    }

    void expectNothingLeft() const {
        EXPECT_EQ(liveFolders(), std::vector<std::string>{});
        for (pid_t pid : gnuplots()) {
            EXPECT_TRUE(processGone(pid, 5000)) << "gnuplot " << pid << " still runs";
        }
    }

    std::string logPath() const { return kurvix.scratch().file("board.log"); }

    KurvixRun kurvix;
};

struct LiveRoutine {
    const char* routine;
    unsigned sequences;
    unsigned curves;  // in kurvix's final plot
};

void PrintTo(const LiveRoutine& c, std::ostream* os) {
    *os << c.routine;
}

class LiveRoutines : public LiveWithRecordingGnuplotStandIn, public testing::WithParamInterface<LiveRoutine> {};

// The family is drawn while it is measured: the first plot reaches gnuplot before the board has
// begun the last sequence, no later one holds fewer curves, each with the demo's key layout and
// the user's options; the final plot is kurvix's own, in a gnuplot of its own, from the file.
TEST_P(LiveRoutines, FirstPlotArrivesBeforeTheLastSequence) {
    const LiveRoutine& c = GetParam();
    SimProcess sim({"--log", logPath(), "--pace", "--noise", "2"});
    ProcessOptions options = demoOptions(sim.device());
    ASSERT_EQ(::symlink(BIN_DIR "/veltra-fit", kurvix.scratch().file("veltra-fit").c_str()), 0);
    const ProcessResult result = runProcess(demoLine({c.routine, "--live", "--", "--title", "Live"}), options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::vector<pid_t> started = gnuplots();
    ASSERT_EQ(started.size(), 2u) << "one gnuplot while measuring, one for kurvix";
    const std::vector<PlotRecord> records = plots();
    std::vector<PlotRecord> live;
    for (const PlotRecord& record : records) {
        if (record.gnuplot == started[0]) {
            live.push_back(record);
        }
    }
    ASSERT_FALSE(live.empty());
    EXPECT_LT(live.front().sequencesBegun, c.sequences) << "the first plot came only with the last sequence";
    EXPECT_GE(live.front().curves, 1u);
    for (size_t i = 1; i < live.size(); ++i) {
        EXPECT_GE(live[i].curves, live[i - 1].curves) << "plot " << i;
        EXPECT_GE(live[i].sequencesBegun, live[i - 1].sequencesBegun) << "plot " << i;
    }
    EXPECT_GE(live.size(), 3u) << "most sequences should have been drawn";
    for (const PlotRecord& record : records) {
        std::printf("gnuplot %d: plot of %u curves after %u sequences begun\n", record.gnuplot, record.curves,
                    record.sequencesBegun);
    }
    ASSERT_EQ(records.back().gnuplot, started[1]);
    EXPECT_EQ(records.back().curves, c.curves);
    EXPECT_EQ(records.back().sequencesBegun, c.sequences);

    const std::string liveCommands = readFile(kurvix.scratch().file("record/commands." + std::to_string(started[0])));
    EXPECT_EQ(liveCommands.rfind("set datafile nofpe_trap\n", 0), 0u) << liveCommands;
    EXPECT_NE(liveCommands.find("set key "), std::string::npos) << liveCommands;
    EXPECT_NE(liveCommands.find("set title 'Live'\n"), std::string::npos) << liveCommands;
    EXPECT_NE(liveCommands.find("set terminal qt"), std::string::npos) << liveCommands;
    // kurvix's commands are the ones it wrote into its script, from the complete file.
    const std::string final = readFile(kurvix.scratch().file("record/commands." + std::to_string(started[1])));
    EXPECT_EQ(final, kurvix.script());
    expectNothingLeft();
}

// kennwerte's final plot also holds the nine model curves.
INSTANTIATE_TEST_SUITE_P(Live, LiveRoutines,
                         testing::Values(LiveRoutine{"kennlinie1", 9, 9}, LiveRoutine{"kennlinie2", 41, 10},
                                         LiveRoutine{"kennwerte", 9, 18}));

// Without --live nothing is drawn before kurvix's one plot.
TEST_F(LiveWithRecordingGnuplotStandIn, WithoutLiveOnlyKurvixDraws) {
    SimProcess sim({"--log", logPath()});
    const ProcessResult result = runProcess(demoLine({"kennlinie1"}), demoOptions(sim.device()));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(gnuplots().size(), 1u);
    ASSERT_EQ(plots().size(), 1u);
    EXPECT_EQ(plots()[0].curves, 9u);
    expectNothingLeft();
}

// A file terminal is written by kurvix at the end only; the capture says so once.
TEST_F(LiveWithRecordingGnuplotStandIn, FileTerminalIsDrawnAtTheEnd) {
    SimProcess sim({"--log", logPath()});
    const ProcessResult result =
        runProcess(demoLine({"--live", "kennlinie1", "--", "--terminal", "svg", "--out", "k.svg"}),
                   demoOptions(sim.device()));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "[Veltra] Live-Ansicht: eine Datei (k.svg) zeichnet kurvix erst am Ende\n");
    EXPECT_EQ(gnuplots().size(), 1u);
    EXPECT_EQ(plots().size(), 1u);
    expectNothingLeft();
}

struct WayOut {
    const char* name;
    std::vector<std::string> simArgs;
    int signal;  // sent to the demo at 25 %, or 0
    bool gnuplotDies;
    int status;
    const char* message;  // a line on standard error
};

void PrintTo(const WayOut& c, std::ostream* os) {
    *os << c.name;
}

class LiveWayOut : public LiveWithRecordingGnuplotStandIn, public testing::WithParamInterface<WayOut> {};

// Every way out of a live capture leaves no gnuplot and no folder of the drawing behind, and
// ends with the status it has without --live.
TEST_P(LiveWayOut, LeavesNoChildAndNoFolder) {
    const WayOut& c = GetParam();
    std::vector<std::string> simArgs = {"--log", logPath(), "--pace"};
    simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
    SimProcess sim(simArgs);
    ProcessOptions options = demoOptions(sim.device());
    if (c.gnuplotDies) {
        options.env["GNUPLOT_DIES"] = "1";
    }
    LiveProcess demo(demoLine({"kennlinie1", "--live"}), options);
    demo.closeInput();
    if (c.signal != 0) {
        ASSERT_TRUE(demo.waitForOutput("\x1b[1K\r25%", 60000));
        demo.signal(c.signal);
    }
    const ProcessResult result = demo.finish(60000);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(plots().empty()) << "the stand-in got no plot before the end";
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Live, LiveWayOut,
    testing::Values(WayOut{"stopSignal", {}, SIGINT, false, 130, "[Veltra] Messung abgebrochen (SIGINT): "},
                    WayOut{"lostLine", {"--hangup-after", "15000"}, 0, false, 1, "[Veltra] Teilmessung: "},
                    WayOut{"gnuplotDies", {}, 0, true, 0, "[Veltra] Live-Ansicht: gnuplot hat geendet"},
                    WayOut{"demoKilled", {}, SIGKILL, false, 128 + SIGKILL, ""}));

}  // namespace
