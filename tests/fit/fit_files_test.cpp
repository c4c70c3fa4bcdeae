// veltra-fit's files as its own process: what it reads (only a regular measurement file of
// bounded size, and the raw readings beside it), and its results as one set (all new or all
// old, on a failed write, a refused target and a signal between the writes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <stdexcept>

#include "board_capture.h"
#include "fit_program_run.h"
#include "live_process.h"
#include "process.h"
#include "result_set.h"
#include "temp_dir.h"
#include "zmf.h"

namespace {

const MosfetParams device{1.9, 0.08, 0.05, 100};

struct InputCase {
    const char* name;
    std::function<std::string(const TempDir&)> make;  // makes the input, gives its path
    const char* message;
};

class FitInputRefused : public testing::TestWithParam<InputCase> {};

// Status 1 with the reason, at once (no read until memory runs out, no wait on a FIFO), and
// nothing written.
TEST_P(FitInputRefused, WithAMessageAndNoResults) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    const auto begin = std::chrono::steady_clock::now();
    const ProcessResult result = runFit(dir, {path});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "veltra-fit: " + path + GetParam().message + "\n");
    for (const std::string& name : dirEntries(dir.path())) {
        EXPECT_EQ(name.find(".lib"), std::string::npos) << name;
        EXPECT_EQ(name.find(".json"), std::string::npos) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FitInputRefused,
                         testing::Values(InputCase{"folder",
                                                   [](const TempDir& dir) {
                                                       ::mkdir(dir.file("m.zmf").c_str(), 0755);
                                                       return dir.file("m.zmf");
                                                   },
                                                   " ist keine reguläre Datei, sondern ein Ordner."},
                                         InputCase{"fifo",
                                                   [](const TempDir& dir) {
                                                       ::mkfifo(dir.file("m.zmf").c_str(), 0644);
                                                       return dir.file("m.zmf");
                                                   },
                                                   " ist keine reguläre Datei, sondern eine FIFO."},
                                         InputCase{"devZero", [](const TempDir&) { return std::string("/dev/zero"); },
                                                   " ist keine reguläre Datei, sondern ein Gerät."},
                                         InputCase{"procSelfMem",
                                                   [](const TempDir&) { return std::string("/proc/self/mem"); },
                                                   " kann nicht gelesen werden: Input/output error"},
                                         InputCase{"sparseFourGigabytes",
                                                   [](const TempDir& dir) {
                                                       writeFile(dir.file("m.zmf"),
                                                                 captureFile(captureOutputFamily(device, 0, 1)));
                                                       EXPECT_EQ(::truncate(dir.file("m.zmf").c_str(), 4LL << 30), 0);
                                                       return dir.file("m.zmf");
                                                   },
                                                   " ist mit 4294967296 Bytes größer als jede Messdatei (höchstens "
                                                   "262400 Bytes: 64 Kurven zu "
                                                   "1024 Punkten)."}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TargetCase {
    const char* name;
    const char* target;  // of the three results
    std::function<void(const std::string&)> make;
    const char* kind;
};

class FitTargetRefused : public testing::TestWithParam<TargetCase> {};

// A result path that holds no regular file is left as it is, and none of the set is written.
TEST_P(FitTargetRefused, LeavesTheNodeAndWritesNothing) {
    const TargetCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("m.zmf"), captureFile(captureOutputFamily(device, 2, 1)));
    const std::string target = dir.file(c.target);
    c.make(target);
    struct stat before {};
    ASSERT_EQ(::lstat(target.c_str(), &before), 0);
    const ProcessResult result = runFit(dir, {"m.zmf"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const std::string kind = c.kind != nullptr ? c.kind : S_ISCHR(before.st_mode) ? "ein Gerät" : "eine FIFO";
    EXPECT_EQ(result.err, std::string("veltra-fit: ") + c.target + " ist keine reguläre Datei, sondern " + kind +
                              "; es wird nicht ersetzt.\n");
    struct stat after {};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{c.target, "m.zmf"}));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FitTargetRefused,
    testing::Values(TargetCase{"folder", "m-modell.zmf", [](const std::string& p) { ::mkdir(p.c_str(), 0755); },
                               "ein Ordner"},
                    TargetCase{"fifo", "m.json", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, "eine FIFO"},
                    // A device node of the test's own: /dev/null's numbers, made only where the test may.
                    TargetCase{"device", "m.lib",
                               [](const std::string& p) {
                                   if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                                       ::mkfifo(p.c_str(), 0644);
                                   }
                               },
                               nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A symlink at a result path is replaced by the result; what it pointed to stays.
TEST(FitResults, SymlinkIsReplacedNotWrittenThrough) {
    TempDir dir;
    writeFile(dir.file("m.zmf"), captureFile(captureOutputFamily(device, 2, 1)));
    writeFile(dir.file("elsewhere"), "not a card\n");
    ASSERT_EQ(::symlink("elsewhere", dir.file("m.lib").c_str()), 0);
    const ProcessResult result = runFit(dir, {"m.zmf"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(dir.file("elsewhere")), "not a card\n");
    struct stat info {};
    ASSERT_EQ(::lstat(dir.file("m.lib").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(readFile(dir.file("m.lib")).rfind(".model VELTRA_N NMOS (LEVEL=1 ", 0), 0u);
    EXPECT_EQ(dirEntries(dir.path()),
              (std::vector<std::string>{"elsewhere", "m-modell.zmf", "m.json", "m.lib", "m.zmf"}));
}

// SIGTERM once the first new file of the set exists: the set is cancelled before the first
// rename, the old results stay, no value is printed, and the status is that of the signal. On a
// busy machine the run can finish the whole set before the signal lands (then it ends with 0
// and the new set); such a run is tried again, a few times.
TEST(FitResults, SigtermBetweenTheWritesKeepsTheOldSet) {
    TempDir dir;
    writeFile(dir.file("m.zmf"), captureFile(captureOutputFamily(device, 2, 1)));
    const std::vector<std::pair<std::string, std::string>> old = {{"m.lib", "old card\n"},
                                                                  {"m-modell.zmf", "old curves"},
                                                                  {"m.json", "{}\n"}};
    ProcessResult result;
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const auto& [name, text] : old) {
            writeFile(dir.file(name), text);
        }
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
        ProcessOptions options;
        options.cwd = dir.path();
        LiveProcess fit({fitBin, "m.zmf"}, options);
        bool seen = false;
        alignas(inotify_event) char events[4096];
        while (!seen) {
            pollfd ready{watch, POLLIN, 0};
            ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "no new file within 10 s";
            const ssize_t size = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                seen = seen || std::string(event->name).rfind("m.lib.", 0) == 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        fit.signal(SIGTERM);
        result = fit.finish(10000);
        ::close(watch);
        if (result.status != 0) {
            break;
        }
    }
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.out, "");
    for (const auto& [name, text] : old) {
        EXPECT_EQ(readFile(dir.file(name)), text) << name;
    }
    EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"m-modell.zmf", "m.json", "m.lib", "m.zmf"}));
}

}  // namespace

namespace {

// A step that fails after others were taken (here another program puts a folder at the last
// path, which was free when the set began, before the set gets to it) takes the earlier steps
// back: every path holds what it held, and no new file is left.
TEST(ResultSet, FailedLastStepRestoresTheEarlierFiles) {
    TempDir dir;
    writeFile(dir.file("a"), "old a");
    writeFile(dir.file("b"), "old b");
    const std::vector<ResultFile> set = {
        {dir.file("a"), [](const sys::Sink& sink) { sink("new a"); }},
        {dir.file("b"), [](const sys::Sink& sink) { sink("new b"); }},
        {dir.file("c"),
         [&](const sys::Sink& sink) {
             sink("new c");
             ASSERT_EQ(::mkdir(dir.file("c").c_str(), 0755), 0);
         }},
    };
    std::string error;
    EXPECT_FALSE(writeResultSet(set, error));
    EXPECT_EQ(error, dir.file("c") + " ist keine reguläre Datei, sondern ein Ordner; es wird nicht ersetzt.");
    EXPECT_EQ(readFile(dir.file("a")), "old a");
    EXPECT_EQ(readFile(dir.file("b")), "old b");
    struct stat c {};
    ASSERT_EQ(::lstat(dir.file("c").c_str(), &c), 0);
    EXPECT_TRUE(S_ISDIR(c.st_mode));
    EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"a", "b", "c"}));
}

// A write that throws leaves every old file and no new one.
TEST(ResultSet, FailedWriteLeavesTheOldFiles) {
    TempDir dir;
    writeFile(dir.file("a"), "old a");
    const std::vector<ResultFile> set = {
        {dir.file("a"), [](const sys::Sink& sink) { sink("new a"); }},
        {dir.file("b"), [](const sys::Sink&) { throw std::runtime_error("Schreibfehler"); }},
    };
    std::string error;
    EXPECT_FALSE(writeResultSet(set, error));
    EXPECT_EQ(error, dir.file("b") + " kann nicht geschrieben werden: Schreibfehler");
    EXPECT_EQ(readFile(dir.file("a")), "old a");
    EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"a"}));
}

}  // namespace
