// How kurvix is called: --option=value, hints for a missing --in, and --no-wait on a real
// terminal (a pseudo-terminal as standard input and output).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kurvix_run.h"
#include "live_process.h"
#include "zmf.h"

namespace {

const std::string twoCurves =
    ZmfHeader().bytes() + zmfPoint(0, 10, 20) + zmfPoint(0, 900, 600) + zmfPoint(1, 10, 30) + zmfPoint(1, 900, 700);

// The script of a run with its own folder's name taken out, so two runs compare.
std::string scriptOf(const KurvixRun& kurvix) {
    std::string script = kurvix.script();
    const std::string folder = kurvix.runFolder();
    for (size_t at = script.find(folder); !folder.empty() && at != std::string::npos; at = script.find(folder, at)) {
        script.replace(at, folder.size(), "RUN");
    }
    return script;
}

struct EqualsCase {
    const char* name;
    std::vector<std::string> spaced;
    std::vector<std::string> joined;
};

void PrintTo(const EqualsCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionWithEquals : public testing::TestWithParam<EqualsCase> {};

// "--name=value" gives the very run that "--name value" gives: the same messages, status and script.
TEST_P(OptionWithEquals, ActsAsTheSpacedForm) {
    const EqualsCase& c = GetParam();
    KurvixRun spaced;
    KurvixRun joined;
    for (KurvixRun* run : {&spaced, &joined}) {
        writeFile(run->scratch().file("data.zmf"), twoCurves);
        writeFile(run->scratch().file("b.zmf"), twoCurves);
    }
    const ProcessResult a = spaced.run(c.spaced);
    const ProcessResult b = joined.run(c.joined);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(scriptOf(spaced), scriptOf(joined));
    EXPECT_EQ(a.err.find("unbekannte Option"), std::string::npos) << a.err << b.err;
}

INSTANTIATE_TEST_SUITE_P(
    Kurvix, OptionWithEquals,
    testing::Values(
        EqualsCase{"in", {"--in", "data.zmf"}, {"--in=data.zmf"}},
        EqualsCase{"titleWithEquals", {"--in", "data.zmf", "--title", "a=b c"}, {"--in", "data.zmf", "--title=a=b c"}},
        EqualsCase{"terminalAndOut",
                   {"--in", "data.zmf", "--terminal", "pngcairo", "--out", "k.png"},
                   {"--in=data.zmf", "--terminal=pngcairo", "--out=k.png"}},
        EqualsCase{"gpAndColor",
                   {"--in", "data.zmf", "--gp", "set grid;set key left", "--color", "red;blue"},
                   {"--in=data.zmf", "--gp=set grid;set key left", "--color=red;blue"}},
        EqualsCase{"overlay", {"--in", "data.zmf", "--overlay", "b.zmf"}, {"--in", "data.zmf", "--overlay=b.zmf"}},
        EqualsCase{"refusedValue", {"--in", "data.zmf", "--title", "a--b"}, {"--in", "data.zmf", "--title=a--b"}},
        EqualsCase{"emptyIn", {"--in", ""}, {"--in="}}),
    [](const testing::TestParamInfo<EqualsCase>& info) { return std::string(info.param.name); });

TEST(KurvixInvocation, ExportTakesItsFileAfterEquals) {
    KurvixRun kurvix;
    const ProcessResult result = kurvix.plot(twoCurves, {"--export=m.csv", "--decimal-comma"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(kurvix.scratch().file("m.csv")).rfind("Kurve;", 0), 0u);
}

// Without --in: a file named in an option's place is offered as the likely --in; a value of
// another option or a word that is no file gets no hint.
TEST(KurvixInvocation, MissingInSuggestsAFileNamedWithoutIt) {
    const std::string first = "Kurvix: Bitte geben Sie den Pfad zur Datendatei an.\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"data.zmf"}, first + "Kurvix: meinten Sie --in data.zmf?\n"},
        {{"--terminal", "dumb", "data.zmf"}, first + "Kurvix: meinten Sie --in data.zmf?\n"},
        {{"nicht-da.zmf", "data.zmf"}, first + "Kurvix: meinten Sie --in data.zmf?\n"},
        {{"--title", "data.zmf"}, first},
        {{"nicht-da.zmf"}, first},
        {{"tmp"}, first},  // a folder
    };
    for (const auto& [args, err] : cases) {
        KurvixRun kurvix;
        writeFile(kurvix.scratch().file("data.zmf"), twoCurves);
        const ProcessResult result = kurvix.run(args);
        EXPECT_EQ(result.status, 1) << args[0];
        EXPECT_EQ(result.err, err) << args[0];
    }
}

// The file named after --in that is not there is named with the reason. (A file that cannot
// be read is named so already: the lifetime tests try it as another user.)
TEST(KurvixInvocation, MissingInFileIsNamed) {
    KurvixRun kurvix;
    const ProcessResult missing = kurvix.run({"--in=daten/fehlt.zmf"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "Kurvix: zu lesende Datei nicht gefunden\nKurvix: daten/fehlt.zmf: No such file or directory\n");
}

// kurvix with a pseudo-terminal as its standard input, output and error, as in a shell.
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& argv, const ProcessOptions& options) {
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) {
                ::dup2(slave, fd);
            }
            execChild(argv, options);
        }
        ::close(slave);
    }
    ~TerminalRun() {
        if (pid > 0 && !ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (master >= 0) {
            ::close(master);
        }
    }

    // Reads what the terminal shows, for up to timeoutMs; true once the process has ended.
    bool endsWithin(int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            drain(50);
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                ended = true;
                status = shellStatus(raw);
                drain(0);
                return true;
            }
        }
        return false;
    }
    void type(const std::string& text) {
        ssize_t ignored = ::write(master, text.data(), text.size());
        (void)ignored;
    }
    const std::string& shown() const { return screen; }
    int exitStatus() const { return status; }

private:
    void drain(int waitMs) {
        pollfd entry{master, POLLIN, 0};
        char buffer[4096];
        while (::poll(&entry, 1, waitMs) > 0) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) {
                return;
            }
            screen.append(buffer, static_cast<size_t>(got));
            waitMs = 0;
        }
    }

    int master = -1;
    pid_t pid = -1;
    bool ended = false;
    int status = -1;
    std::string screen;
};

// On a terminal kurvix waits for a key after the plot; with --no-wait it ends at once.
TEST(KurvixInvocation, NoWaitEndsWithoutAKeyOnATerminal) {
    KurvixRun kurvix;
    writeFile(kurvix.scratch().file("data.zmf"), twoCurves);
    const ProcessOptions options = kurvix.withEnvironment({});

    TerminalRun waiting(KurvixRun::commandLine({"--in", "data.zmf", "--terminal", "dumb"}), options);
    EXPECT_FALSE(waiting.endsWithin(1500)) << "kurvix did not wait on a terminal:\n" << waiting.shown();
    EXPECT_NE(waiting.shown().find("weiter mit 'e'"), std::string::npos) << waiting.shown();
    waiting.type("e\n");
    ASSERT_TRUE(waiting.endsWithin(10000));
    EXPECT_EQ(waiting.exitStatus(), 0);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--in", "data.zmf", "--terminal", "dumb", "--no-wait"},
          {"--no-wait", "--in=data.zmf", "--terminal=pngcairo", "--out=k.png"}}) {
        TerminalRun direct(KurvixRun::commandLine(args), options);
        ASSERT_TRUE(direct.endsWithin(10000)) << "kurvix still waits with --no-wait:\n" << direct.shown();
        EXPECT_EQ(direct.exitStatus(), 0) << direct.shown();
        EXPECT_EQ(direct.shown().find("weiter mit"), std::string::npos) << direct.shown();
        EXPECT_EQ(direct.shown().find("unbekannte Option"), std::string::npos) << direct.shown();
        EXPECT_NE(kurvix.received().find("plot \""), std::string::npos);
        EXPECT_TRUE(dirEntries(kurvix.tmpDir()).empty()) << "the run's folder was left behind";
    }
}

}  // namespace
