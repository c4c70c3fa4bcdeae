// What kurvix writes, when writing fails: its curve files, the output of a file terminal
// and the console drawing, under a file size limit, on a full tmpfs, on a full device,
// with its reader gone, and through another user's link. Each run uses the real gnuplot.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "kurvix_run.h"
#include "live_process.h"
#include "plot_output.h"
#include "small_tmpfs.h"
#include "zmf.h"

namespace {

constexpr uid_t nobodyId = 65534;
const std::string pngEnd("\0\0\0\0IEND\xAE\x42\x60\x82", 12);

// Nine curves of two points, and curve 4 with many, so that its curve file is the large one.
std::string nineCurves(unsigned pointsOfCurve4) {
    std::string file = ZmfHeader().bytes();
    for (unsigned curve = 0; curve < 9; ++curve) {
        file += zmfPoint(curve, 0, 0) + zmfPoint(curve, 1023, 100 + 50 * curve);
    }
    for (unsigned i = 0; i < pointsOfCurve4; ++i) {
        file += zmfPoint(4, i % 1024, i % 700);
    }
    return file;
}

const std::string smallPlot = nineCurves(0);

// The command line of kurvix under a file size limit of limit bytes; SIGXFSZ is ignored
// (writes then fail with EFBIG) or has its default action (it ends the process).
std::vector<std::string> limited(long limit, bool ignoreSignal, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/prlimit", "--fsize=" + std::to_string(limit), "/usr/bin/env",
                                     ignoreSignal ? "--ignore-signal=XFSZ" : "--default-signal=XFSZ"};
    const std::vector<std::string> kurvix = KurvixRun::commandLine(args);
    argv.insert(argv.end(), kurvix.begin(), kurvix.end());
    return argv;
}

// The new output files in a folder ("NAME.neuPID-N" beside their output), or those left behind.
std::vector<std::string> newFilesBeside(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : dirEntries(dir)) {
        if (name.find(".neu") != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- The formats' ends ----

// Cut anywhere before the end, a file of these formats is incomplete; white space after
// the end of a text format is fine.
TEST(PendingOutput, FormatsEndWithTheirOwnEnd) {
    const std::pair<std::string, std::string> files[] = {
        {"png", "\x89PNG\r\n\x1a\n...." + pngEnd}, {"pngcairo", "\x89PNG...." + pngEnd},
        {"svg", "<svg>\n<g>\n</g>\n</svg>\n\n"},   {"pdfcairo", "%PDF-1.5\n...\n%%EOF\n"},
        {"jpeg", "\xFF\xD8....\xFF\xD9"},          {"gif", "GIF89a....;"},
        {"canvas", "<html>\n</html>\n"},
    };
    for (const auto& [terminal, file] : files) {
        EXPECT_EQ(missingOutputEnd(terminal, file), "") << terminal;
        const size_t end = file.find_last_not_of(" \n");
        for (size_t cut = 0; cut <= end; ++cut) {
            EXPECT_NE(missingOutputEnd(terminal, file.substr(0, cut)), "") << terminal << " cut at " << cut;
        }
    }
    EXPECT_EQ(missingOutputEnd("latex", ""), "") << "a format without an end of its own";
}

// ---- Curve files ----

struct CurveFileCase {
    const char* name;
    bool tmpfs;  // TMPDIR on a tmpfs smaller than the large curve file; else a file size limit below it
    std::string reason;
};

void PrintTo(const CurveFileCase& c, std::ostream* os) {
    *os << c.name;
}

class KurvixCurveFiles : public testing::TestWithParam<CurveFileCase> {};

// A curve file cut short would be drawn as a shorter curve, with every label present.
TEST_P(KurvixCurveFiles, ShortWriteEndsTheRunWithThePathAndTheReason) {
    const CurveFileCase& c = GetParam();
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    SmallTmpfs tmpfs(kurvix.scratch().file("small"), "64k");
    ProcessOptions options;
    options.input = "e\n";
    std::vector<std::string> argv = limited(32768, true, {"--in", "data.zmf", "--terminal", "dumb"});
    if (c.tmpfs) {
        if (!tmpfs.available()) {
            GTEST_SKIP() << "no tmpfs can be mounted here";
        }
        options.env["TMPDIR"] = kurvix.scratch().file("small");
        argv = KurvixRun::commandLine({"--in", "data.zmf", "--terminal", "dumb"});
    }
    writeFile(kurvix.scratch().file("data.zmf"), nineCurves(20000));
    const ProcessResult result = runProcess(argv, kurvix.withEnvironment(options));
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string head = "Kurvix: Kurvendatei ";
    ASSERT_EQ(result.err.compare(0, head.size(), head), 0) << result.err;
    EXPECT_TRUE(contains(result.err, "/tempfile4 konnte nicht geschrieben werden: " + c.reason + "\n")) << result.err;
    EXPECT_EQ(result.out, "PROGRAMMVERSION: 1.0\n");
    const std::string tmp = c.tmpfs ? kurvix.scratch().file("small") : kurvix.tmpDir();
    EXPECT_EQ(dirEntries(tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Kurvix, KurvixCurveFiles,
    testing::Values(CurveFileCase{"fileSizeLimit", false,
                                  "File too large. Die Grenze für die Dateigröße (ulimit -f) ist erreicht."},
                    CurveFileCase{"fullTmpfs", true, "No space left on device"}),
    [](const testing::TestParamInfo<CurveFileCase>& info) { return std::string(info.param.name); });

// ---- The output file ----

struct OutputCase {
    const char* name;
    std::string terminal;
    // Makes what the run meets and gives the --out path (empty: no tmpfs here) and the
    // command line's front.
    std::function<std::string(KurvixRun&, std::vector<std::string>& argvFront, std::unique_ptr<SmallTmpfs>&)> prepare;
    std::vector<std::string> errParts;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class KurvixOutputFile : public testing::TestWithParam<OutputCase> {};

const std::string oldPlot = "\x89PNG\r\n\x1a\n an older plot" + pngEnd;

// gnuplot cannot say that it could not finish the file. The output, here an older plot, is
// replaced only by a complete new one, and nothing else is left in its folder.
TEST_P(KurvixOutputFile, StaysAsItWasWhenTheNewFileIsIncomplete) {
    const OutputCase& c = GetParam();
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    writeFile(kurvix.scratch().file("data.zmf"), smallPlot);
    std::vector<std::string> front;
    std::unique_ptr<SmallTmpfs> tmpfs;
    const std::string out = c.prepare(kurvix, front, tmpfs);
    if (out.empty()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    std::vector<std::string> argv = front;
    for (const std::string& arg :
         KurvixRun::commandLine({"--in", "data.zmf", "--terminal", c.terminal, "--out", out})) {
        argv.push_back(arg);
    }
    ProcessOptions options;
    options.input = "e\n";
    const ProcessResult result = runProcess(argv, kurvix.withEnvironment(options));
    EXPECT_EQ(result.status, 1) << result.err;
    for (const std::string& part : c.errParts) {
        EXPECT_TRUE(contains(result.err, part)) << "missing: " << part << "\nin: " << result.err;
    }
    EXPECT_EQ(readFile(out), oldPlot);
    const std::string folder = out.substr(0, out.rfind('/'));
    EXPECT_EQ(newFilesBeside(folder), std::vector<std::string>{});
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Kurvix, KurvixOutputFile,
    testing::Values(
        OutputCase{"pngUnderFileSizeLimit",
                   "png",
                   [](KurvixRun& k, std::vector<std::string>& front, std::unique_ptr<SmallTmpfs>&) {
                       front = {"/usr/bin/prlimit", "--fsize=2000", "/usr/bin/env", "--ignore-signal=XFSZ"};
                       writeFile(k.scratch().file("p.png"), oldPlot);
                       return k.scratch().file("p.png");
                   },
                   {"Kurvix: gnuplot hat die Ausgabedatei ",
                    "p.png nicht vollständig geschrieben (es fehlt der "
                    "IEND-Block); ",
                    "p.png bleibt, wie es war.\n"}},
        OutputCase{"pngUnderFileSizeLimitEndsGnuplot",
                   "png",
                   [](KurvixRun& k, std::vector<std::string>& front, std::unique_ptr<SmallTmpfs>&) {
                       front = {"/usr/bin/prlimit", "--fsize=2000", "/usr/bin/env", "--default-signal=XFSZ"};
                       writeFile(k.scratch().file("p.png"), oldPlot);
                       return k.scratch().file("p.png");
                   },
                   {"Kurvix: gnuplot endete durch Signal 25.\nKurvix: Die Grenze für die Dateigröße (ulimit -f) "
                    "ist erreicht.\n"}},
        OutputCase{"svgUnderFileSizeLimit",
                   "svg",
                   [](KurvixRun& k, std::vector<std::string>& front, std::unique_ptr<SmallTmpfs>&) {
                       front = {"/usr/bin/prlimit", "--fsize=3000", "/usr/bin/env", "--ignore-signal=XFSZ"};
                       writeFile(k.scratch().file("p.svg"), oldPlot);
                       return k.scratch().file("p.svg");
                   },
                   {"p.svg nicht vollständig geschrieben (es fehlt </svg>)"}},
        OutputCase{"pdfUnderFileSizeLimit",
                   "pdfcairo",
                   [](KurvixRun& k, std::vector<std::string>& front, std::unique_ptr<SmallTmpfs>&) {
                       front = {"/usr/bin/prlimit", "--fsize=3000", "/usr/bin/env", "--ignore-signal=XFSZ"};
                       writeFile(k.scratch().file("p.pdf"), oldPlot);
                       return k.scratch().file("p.pdf");
                   },
                   {"p.pdf nicht vollständig geschrieben (es fehlt %%EOF)"}},
        OutputCase{"pngOnFullTmpfs",
                   "pngcairo",
                   [](KurvixRun& k, std::vector<std::string>&, std::unique_ptr<SmallTmpfs>& tmpfs) {
                       tmpfs = std::make_unique<SmallTmpfs>(k.scratch().file("small"), "16k");
                       if (!tmpfs->available()) {
                           return std::string();
                       }
                       writeFile(k.scratch().file("small/p.png"), oldPlot);
                       tmpfs->fill();
                       return k.scratch().file("small/p.png");
                   },
                   {"p.png nicht vollständig geschrieben (sie ist leer)"}}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// A node that is no regular file is no output to replace: it is refused before gnuplot
// starts, and stays what it was.
TEST(KurvixOutputNode, DeviceAndFifoAreRefusedAndLeftAlone) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    writeFile(kurvix.scratch().file("data.zmf"), smallPlot);
    ASSERT_EQ(::mkfifo(kurvix.scratch().file("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mknod(kurvix.scratch().file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    const std::pair<std::string, std::string> cases[] = {{"/dev/full", "ein Gerät"},
                                                         {kurvix.scratch().file("full"), "ein Gerät"},
                                                         {kurvix.scratch().file("fifo"), "eine FIFO"}};
    for (const auto& [out, kind] : cases) {
        struct stat before {};
        ASSERT_EQ(::lstat(out.c_str(), &before), 0);
        const ProcessResult result = kurvix.run({"--in", "data.zmf", "--terminal", "png", "--out", out});
        EXPECT_EQ(result.status, 1) << out;
        EXPECT_EQ(result.err, "Kurvix: Ausgabedatei " + out + " ist keine reguläre Datei, sondern " + kind +
                                  "; kurvix ersetzt nur reguläre Dateien.\n");
        EXPECT_EQ(result.out, "PROGRAMMVERSION: 1.0\n");
        struct stat after {};
        ASSERT_EQ(::lstat(out.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << out;
        EXPECT_EQ(after.st_rdev, before.st_rdev) << out;
        EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
    }
    EXPECT_EQ(newFilesBeside(kurvix.scratch().path()), std::vector<std::string>{});
}

// A finished plot replaces the older one whole, with the older one's permissions.
TEST(KurvixOutputFileDone, ReplacesTheOlderPlotAndLeavesNothingBeside) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    writeFile(kurvix.scratch().file("data.zmf"), smallPlot);
    writeFile(kurvix.scratch().file("p.png"), oldPlot);
    ::chmod(kurvix.scratch().file("p.png").c_str(), 0640);
    ProcessOptions options;
    options.input = "e\n";
    const ProcessResult result = kurvix.plot(smallPlot, {"--terminal", "png", "--out", "p.png"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string png = readFile(kurvix.scratch().file("p.png"));
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(png.size() - pngEnd.size()), pngEnd);
    struct stat info {};
    ::stat(kurvix.scratch().file("p.png").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(newFilesBeside(kurvix.scratch().path()), std::vector<std::string>{});
    // The script names the output the user asked for; gnuplot was told the new file beside it.
    EXPECT_TRUE(contains(kurvix.script(), "set output 'p.png'\n")) << kurvix.script();
}

// A signal while gnuplot draws takes the new file with it.
TEST(KurvixOutputFileDone, SignalWhileGnuplotDrawsLeavesTheOlderPlot) {
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    writeFile(kurvix.scratch().file("data.zmf"), smallPlot);
    writeFile(kurvix.scratch().file("p.png"), oldPlot);
    LiveProcess run(KurvixRun::commandLine(
                        {"--in", "data.zmf", "--terminal", "png", "--out", "p.png", "--gp", "pause 60"}),
                    kurvix.withEnvironment({}));
    ASSERT_TRUE(run.waitForOutput("weiter mit 'e'\n", 20000)) << run.out();
    EXPECT_EQ(newFilesBeside(kurvix.scratch().path()).size(), 1u) << "the new file beside the output";
    run.signal(SIGTERM);
    EXPECT_EQ(run.finish(20000).status, 128 + SIGTERM);
    EXPECT_EQ(readFile(kurvix.scratch().file("p.png")), oldPlot);
    EXPECT_EQ(newFilesBeside(kurvix.scratch().path()), std::vector<std::string>{});
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

// ---- The console drawing ----

// The dumb terminal draws on kurvix's standard output; a drawing that cannot be written
// there is no plot.
TEST(KurvixConsole, DrawingThatCannotBeWrittenEndsWithStatusOne) {
    const std::pair<std::string, std::string> cases[] = {{">/dev/full", "No space left on device"},
                                                         {">&-", "Bad file descriptor"}};
    for (const auto& [redirect, reason] : cases) {
        KurvixRun kurvix(KurvixRun::Gnuplot::Real);
        writeFile(kurvix.scratch().file("data.zmf"), smallPlot);
        ProcessOptions options;
        options.input = "e\n";
        const ProcessResult result = runProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirect, KURVIX_BIN, "--in",
                                                 "data.zmf", "--terminal", "dumb"},
                                                kurvix.withEnvironment(options));
        EXPECT_EQ(result.status, 1) << redirect << ": " << result.err;
        EXPECT_TRUE(
            contains(result.err,
                     "Kurvix: Die Zeichnung kann nicht auf die Standardausgabe geschrieben werden: " + reason + "\n"))
            << redirect << ": " << result.err;
        EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
    }
}

// ---- Signals that writing raises ----

// kurvix ... | head -1: the run folder goes, and kurvix ends as the signal ends any program.
// A file size limit with SIGXFSZ at its default action: kurvix takes the failed write instead
// and names the file.
TEST(KurvixWriteSignals, PipeSignalAndFileSizeLimitRemoveTheRunFolder) {
    {
        KurvixRun kurvix(KurvixRun::Gnuplot::Real);
        writeFile(kurvix.scratch().file("data.zmf"), nineCurves(200000));
        ProcessOptions options;
        options.input = "e\n";
        const ProcessResult result =
            runProcess({"/bin/bash", "-c",
                        "/usr/bin/env --default-signal=PIPE \"$@\" | head -1; echo \"${PIPESTATUS[0]}\" >&2", "bash",
                        KURVIX_BIN, "--in", "data.zmf", "--terminal", "dumb"},
                       kurvix.withEnvironment(options));
        EXPECT_EQ(result.out, "PROGRAMMVERSION: 1.0\n");
        EXPECT_TRUE(contains(result.err, std::to_string(128 + SIGPIPE) + "\n")) << result.err;
        EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
    }
    {
        KurvixRun kurvix(KurvixRun::Gnuplot::Real);
        writeFile(kurvix.scratch().file("data.zmf"), nineCurves(20000));
        const ProcessResult result =
            runProcess(limited(32768, false, {"--in", "data.zmf", "--terminal", "dumb"}), kurvix.withEnvironment({}));
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_TRUE(contains(result.err,
                             "/tempfile4 konnte nicht geschrieben werden: File too large. Die Grenze für "
                             "die Dateigröße (ulimit -f) ist erreicht.\n"))
            << result.err;
        EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
    }
}

// ---- Another user's link ----

// Makes a symbolic link at path to target as user nobody, in a child that drops to it.
bool symlinkAsNobody(const std::string& target, const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(nobodyId) == 0 && ::setuid(nobodyId) == 0;
        ::_exit(dropped && ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In a sticky folder that all may write, a link of another user is not followed (as the
// kernel's protected_symlinks would refuse it, which may be off); the run's own is.
TEST(KurvixOutputLink, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make another user's link";
    }
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    writeFile(kurvix.scratch().file("data.zmf"), smallPlot);
    const std::string shared = kurvix.scratch().file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ::chmod(kurvix.scratch().path().c_str(), 0755);
    const std::string victim = kurvix.scratch().file("victim.png");
    writeFile(victim, oldPlot);
    ASSERT_TRUE(symlinkAsNobody(victim, shared + "/p.png"));
    ProcessOptions options;
    options.input = "e\n";
    ProcessResult result = kurvix.run({"--in", "data.zmf", "--terminal", "png", "--out", shared + "/p.png"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Kurvix: Ausgabedatei " + shared + "/p.png: Der Verweis " + shared +
                              "/p.png gehört einem anderen Benutzer und liegt in einem Ordner mit Sticky-Bit, in den "
                              "alle schreiben dürfen; kurvix folgt ihm nicht.\n");
    EXPECT_EQ(readFile(victim), oldPlot);
    EXPECT_EQ(dirEntries(shared), std::vector<std::string>{"p.png"});
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});

    // So is such a link on the way to the output, to a folder.
    ASSERT_TRUE(symlinkAsNobody(kurvix.scratch().path(), shared + "/dir"));
    result = kurvix.run({"--in", "data.zmf", "--terminal", "png", "--out", shared + "/dir/victim.png"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "Der Verweis " + shared + "/dir gehört einem anderen Benutzer")) << result.err;
    EXPECT_EQ(readFile(victim), oldPlot);
    EXPECT_EQ(newFilesBeside(kurvix.scratch().path()), std::vector<std::string>{});
    ASSERT_EQ(::unlink((shared + "/dir").c_str()), 0);

    // The same link of the user's own is followed: the plot replaces the file it names.
    ASSERT_EQ(::unlink((shared + "/p.png").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (shared + "/p.png").c_str()), 0);
    result = kurvix.run({"--in", "data.zmf", "--terminal", "png", "--out", shared + "/p.png"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string png = readFile(victim);
    EXPECT_EQ(png.substr(png.size() - pngEnd.size()), pngEnd);
    EXPECT_NE(png, oldPlot);
    struct stat info {};
    EXPECT_EQ(::lstat((shared + "/p.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(newFilesBeside(kurvix.scratch().path()), std::vector<std::string>{});
}

// ---- The script file ----

struct ScriptNodeCase {
    const char* name;
    // Puts the node at path; false where that cannot be done here.
    std::function<bool(const std::string& path, const std::string& victim)> make;
    std::string kind;
};

void PrintTo(const ScriptNodeCase& c, std::ostream* os) {
    *os << c.name;
}

class KurvixScriptNode : public testing::TestWithParam<ScriptNodeCase> {};

// Only a regular file at "gnuplotscript.gp" is replaced: anything else is named with what it
// is and left as it was, before gnuplot starts. The working folder is shared (sticky, open to
// all), as a lab's folder may be.
TEST_P(KurvixScriptNode, IsRefusedAndLeftAsItWas) {
    const ScriptNodeCase& c = GetParam();
    KurvixRun kurvix(KurvixRun::Gnuplot::Real);
    writeFile(kurvix.scratch().file("data.zmf"), smallPlot);
    const std::string work = kurvix.scratch().file("work");
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(work.c_str(), 01777), 0);
    ::chmod(kurvix.scratch().path().c_str(), 0755);
    const std::string victim = kurvix.scratch().file("victim");
    writeFile(victim, "keep me");
    const std::string script = work + "/gnuplotscript.gp";
    if (!c.make(script, victim)) {
        GTEST_SKIP() << "cannot make " << c.kind << " here";
    }
    struct stat before {};
    ASSERT_EQ(::lstat(script.c_str(), &before), 0);
    ProcessOptions options;
    options.cwd = work;
    LiveProcess run(KurvixRun::commandLine({"--in", kurvix.scratch().file("data.zmf"), "--terminal", "dumb"}),
                    kurvix.withEnvironment(options));
    const ProcessResult result = run.finish(20000);
    EXPECT_EQ(result.status, 1) << "-1: still running";
    EXPECT_EQ(result.err,
              "Kurvix: gnuplot Skript (.gp-Datei) konnte nicht erstellt werden.\nKurvix: gnuplotscript.gp "
              "ist keine reguläre Datei, sondern " +
                  c.kind +
                  ", und wird nicht ersetzt. Entfernen Sie den Eintrag aus dem Arbeitsordner oder starten "
                  "Sie kurvix in einem anderen.\n");
    EXPECT_EQ(result.out, "PROGRAMMVERSION: 1.0\nTerminal: dumb\n");
    struct stat after {};
    ASSERT_EQ(::lstat(script.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_EQ(dirEntries(work), std::vector<std::string>{"gnuplotscript.gp"});
    EXPECT_EQ(dirEntries(kurvix.tmpDir()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Kurvix, KurvixScriptNode,
    testing::Values(
        ScriptNodeCase{"fifo",
                       [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0666) == 0; },
                       "eine FIFO"},
        ScriptNodeCase{"device",
                       [](const std::string& path, const std::string&) {
                           return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
                       },
                       "ein Gerät"},
        ScriptNodeCase{"folder",
                       [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0755) == 0; },
                       "ein Ordner"},
        ScriptNodeCase{"ownLink",
                       [](const std::string& path, const std::string& victim) {
                           return ::symlink(victim.c_str(), path.c_str()) == 0;
                       },
                       "ein symbolischer Link"},
        ScriptNodeCase{"anotherUsersLink",
                       [](const std::string& path, const std::string& victim) {
                           return ::geteuid() == 0 && symlinkAsNobody(victim, path);
                       },
                       "ein symbolischer Link"}),
    [](const testing::TestParamInfo<ScriptNodeCase>& info) { return std::string(info.param.name); });

}  // namespace
