// kurvix among other processes: signals, a second run, planted files and failed plots.
// Each run uses the real gnuplot behind bin/gnuplot, which notes its process id first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "kurvix_run.h"
#include "live_process.h"
#include "zmf.h"

namespace {

const std::string prompt = "weiter mit 'e'\n";
const std::string pngMagic = "\x89PNG";
// Time limits in milliseconds: 20 seconds for the prompt to appear and 20 seconds for a run to
// end.
constexpr int startMs = 20000;
constexpr int endMs = 20000;

// The bytes expected in a curve file: x and y of each point as two words, without a curve number.
// The single point {5, 5} thus becomes the word 5 twice.
std::string curveRecords(const std::vector<std::pair<unsigned, unsigned>>& points) {
    std::string records;
    for (const auto& [x, y] : points) {
        records += zmfWord(x) + zmfWord(y);
    }
    return records;
}

// A measurement file of one curve (index 0) through the given points, sorted by x.
std::string oneCurveFile(const std::vector<std::pair<unsigned, unsigned>>& points,
                         const ZmfHeader& header = ZmfHeader()) {
    std::string file = header.bytes();
    for (const auto& [x, y] : points) {
        file += zmfPoint(0, x, y);
    }
    return file;
}

// The two curves differ in their x values, their y values and their number of points, so a file
// that was swapped or mixed cannot compare equal.
const std::vector<std::pair<unsigned, unsigned>> rising = {{0, 0}, {256, 300}, {1023, 900}};
const std::vector<std::pair<unsigned, unsigned>> falling = {{0, 800}, {100, 600}, {700, 50}, {1000, 10}};

mode_t modeOf(const std::string& path) {
    struct stat info {};
    // lstat() reports a link as a link, which the tests with planted links depend on. A path that
    // does not exist gives 0, which matches no file type.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// The shell writes its own process id and then becomes gnuplot through exec, which keeps the id.
// The number in the file is therefore gnuplot's own. The file also serves as evidence of whether
// gnuplot was started at all.
void installPidNotingGnuplot(const KurvixRun& kurvix) {
    writeFile(kurvix.binDir() + "/gnuplot",
              "#!/bin/sh\necho $$ > \"$KURVIX_RECORD/gnuplot.pid\"\nexec /usr/bin/gnuplot \"$@\"\n", true);
}

std::string gnuplotPidFile(const KurvixRun& kurvix) {
    return kurvix.scratch().file("record/gnuplot.pid");
}

// The wrapper may still be on its way to gnuplot when kurvix prompts.
pid_t gnuplotPid(const KurvixRun& kurvix) {
    for (int tries = 0; tries < 500; ++tries) {
        const std::string text = readFile(gnuplotPidFile(kurvix));
        // The file can exist before its text does. The final line feed shows that echo has written
        // the whole number, so a partial id is not used.
        if (!text.empty() && text.back() == '\n') {
            return static_cast<pid_t>(std::stol(text));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached after 500 tries of 10 ms, about five seconds; callers check for a positive id.
    return -1;
}

// The path of the first curve file that the plot command names.
std::string firstCurvePath(const std::string& script) {
    const size_t begin = script.find("plot \"");
    if (begin == std::string::npos) {
        return "";
    }
    // The opening text, plot and a quote, is six characters long. For plot "/t/a" begin is 0 and
    // the closing quote is at 10, so substr(6, 4) gives /t/a.
    const size_t end = script.find('"', begin + 6);
    return script.substr(begin + 6, end - begin - 6);
}

struct SignalCase {
    const char* name;
    int sig;
    bool afterAnswer;  // the user has answered; kurvix waits for gnuplot to end
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class KurvixSignal : public testing::TestWithParam<SignalCase> {};

// All 64 curves, two points each.
std::string fullFile() {
    std::string file = ZmfHeader().bytes();
    for (unsigned curve = 0; curve < 64; ++curve) {
        // The highest curve, 63, ends at y = 630, so the values stay within the ten bits of a
        // reading.
        file += zmfPoint(curve, 0, 0) + zmfPoint(curve, 1023, 10 * curve);
    }
    return file;
}

// gnuplot pauses for a minute first, so it is still running whenever the signal comes.
TEST_P(KurvixSignal, RemovesTheRunFolderAndEndsGnuplot) {
    const SignalCase& c = GetParam();
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    installPidNotingGnuplot(kurvix);
    writeFile(kurvix.scratch().file("data.zmf"), fullFile());
    // The run is live rather than collected at its end, because the test has to look at the folder
    // and send a signal while kurvix waits.
    LiveProcess run(KurvixRun::commandLine({"--in", "data.zmf", "--terminal", "dumb", "--gp", "pause 60"}),
                    kurvix.withEnvironment({}));
    // The prompt is the sign that the curve files are written and that the folder can be
    // inspected.
    ASSERT_TRUE(run.waitForOutput(prompt, startMs)) << run.out();
    // TMPDIR holds one entry, the run's folder, and that folder holds one file per curve. Checking
    // both first gives the later check for an empty TMPDIR its meaning: there was something to
    // remove.
    ASSERT_EQ(dirEntries(kurvix.tmpDir()).size(), 1u);
    EXPECT_EQ(dirEntries(kurvix.runFolder()).size(), 64u);
    const pid_t gnuplot = gnuplotPid(kurvix);
    ASSERT_GT(gnuplot, 0);
    if (c.afterAnswer) {
        run.send("e\n");
        // Nothing on the output marks the moment when kurvix has read the answer and waits for
        // gnuplot, so a pause of 300 ms stands in for it. The signal then meets the second wait
        // and not the prompt.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    run.signal(c.sig);
    const ProcessResult result = run.finish(endMs);
    // The shell's convention for a signal: SIGHUP (1) gives 129, SIGINT (2) gives 130 and SIGTERM
    // (15) gives 143.
    EXPECT_EQ(result.status, 128 + c.sig) << result.err;
    // Five seconds are far less than the pause of 60, so gnuplot cannot pass by simply reaching
    // its own end.
    EXPECT_TRUE(processGone(gnuplot, 5000));
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Kurvix, KurvixSignal,
    testing::Values(SignalCase{"intAtPrompt", SIGINT, false}, SignalCase{"termAtPrompt", SIGTERM, false},
                    SignalCase{"hupAtPrompt", SIGHUP, false}, SignalCase{"intWhileGnuplotRuns", SIGINT, true},
                    SignalCase{"termWhileGnuplotRuns", SIGTERM, true}, SignalCase{"hupWhileGnuplotRuns", SIGHUP, true}),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// 10^7 points in the given number of curves: large enough that several threads read, sort
// and write the curve files (40 MB of them).
std::string largeFile(unsigned curves) {
    std::string block;
    for (unsigned i = 0; i < curves * 1024; ++i) {
        block += zmfPoint(i % curves, (i / curves) % 1024, i % 700);
    }
    constexpr size_t points = 10'000'000;
    std::string file = ZmfHeader().bytes();
    file.reserve(file.size() + 4 * points);
    while (file.size() < ZmfHeader().bytes().size() + 4 * points) {
        file += block;
    }
    file.resize(ZmfHeader().bytes().size() + 4 * points);
    return file;
}

// Whether the run's folder in tmp holds a file yet: the writers have begun.
bool curveFilesBegun(const std::string& tmp) {
    for (const std::string& folder : dirEntries(tmp)) {
        if (!dirEntries(tmp + "/" + folder).empty()) {
            return true;
        }
    }
    return false;
}

struct ThreadedWriteCase {
    const char* name;
    int sig;  // sent as soon as the first curve file is there; 0: a file size limit instead
    // All 64 for a signal, so that each thread makes new files while the others write; nine
    // over 1 MB each for the limit.
    unsigned curves;
};

void PrintTo(const ThreadedWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class KurvixThreadedWrite : public testing::TestWithParam<ThreadedWriteCase> {};

// While several threads write the curve files, a signal or the file size limit (under
// ulimit -f 1000, as a user sets it) ends the run: nothing is left in TMPDIR. The limit is
// reported as a failed write, naming the file. Where a signal lands among the writers
// varies, so each is sent in a few runs.
TEST_P(KurvixThreadedWrite, LeavesNothingInTmpdir) {
    const ThreadedWriteCase& c = GetParam();
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    writeFile(kurvix.scratch().file("data.zmf"), largeFile(c.curves));
    for (int runs = c.sig != 0 ? 5 : 1; runs > 0; --runs) {
        ProcessOptions options;
        if (c.sig == 0) {
            options.limits.emplace_back(RLIMIT_FSIZE, 1000 * 1024);
        }
        LiveProcess run(KurvixRun::commandLine({"--in", "data.zmf", "--terminal", "dumb", "--no-wait"}),
                        kurvix.withEnvironment(options));
        if (c.sig != 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startMs);
            while (!curveFilesBegun(kurvix.tmpDir()) && std::chrono::steady_clock::now() < deadline) {
            }
            ASSERT_TRUE(curveFilesBegun(kurvix.tmpDir()));
            run.signal(c.sig);
        }
        const ProcessResult result = run.finish(endMs);
        if (c.sig != 0) {
            EXPECT_EQ(result.status, 128 + c.sig) << result.err;
        } else {
            EXPECT_EQ(result.status, 1) << result.err;
            const std::string head = "Kurvix: Kurvendatei " + kurvix.tmpDir() + "/kurvix-";
            EXPECT_EQ(result.err.compare(0, head.size(), head), 0) << result.err;
            EXPECT_NE(result.err.find(" konnte nicht geschrieben werden: File too large. Die Grenze für die "
                                      "Dateigröße (ulimit -f) ist erreicht.\n"),
                      std::string::npos)
                << result.err;
        }
        ASSERT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Kurvix, KurvixThreadedWrite,
                         testing::Values(ThreadedWriteCase{"int", SIGINT, 64}, ThreadedWriteCase{"term", SIGTERM, 64},
                                         ThreadedWriteCase{"fileSizeLimit", 0, 9}),
                         [](const testing::TestParamInfo<ThreadedWriteCase>& info) {
                             return std::string(info.param.name);
                         });

// A process whose environment holds the entry, such as gnuplot's window process, which
// runs in a session of its own.
pid_t processWithEnvironment(const std::string& entry) {
    // With the error code the iterator does not throw when /proc cannot be opened; the loop is
    // then empty and the result is -1.
    std::error_code ignored;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = proc.path().filename().string();
        // Only folders named by a number belong to processes; entries such as "meminfo" are
        // skipped, and stol() below gets nothing but digits.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string environ = readFile(proc.path().string() + "/environ");
        const std::string comm = readFile(proc.path().string() + "/comm");
        // Entries in environ end in a NUL byte. Asking for one on each side of the entry keeps
        // TMPDIR=/a from matching TMPDIR=/a2. The name in comm limits the search to the window
        // process, since kurvix and gnuplot itself can carry the same variable.
        if (comm == "gnuplot_qt\n" && ("\0" + environ).find(std::string(1, '\0') + entry + '\0') != std::string::npos) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return -1;
}

// A signal at the prompt closes the qt window too: gnuplot ends as at the end of its input.
// The display stays a while after kurvix, so that the window could outlive it.
TEST(KurvixSignalWindow, QtWindowClosesWhenKurvixIsEnded) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    writeFile(kurvix.scratch().file("data.zmf"), oneCurveFile(rising));
    ProcessOptions options = kurvix.withEnvironment({});
    // A display inherited from the desktop is dropped, so the window can only open on the one that
    // xvfb-run provides.
    options.env.erase("DISPLAY");
    // A private runtime folder, open to its owner alone, keeps the window process away from the
    // user's real session.
    options.env["XDG_RUNTIME_DIR"] = kurvix.scratch().file("runtime");
    ::mkdir(kurvix.scratch().file("runtime").c_str(), 0700);
    // The process started here is xvfb-run, so kurvix's own id has to come from the inner shell.
    const std::string pidFile = kurvix.scratch().file("kurvix.pid");
    // A shell without job control gives a background command /dev/null as its input, and kurvix
    // would see the end of input at its prompt. Descriptor 3 keeps the real input and hands it on.
    // Starting kurvix in the background is what makes its id available as $!. The sleep after wait
    // holds the display open, so a window that disappears early did so because kurvix ended.
    LiveProcess run({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "/bin/sh", "-c",
                     "exec 3<&0; '" + std::string(KURVIX_BIN) + "' --in data.zmf <&3 & echo $! > '" + pidFile +
                         "'; wait $!; sleep 6"},
                    options);
    ASSERT_TRUE(run.waitForOutput(prompt, startMs)) << run.out();
    pid_t window = -1;
    // Up to 200 tries 50 ms apart, about ten seconds, since the window process may start after the
    // prompt.
    for (int tries = 0; tries < 200 && window < 0; ++tries) {
        // TMPDIR is unique to this test's scratch folder, so the window of another gnuplot on the
        // same machine is not picked.
        window = processWithEnvironment("TMPDIR=" + kurvix.tmpDir());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(window, 0) << "no window process";
    ::kill(static_cast<pid_t>(std::stol(readFile(pidFile))), SIGTERM);
    // gnuplot_qt may take its time to go on a loaded machine; it must go all the same.
    EXPECT_TRUE(processGone(window, 10000));
    // The status is not checked, because it belongs to the wrapping shell and not to kurvix.
    run.finish(endMs);
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

TEST(KurvixTogether, TwoRunsOnOneTmpdirKeepTheirOwnPrivateCurveFiles) {
    // Each run has its own scratch folder, and so its own data.zmf and script; the only thing they
    // share is TMPDIR.
    KurvixRun first(KurvixRun::Gnuplot::Real);
    KurvixRun second(KurvixRun::Gnuplot::Real);
    writeFile(first.scratch().file("data.zmf"), oneCurveFile(rising));
    writeFile(second.scratch().file("data.zmf"), oneCurveFile(falling));
    ProcessOptions shared;
    shared.env["TMPDIR"] = first.tmpDir();
    const std::vector<std::string> args = KurvixRun::commandLine({"--in", "data.zmf", "--terminal", "dumb"});
    LiveProcess a(args, first.withEnvironment(shared));
    LiveProcess b(args, second.withEnvironment(shared));
    // Both runs are held at their prompts at the same time, so both sets of curve files exist when
    // they are compared.
    ASSERT_TRUE(a.waitForOutput(prompt, startMs)) << a.out();
    ASSERT_TRUE(b.waitForOutput(prompt, startMs)) << b.out();

    const std::string pathA = firstCurvePath(first.script());
    const std::string pathB = firstCurvePath(second.script());
    // Two entries, one folder for each run.
    ASSERT_EQ(dirEntries(first.tmpDir()).size(), 2u);
    for (const std::string& path : {pathA, pathB}) {
        const std::string folder = std::filesystem::path(path).parent_path().string();
        EXPECT_EQ(std::filesystem::path(folder).parent_path().string(), first.tmpDir()) << path;
        // The modes are compared exactly: the folder is open to its owner alone and the file can
        // be read and written by its owner alone. One bit more for group or others fails the test.
        EXPECT_EQ(modeOf(folder), S_IFDIR | 0700) << folder;
        EXPECT_EQ(modeOf(path), S_IFREG | 0600) << path;
        // Both runs use the same file name, so only the separate folders keep their data apart.
        EXPECT_EQ(std::filesystem::path(path).filename(), "tempfile0");
    }
    EXPECT_NE(pathA, pathB);
    EXPECT_EQ(readFile(pathA), curveRecords(rising));
    EXPECT_EQ(readFile(pathB), curveRecords(falling));

    // The first run ends while the second still waits at its prompt, which is when a clean-up that
    // reaches too far would do harm.
    a.send("e\n");
    EXPECT_EQ(a.finish(endMs).status, 0);
    EXPECT_EQ(readFile(pathB), curveRecords(falling)) << "the first run's clean-up took the second's file";
    b.send("e\n");
    EXPECT_EQ(b.finish(endMs).status, 0);
    // After the second run the shared folder is empty too, so each run has removed its own folder.
    EXPECT_EQ(dirEntries(first.tmpDir()), std::vector<std::string>{});
}

// In a folder that all users share, files of another user at the old fixed names are
// neither plotted nor touched. As root the run drops to nobody, so that they really are
// another user's files.
TEST(KurvixShared, PlantedCurveFilesAndLinksAreNeitherUsedNorTouched) {
    KurvixRun kurvix;  // the recording stand-in keeps the curve files it could read
    const std::string work = kurvix.scratch().file("work");
    // mkdir() has the process's umask taken off the mode, so the chmod calls below set the exact
    // rights.
    ASSERT_EQ(::mkdir(work.c_str(), 0777), 0);
    // A run as nobody has to pass through the scratch folder, for which 0755 is enough. It has to
    // create files in the work and record folders, which therefore get 0777. TMPDIR gets 01777 as
    // /tmp has: everyone may create entries, but the sticky bit keeps users from removing those of
    // others.
    for (const std::string& dir : {kurvix.scratch().path(), work, kurvix.scratch().file("record")}) {
        ::chmod(dir.c_str(), dir == kurvix.scratch().path() ? 0755 : 0777);
    }
    ::chmod(kurvix.tmpDir().c_str(), 01777);
    const std::string victim = kurvix.scratch().file("victim");
    writeFile(victim, "keep me");
    // The planted file is a valid curve that differs from the measured one. If it were plotted,
    // the recorded curve 0 would show the falling points instead of the rising ones.
    writeFile(kurvix.tmpDir() + "/tempfile0", curveRecords(falling));
    ASSERT_EQ(::symlink(victim.c_str(), (kurvix.tmpDir() + "/tempfile1").c_str()), 0);
    // The extra point of curve 1 makes the run need a second curve file, so that both planted
    // names, the file and the link, are put to the test.
    writeFile(work + "/data.zmf", oneCurveFile(rising) + zmfPoint(1, 5, 5));
    ::chmod((work + "/data.zmf").c_str(), 0644);

    ProcessOptions options;
    options.cwd = work;
    LiveProcess run(KurvixRun::commandLine({"--in", "data.zmf"}), kurvix.withEnvironment(options), true);
    const ProcessResult result = run.finish(endMs);
    ASSERT_EQ(result.status, 0) << result.err;
    // The recorded curves show what gnuplot was given: the measured points for both names.
    EXPECT_EQ(kurvix.recordedCurveFile(0), curveRecords(rising));
    EXPECT_EQ(kurvix.recordedCurveFile(1), curveRecords({{5, 5}}));
    EXPECT_EQ(readFile(kurvix.tmpDir() + "/tempfile0"), curveRecords(falling));
    EXPECT_EQ(readFile(victim), "keep me");
    // The list holds the planted entries and nothing more, so the run has removed its own folder
    // without taking them along.
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), (std::vector<std::string>{"tempfile0", "tempfile1"}));
}

struct FailedPlotCase {
    const char* name;
    std::vector<std::string> args;
    // Sets up the scratch folder or changes the options before the run; null when a case needs no
    // preparation.
    std::function<void(KurvixRun&, ProcessOptions&)> prepare;
    std::vector<std::string> errParts;  // each must appear on standard error
    bool gnuplotRuns;                   // false: the failure is found before gnuplot starts
    // Compared exactly, but only when gnuplot does not run.
    std::string outAfterVersion = "";   // standard output after the version line, then
    ZmfHeader header = ZmfHeader();
};

void PrintTo(const FailedPlotCase& c, std::ostream* os) {
    *os << c.name;
}

class KurvixFailedPlot : public testing::TestWithParam<FailedPlotCase> {};

TEST_P(KurvixFailedPlot, EndsWithStatusOneAndLeavesNothing) {
    const FailedPlotCase& c = GetParam();
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    installPidNotingGnuplot(kurvix);
    ProcessOptions options;
    // Cases that reach the prompt need an answer; those that fail earlier leave it unread.
    options.input = "e\n";
    if (c.prepare) {
        c.prepare(kurvix, options);
    }
    const ProcessResult result = kurvix.plot(oneCurveFile(rising, c.header), c.args, options);
    EXPECT_EQ(result.status, 1) << result.err;
    for (const std::string& part : c.errParts) {
        EXPECT_NE(result.err.find(part), std::string::npos) << "missing: " << part << "\nin: " << result.err;
    }
    // When gnuplot itself fails, the prompt has already been shown and the error follows after the
    // answer. In the other cases the whole output is compared, which also rules out a prompt.
    if (c.gnuplotRuns) {
        EXPECT_EQ(result.out.find(pngMagic), std::string::npos);
        EXPECT_NE(result.out.find(prompt), std::string::npos) << result.out;
    } else {
        EXPECT_EQ(result.out, "PROGRAMMVERSION: 1.0\n" + c.outAfterVersion);
    }
    // The wrapper writes its id before anything else, so the file exists exactly when gnuplot was
    // started.
    EXPECT_EQ(fileExists(gnuplotPidFile(kurvix)), c.gnuplotRuns);
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
    EXPECT_FALSE(fileExists(kurvix.scratch().file("p.png"))) << "the output of a failed plot";
}

void setTmpdir(ProcessOptions& options, const std::string& dir) {
    options.env["TMPDIR"] = dir;
}

// With a y reference of 0 the file is still accepted by kurvix and a plot is attempted; the
// failure is expected from gnuplot.
ZmfHeader zeroReference() {
    ZmfHeader header;
    header.yRef = 0;
    return header;
}

INSTANTIATE_TEST_SUITE_P(
    Kurvix, KurvixFailedPlot,
    testing::Values(
        FailedPlotCase{"outInMissingFolder",
                       {"--terminal", "png", "--out", "missing/p.png"},
                       nullptr,
                       {"missing/p.png", "No such file or directory"},
                       false},
        FailedPlotCase{"outIsAFolder",
                       {"--terminal", "png", "--out", "sub"},
                       [](KurvixRun& k, ProcessOptions&) { ::mkdir(k.scratch().file("sub").c_str(), 0755); },
                       {"sub", "Is a directory"},
                       false},
        FailedPlotCase{"outFromGpInMissingFolder",
                       {"--gp", "set term svg;set output missing/q.svg"},
                       nullptr,
                       {"missing/q.svg", "No such file or directory"},
                       false},
        FailedPlotCase{"tmpdirMissing",
                       {"--terminal", "dumb"},
                       [](KurvixRun& k, ProcessOptions& o) { setTmpdir(o, k.scratch().file("none")); },
                       {"none", "TMPDIR", "No such file or directory"},
                       false},
        FailedPlotCase{"tmpdirIsAFile",
                       {"--terminal", "dumb"},
                       [](KurvixRun& k, ProcessOptions& o) {
                           writeFile(k.scratch().file("plain"), "x");
                           setTmpdir(o, k.scratch().file("plain"));
                       },
                       {"plain", "TMPDIR", "Not a directory"},
                       false},
        FailedPlotCase{"scriptCannotBeWritten",
                       {"--terminal", "dumb"},
                       [](KurvixRun& k, ProcessOptions&) {
                           ::mkdir(k.scratch().file("gnuplotscript.gp").c_str(), 0755);
                       },
                       {"Kurvix: gnuplot Skript (.gp-Datei) konnte nicht erstellt werden.\n", "ein Ordner"},
                       false,
                       "Terminal: dumb\n"},
        FailedPlotCase{"gnuplotMissing",
                       {"--terminal", "dumb"},
                       [](KurvixRun&, ProcessOptions& o) { o.env["PATH"] = "/nonexistent"; },
                       {"Verbindung zu gnuplot konnte nicht hergestellt werden.\n"},
                       false,
                       "Terminal: dumb\n"},
        FailedPlotCase{"qtWithoutDisplay", {"--terminal", "qt"}, nullptr, {"qt", "DISPLAY", "WAYLAND_DISPLAY"}, false},
        FailedPlotCase{"x11FromGpWithoutDisplay", {"--gp", "set term x11"}, nullptr, {"x11", "DISPLAY"}, false},
        FailedPlotCase{"gnuplotRefusesACommand",
                       {"--terminal", "dumb", "--gp", "no such command"},
                       nullptr,
                       {"Kurvix: gnuplot endete mit Status 1.\n"},
                       true},
        FailedPlotCase{"referenceZero",
                       {"--terminal", "png", "--out", "p.png"},
                       nullptr,
                       {"Kurvix: gnuplot endete mit Status 1.\n"},
                       true,
                       "",
                       zeroReference()}),
    [](const testing::TestParamInfo<FailedPlotCase>& info) { return std::string(info.param.name); });

// Without a display the default window would keep gnuplot waiting for a minute. An
// output path, ignored on screen, is ignored in the console as well.
TEST(KurvixDisplay, DefaultWindowWithoutDisplayDrawsInTheConsole) {
    // The second round adds --out, which must change nothing: the plot still goes to the console
    // and no plot.png appears.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--out", "plot.png"}}) {
        KurvixRun kurvix(KurvixRun::Gnuplot::Real);
        ProcessOptions options;
        options.input = "e\n";
        std::vector<std::string> args = {"--title", "Konsole"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProcessResult result = kurvix.plot(oneCurveFile(rising), args, options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("Kurvix: Warnung: keine Anzeige (weder DISPLAY noch WAYLAND_DISPLAY"),
                  std::string::npos)
            << result.err;
        // No terminal was asked for, so this line shows that kurvix chose dumb by itself.
        EXPECT_NE(result.out.find("Terminal: dumb\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("Konsole"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("****"), std::string::npos) << result.out;
        EXPECT_FALSE(fileExists(kurvix.scratch().file("plot.png")));
    }
}

TEST(KurvixDisplay, QuotedOutputNameIsKeptWhole) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    ProcessOptions options;
    options.input = "e\n";
    ZmfHeader header;
    // In a single-quoted gnuplot string two quotes stand for one. A text with two quotes in a row
    // therefore comes out as f' if it is copied in without doubling each of them.
    header.pLabel = "f''";
    const ProcessResult result =
        kurvix.plot(oneCurveFile(rising, header), {"--terminal", "svg", "--out", "x''y.svg"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string svg = readFile(kurvix.scratch().file("x''y.svg"));
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    // gnuplot's SVG output repeats the curve's title in a title element, where the label can be
    // compared whole and not just in part.
    EXPECT_NE(svg.find("<title>f'' [V] = 5</title>"), std::string::npos) << svg;
    // A name cut at its second quote would have left a file called x' here.
    EXPECT_FALSE(fileExists(kurvix.scratch().file("x'")));
}

struct InputCase {
    const char* name;
    // Runs before kurvix starts and creates the file that the case needs; the device case only
    // returns an existing path.
    std::function<std::string(KurvixRun&)> prepare;  // gives the path for --in
    std::string err;                                 // the report, after "Kurvix: zu lesende Datei " + path
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class KurvixInput : public testing::TestWithParam<InputCase> {};

// As root the run drops to nobody, so that a file without read permission is unreadable.
TEST_P(KurvixInput, RefusedWithTheReasonAndWithoutWaiting) {
    const InputCase& c = GetParam();
    KurvixRun kurvix;
    ::chmod(kurvix.scratch().path().c_str(), 0755);
    // The path is absolute and comes back in the message exactly as it was given, so it can be
    // used to build the expected text.
    const std::string path = c.prepare(kurvix);
    LiveProcess run(KurvixRun::commandLine({"--in", path}), kurvix.withEnvironment({}), true);
    // Opening a FIFO that has no writer blocks by default. The time limit turns such a hang into a
    // failed status instead of a test that does not end.
    const ProcessResult result = run.finish(endMs);
    EXPECT_EQ(result.status, 1) << "-1: still running after " << endMs << " ms";
    EXPECT_EQ(result.err, "Kurvix: zu lesende Datei " + path + c.err);
    // Only the version line is printed: the input is refused before a terminal is named or a
    // prompt shown.
    EXPECT_EQ(result.out, "PROGRAMMVERSION: 1.0\n");
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kurvix, KurvixInput,
                         testing::Values(InputCase{"fifo",
                                                   [](KurvixRun& k) {
                                                       ::mkfifo(k.scratch().file("in.fifo").c_str(), 0666);
                                                       return k.scratch().file("in.fifo");
                                                   },
                                                   " ist keine reguläre Datei, sondern eine FIFO.\n"},
                                         InputCase{"folder",
                                                   [](KurvixRun& k) {
                                                       ::mkdir(k.scratch().file("sub").c_str(), 0755);
                                                       return k.scratch().file("sub");
                                                   },
                                                   " ist keine reguläre Datei, sondern ein Ordner.\n"},
                                         InputCase{"device", [](KurvixRun&) { return std::string("/dev/null"); },
                                                   " ist keine reguläre Datei, sondern ein Gerät.\n"},
                                         InputCase{"unreadable",
                                                   [](KurvixRun& k) {
                                                       writeFile(k.scratch().file("secret.zmf"), oneCurveFile(rising));
                                                       ::chmod(k.scratch().file("secret.zmf").c_str(), 0);
                                                       return k.scratch().file("secret.zmf");
                                                   },
                                                   " kann nicht geöffnet werden: Permission denied\n"}),
                         [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// A 4 GB file (sparse, so it takes no disk) with a valid header: 2^30 points, more than the
// 2 GB that RLIMIT_AS leaves kurvix. It is refused before anything is taken, with what it
// would need and what is free. A sanitizer's shadow memory cannot live under such a limit.
TEST(KurvixMemory, FileLargerThanTheFreeMemoryIsRefusedWithTheNumbers) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
#endif
    KurvixRun kurvix;
    const std::string path = kurvix.scratch().file("data.zmf");
    writeFile(path, ZmfHeader().bytes());
    ASSERT_EQ(::truncate(path.c_str(), off_t{4} << 30), 0);
    ProcessOptions options;
    options.limits.emplace_back(RLIMIT_AS, 2'000'000'000ULL);
    LiveProcess run(KurvixRun::commandLine({"--in", "data.zmf", "--terminal", "dumb"}),
                    kurvix.withEnvironment(options));
    const ProcessResult result = run.finish(endMs);
    EXPECT_EQ(result.status, 2) << result.err;
    const std::regex report(
        "Kurvix: Die Datei data\\.zmf hat 1073741760 Punkte; sie zu lesen braucht 4,6 GB Speicher, frei sind "
        "(1,[0-9]|2) GB\\. Geben Sie Speicher frei \\(andere Programme, ulimit -v\\) oder teilen Sie die "
        "Messung auf\\.\n");
    EXPECT_TRUE(std::regex_match(result.err, report)) << result.err;
    EXPECT_EQ(result.out, "PROGRAMMVERSION: 1.0\n");
    EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands")));
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

// Of a Stufomat body only its first 2048 words are drawn, and only they are read: a 4 GB one
// is plotted under the same limit.
TEST(KurvixMemory, LongStufomatBodyIsReadOnlyAsFarAsItIsDrawn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
#endif
    KurvixRun kurvix;
    const std::string path = kurvix.scratch().file("data.zmf");
    ZmfHeader header;
    header.functionType = 'P';
    writeFile(path, header.bytes());
    ASSERT_EQ(::truncate(path.c_str(), off_t{4} << 30), 0);
    ProcessOptions options;
    options.limits.emplace_back(RLIMIT_AS, 2'000'000'000ULL);
    const ProcessResult result = kurvix.run({"--in", "data.zmf", "--terminal", "dumb", "--no-wait"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(kurvix.recordedCurveFile(0).size(), 4u * 2048);
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

// A measurement program still writing the file while kurvix reads it: the body is read
// twice, and points that only one reading saw must not be plotted, nor made up.
TEST(KurvixInputChanges, BodyThatGrowsBetweenTheReadingsIsRefused) {
    KurvixRun kurvix;
    const std::string path = kurvix.scratch().file("data.zmf");
    std::string file = ZmfHeader().bytes();
    const std::string block = zmfPoint(0, 1, 2) + zmfPoint(1, 3, 4) + zmfPoint(2, 5, 6) + zmfPoint(3, 7, 8);
    file.reserve(file.size() + (40u << 20));
    while (file.size() < (40u << 20)) {
        file += block;
    }
    writeFile(path, file);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::string point = zmfPoint(4, 9, 9);
        while (writing) {
            ssize_t ignored = ::write(fd, point.data(), point.size());
            (void)ignored;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ::close(fd);
    });
    const ProcessResult result = kurvix.run({"--in", "data.zmf"});
    writing = false;
    writer.join();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("Kurvix: Die Datei data.zmf hat sich beim Lesen geändert"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fileExists(kurvix.scratch().file("record/commands")));
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

}  // namespace
