// Starting real programs: arguments without a shell, exec failures with their errno, the end
// text, pipes, the signal dispositions a child gets, and children that must not outlive us.
#include "child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "forked.h"
#include "temp_dir.h"

namespace {

// One hexadecimal mask line of /proc/PID/status ("SigIgn", "SigBlk").
unsigned long long procMask(pid_t pid, const std::string& field) {
    // Without the field, or without the process, all bits come back set, so every signal looks
    // ignored and blocked and the comparison fails.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
    }
    return ~0ull;
}

// Signal numbers start at 1: signal 15 is bit 14.
bool inMask(unsigned long long mask, int sig) {
    return (mask >> (sig - 1)) & 1;
}

std::string readAllOf(sys::UniqueFd& fd) {
    std::string out;
    sys::readAll(fd.get(), out, 1 << 20);
    return out;
}

// printf repeats its format for each argument, so every argument comes back in its own brackets. A
// shell would have split "a b" and run the touch.
TEST(ChildProcess, ArgumentsReachTheProgramAsGivenWithoutAShell) {
    sys::ChildOptions options;
    options.pipeOutput = true;
    sys::ChildProcess child =
        sys::ChildProcess::start("/usr/bin/printf",
                                 {"printf", "[%s]", "a b", "'$(touch x)'", ";rm -rf /", "@GPVAL_PWD"}, options);
    EXPECT_EQ(readAllOf(child.output()), "[a b]['$(touch x)'][;rm -rf /][@GPVAL_PWD]");
    EXPECT_TRUE(child.wait().success());
}

TEST(ChildProcess, InputAndOutputPipes) {
    sys::ChildOptions options;
    options.pipeInput = true;
    options.pipeOutput = true;
    options.searchPath = true;
    sys::ChildProcess child = sys::ChildProcess::start("cat", {"cat"}, options);
    const std::string text(200000, 'g');  // more than a pipe holds: cat must run meanwhile
    std::string echoed;
    // cat's output must be drained while its input is written: otherwise both pipes fill up, cat
    // blocks on writing and so does the test.
    std::thread reader([&] { echoed = readAllOf(child.output()); });
    EXPECT_TRUE(sys::writeAllToPipe(child.input().get(), text).ok());
    // cat ends only at the end of its input, and the test closes no pipe itself, so it relies on
    // wait() to do that.
    const sys::ExitStatus status = child.wait();
    // echoed belongs to the reader thread until this join.
    reader.join();
    EXPECT_EQ(echoed, text);
    EXPECT_EQ(sys::describeEnd(status), "endete mit Status 0");
}

// A program that begins with '@' is looked up in the TempDir of the running test, which does not
// exist yet when the cases are listed; "@" alone is that folder itself.
struct ExecFailure {
    const char* name;
    std::string program;
    bool searchPath;
    int code;
};

std::ostream& operator<<(std::ostream& out, const ExecFailure& failure) {
    return out << failure.name;
}

class ExecFailures : public ::testing::TestWithParam<ExecFailure> {};

TEST_P(ExecFailures, AreReportedWithTheirErrno) {
    TempDir dir;
    // Written without the execute bit, which makes exec fail with EACCES even for root.
    writeFile(dir.file("not-executable"), "#!/bin/sh\nexit 0\n");
    // The literal is split because \x would take the E of ELF as another hex digit. The length 12
    // is the one byte plus the eleven of "ELF garbage". The file is executable but has no valid
    // header, hence ENOEXEC.
    writeFile(dir.file("no-format"),
              std::string("\x7f"
                          "ELF garbage",
                          12),
              true);
    const ExecFailure& failure = GetParam();
    const std::string program = failure.program[0] == '@' ? dir.file(failure.program.substr(1)) : failure.program;
    try {
        sys::ChildOptions options;
        options.searchPath = failure.searchPath;
        sys::ChildProcess::start(program, {}, options);
        // Reached only when start does not throw, which is a failure in each of these cases.
        FAIL() << program << " started";
    } catch (const sys::SystemError& e) {
        EXPECT_EQ(e.code(), failure.code);
        EXPECT_EQ(std::string(e.what()), program + " konnte nicht gestartet werden: " + std::strerror(failure.code));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ExecFailures,
                         ::testing::Values(ExecFailure{"missing", "@missing", false, ENOENT},
                                           ExecFailure{"notOnPath", "veltra-no-such-program", true, ENOENT},
                                           ExecFailure{"notExecutable", "@not-executable", false, EACCES},
                                           ExecFailure{"folder", "@", false, EACCES},
                                           ExecFailure{"noFormat", "@no-format", false, ENOEXEC}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, TheEndIsOneText) {
    struct Case {
        const char* script;
        const char* text;
    };
    // $$ is the shell's own pid, so the shell itself dies by the signal and does not exit with 128
    // plus its number.
    for (const Case& c : {Case{"exit 3", "endete mit Status 3"}, Case{"kill -TERM $$", "endete durch Signal 15"},
                          Case{"kill -KILL $$", "endete durch Signal 9"}, Case{"exit 0", "endete mit Status 0"}}) {
        const sys::ExitStatus status = sys::runAndWait("/bin/sh", {"sh", "-c", c.script});
        EXPECT_EQ(sys::describeEnd(status), c.text) << c.script;
    }
}

// A child keeps ignored what the program was started to ignore, and nothing else; the signals
// the parent holds back for a critical section are not held back in the child.
TEST(ChildProcess, TheChildGetsTheDefaultActionsBack) {
    // Runs in a forked process, so the changed signal actions and the block never reach the test
    // runner. SIGHUP is ignored before the handlers are installed, as for a program started under
    // nohup.
    Forked parent([](const auto& ready) {
        ::signal(SIGHUP, SIG_IGN);
        sys::installTerminationSignals();
        sys::ignoreFileSizeSignal();
        const sys::BlockTerminationSignals held;
        sys::ChildOptions options;
        // The open, empty input pipe keeps cat waiting while its masks are read.
        options.pipeInput = true;
        sys::ChildProcess child = sys::ChildProcess::start("/bin/cat", {"cat"}, options);
        // cat is running once it reads; /proc shows what exec left it.
        ::usleep(200000);
        const unsigned long long ignored = procMask(child.pid(), "SigIgn");
        const unsigned long long blocked = procMask(child.pid(), "SigBlk");
        std::string note;
        for (int sig : sys::terminationSignals) {
            // One signal reads "TERM=dfl ", and would read "TERM=dfl+blk " if the parent's block
            // had leaked into the child.
            note += std::string(sigabbrev_np(sig)) + (inMask(ignored, sig) ? "=ign" : "=dfl") +
                    (inMask(blocked, sig) ? "+blk " : " ");
        }
        ready(note);
        child.wait();
        return 0;
    });
    // HUP alone stays ignored, since it was so from the start; XFSZ is back at its default
    // although ignoreFileSizeSignal ran in the parent.
    EXPECT_EQ(parent.waitReady(), "INT=dfl TERM=dfl HUP=ign QUIT=dfl PIPE=dfl XFSZ=dfl ");
    EXPECT_EQ(endOf(parent.wait()), "exit 0");
}

// A signal to the program ends its registered child first; and a child that is left without
// wait() is ended and reaped by its owner.
TEST(ChildProcess, NoChildOutlivesItsOwner) {
    Forked parent([](const auto& ready) {
        sys::installTerminationSignals();
        sys::ChildOptions options;
        options.endOnExit = true;
        sys::ChildProcess child = sys::ChildProcess::start("/bin/sleep", {"sleep", "60"}, options);
        // The sleeper is a grandchild of the test, so its pid has to travel as text.
        ready(std::to_string(child.pid()));
        ::pause();
        return 0;
    });
    const std::string sleeper = parent.waitReady();
    // Stops here on an empty text, which stoi below would answer with an exception.
    ASSERT_FALSE(sleeper.empty());
    ::kill(parent.pid(), SIGTERM);
    // The program still dies by the signal itself, not with an ordinary exit status.
    EXPECT_EQ(endOf(parent.wait()), "signal 15");
    // Signal 0 sends nothing and only asks whether the pid exists.
    EXPECT_EQ(::kill(std::stoi(sleeper), 0), -1);

    // Declared outside the block, so the pid can still be checked after its owner is destroyed
    // there without wait().
    pid_t reader = 0;
    {
        sys::ChildOptions options;
        options.pipeInput = true;
        sys::ChildProcess child = sys::ChildProcess::start("/bin/cat", {"cat"}, options);
        reader = child.pid();
    }
    // A zombie still counts as existing, so -1 shows that cat was reaped and not merely ended.
    EXPECT_EQ(::kill(reader, 0), -1);
}

}  // namespace
