// veltra-sim as its own process, spoken to through the real serial link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "live_process.h"
#include "process.h"
#include "sim_process.h"
#include "small_tmpfs.h"
#include "temp_dir.h"
#include "unique_fd.h"
#include "usart.h"
#include "wire.h"

namespace {

// Sends the request bytes and collects the reply: count bytes, or fewer when the line goes quiet.
std::string exchange(USART& usart, const std::string& request, size_t count) {
    // Writes the whole request before anything is read, so the length of a reply never affects
    // what is sent.
    for (char c : request) {
        usart.writeByte(static_cast<uint8_t>(c));
    }
    std::string reply;
    // A quiet line or a hang-up ends the collecting by exception, and the bytes already in reply
    // are kept. The caller then sees a short string in its comparison instead of an exception.
    try {
        while (reply.size() < count) {
            reply.push_back(static_cast<char>(usart.readByte()));
        }
        // Looks for one byte beyond count, so a reply that is too long fails the comparison just
        // as a short one does. With count 0 the loop above is skipped and this read alone checks
        // that nothing was answered.
        uint8_t extra = 0;
        if (usart.read_timeout(&extra, 0, 1, 50000) == 1) {
            reply.push_back(static_cast<char>(extra));
        }
    } catch (const TimeoutException&) {
    } catch (const USARTException&) {
        // the line was hung up
    }
    return reply;
}

// Baud rate and timeout are set before the device is opened. The calls here all keep the default
// timeout, which also decides how long exchange() waits before it takes the line for quiet.
USART connect(const SimProcess& sim, uint8_t timeout = 10) {
    USART usart;
    usart.setBaudrate(115200);
    usart.setTimeout(timeout);
    usart.openDevice(sim.device());
    return usart;
}

// reply is the expected answer, and its size is also the count handed to exchange(). A reply of
// size 0 therefore means that the request must stay unanswered.
struct Exchange {
    std::string request;
    std::string reply;
};

// The exchanges run in order on one sim and one connection, so an output set by one is still set
// for the next. name becomes part of the test's name, so it has to be unique and made of letters
// and digits.
struct SimCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<Exchange> exchanges;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failed case instead
// of a dump of the object's bytes.
void PrintTo(const SimCase& c, std::ostream* os) {
    *os << c.name;
}

class SimCases : public testing::TestWithParam<SimCase> {};

// Every case gets a sim of its own, so options that count requests start from the first one.
// Requests must not be empty because the message reads their first byte; where char is signed,
// code 200 is printed as -56.
TEST_P(SimCases, AnswerAsTheFirmware) {
    SimProcess sim(GetParam().args);
    USART usart = connect(sim);
    for (const Exchange& e : GetParam().exchanges) {
        EXPECT_EQ(exchange(usart, e.request, e.reply.size()), e.reply) << "request " << int(e.request[0]);
    }
    usart.closeDevice();
}

// The number of strings, then each string behind its length: 5 for "1.4.2", 8 for the time, 13 for
// the name. The closing status byte is left out so that a case can append its own, 0xFF or 7.
const std::string boardInfo = bytes({3, 5}) + "1.4.2" + bytes({8}) + "14:32:07" + bytes({13}) + "Veltra Rev. C";

// The expected numbers follow from the requests. Request 3 triples its word: 21844 gives 65532. A
// sequence from 10 with step 0xFFFF, which is -1, and count 3 sends the pairs 10, 9 and 8, with
// the drain equal to the supply while the gate is 0. In dacAndAdcErrors code 500 becomes 1.02 *
// 500 - 4 = 506 and reads back as 0.98 * 506 + 3 = 498.88, so 499. In loopbackReadsTheGate 300
// becomes 305.6, less 1.5 is 304.1, so 304, and the 777 given for that input is not used.
INSTANTIATE_TEST_SUITE_P(
    Sim, SimCases,
    testing::Values(
        SimCase{"echo", {}, {{bytes({1, 0x42}), bytes({0xFF, 0x42})}, {bytes({1, 0}), bytes({0xFF, 0})}}},
        SimCase{"boardInfo", {}, {{bytes({2}), boardInfo + bytes({0xFF})}}},
        SimCase{"wordTest", {}, {{bytes({3}) + word(21844), word(65532)}, {bytes({3}) + word(0x10), word(0x30)}}},
        SimCase{"discardHasNoReply", {}, {{bytes({0}), ""}, {bytes({0}), ""}, {bytes({1, 9}), bytes({0xFF, 9})}}},
        SimCase{"unknownCodeHasNoReply",
                {},
                {{bytes({14}), ""}, {bytes({200}), ""}, {bytes({1, 1}), bytes({0xFF, 1})}}},
        SimCase{"writes",
                {},
                {{bytes({4}), bytes({0xFF})},
                 {bytes({5, 0x0F}), bytes({0xFF})},
                 {bytes({6, 0xF0}), bytes({0xFF})},
                 {bytes({10}) + word(512), bytes({0xFF})},
                 {bytes({11}) + word(600), bytes({0xFF})}}},
        SimCase{"inputs",
                {"--din0", "17", "--din1", "200", "--dip", "5", "--adc", "3=777"},
                {{bytes({7}), bytes({17})},
                 {bytes({8}), bytes({200})},
                 {bytes({9}), bytes({5})},
                 {bytes({12, 3}), word(777)}}},
        SimCase{"analogReadFollowsOutputs",
                {},
                {{bytes({10}) + word(512), bytes({0xFF})},
                 {bytes({12, 0}), word(512)},
                 {bytes({11}) + word(0), bytes({0xFF})},
                 {bytes({12, 1}), word(512)}}},
        SimCase{"sequenceWithGateOff",
                {},
                {{bytes({11}) + word(0), bytes({0xFF})},
                 {bytes({13, 0, 1}) + word(10) + word(0xFFFF) + word(3),
                  word(10) + word(10) + word(9) + word(9) + word(8) + word(8) + bytes({0xFF})},
                 {bytes({13, 0, 1}) + word(0) + word(1) + word(0), bytes({0xFF})}}},
        SimCase{"badEcho",
                {"--bad-echo", "1"},
                {{bytes({1, 0x42}), bytes({0xFF, 0x42 ^ 0x55})}, {bytes({1, 0x42}), bytes({0xFF, 0x42})}}},
        SimCase{"badWord", {"--bad-word", "1"}, {{bytes({3}) + word(2), word(7)}, {bytes({3}) + word(2), word(6)}}},
        SimCase{"silentFrom",
                {"--silent-from", "2"},
                {{bytes({1, 1}), bytes({0xFF, 1})}, {bytes({1, 2}), ""}, {bytes({4}), ""}}},
        SimCase{"silentFor",
                {"--silent-from", "1", "--silent-count", "2"},
                {{bytes({1, 1}), ""}, {bytes({4}), ""}, {bytes({1, 3}), bytes({0xFF, 3})}}},
        SimCase{"delay", {"--delay", "200"}, {{bytes({1, 5}), bytes({0xFF, 5})}}},
        SimCase{"badSample",
                {"--bad-sample", "1"},
                {{bytes({11}) + word(0), bytes({0xFF})},
                 {bytes({13, 0, 1}) + word(5) + word(1) + word(2),
                  word(5) + word(5) + word(1024) + word(6) + bytes({0xFF})}}},
        SimCase{"sequenceStatus",
                {"--sequence-status", "3"},
                {{bytes({11}) + word(0), bytes({0xFF})},
                 {bytes({13, 2, 3}) + word(0) + word(1) + word(1), word(0) + word(0) + bytes({3})}}},
        SimCase{"infoStatus", {"--info-status", "7"}, {{bytes({2}), boardInfo + bytes({7})}}},
        SimCase{"fewerInfoStrings", {"--info-strings", "1"}, {{bytes({2}), bytes({1, 5}) + "1.4.2" + bytes({0xFF})}}},
        SimCase{"hangUp", {"--hangup-after", "3"}, {{bytes({1, 5}), bytes({0xFF, 5})}, {bytes({1, 6}), bytes({0xFF})}}},
        SimCase{
            "staleBytes",
            {"--stale-after", "2", "--stale-count", "2"},
            {{bytes({4}), bytes({0xFF})}, {bytes({1, 8}), bytes({0xFF, 8, 0xEE, 0xEE})}, {bytes({4}), bytes({0xFF})}}},
        SimCase{"refusedWriteKeepsTheOutput",
                {"--refuse-request", "2"},
                {{bytes({10}) + word(512), bytes({0xFF})},
                 {bytes({10}) + word(100), bytes({0x00})},
                 {bytes({12, 0}), word(512)},
                 {bytes({10}) + word(100), bytes({0xFF})},
                 {bytes({12, 0}), word(100)}}},
        // A real board's errors: (gain * code + offset) * vref / 1023 V out, gain * V * 1023 / vref + offset in.
        SimCase{"dacAndAdcErrors",
                {"--vref", "4.8", "--dac-gain", "0=1.02", "--dac-offset", "0=-4", "--adc-gain", "0=0.98",
                 "--adc-offset", "0=3"},
                {{bytes({10}) + word(500), bytes({0xFF})}, {bytes({12, 0}), word(499)}}},
        SimCase{"loopbackReadsTheGate",
                {"--loopback", "1=2", "--dac-gain", "1=1.01", "--dac-offset", "1=2.6", "--adc-offset", "2=-1.5",
                 "--adc", "2=777"},
                {{bytes({11}) + word(300), bytes({0xFF})}, {bytes({12, 2}), word(304)}}},
        SimCase{"errorsClampAtTheRails",
                {"--dac-gain", "0=1.1", "--adc-offset", "1=-5", "--dac-offset", "1=-20"},
                {{bytes({10}) + word(1000), bytes({0xFF})},
                 {bytes({12, 0}), word(1023)},
                 {bytes({11}) + word(10), bytes({0xFF})},
                 {bytes({10}) + word(3), bytes({0xFF})},
                 {bytes({12, 1}), word(0)}}},
        SimCase{
            "refusesOnlyAWriteRequest",
            {"--refuse-request", "2"},
            {{bytes({1, 5}), bytes({0xFF, 5})}, {bytes({4}), bytes({0xFF})}, {bytes({11}) + word(3), bytes({0xFF})}}},
        SimCase{"refusalReply", {"--refuse-request", "1", "--refuse-reply", "127"}, {{bytes({6, 1}), bytes({0x7F})}}}),
    [](const testing::TestParamInfo<SimCase>& info) { return std::string(info.param.name); });

// Sweeps the supply over its full range with the gate at 600 and checks the shape of the curve
// rather than exact drain values; TransistorSeesTheBoardsRealVolts does the exact comparison.
TEST(Sim, SequenceSweepsOutputZeroAndDrawsTheTransistor) {
    SimProcess sim;
    USART usart = connect(sim);
    EXPECT_EQ(exchange(usart, bytes({11}) + word(600), 1), bytes({0xFF}));
    // Start 0, step 1, 1024 steps: two words for each step and one status byte make 1024 * 4 + 1 =
    // 4097 bytes.
    const std::string reply = exchange(usart, bytes({13, 0, 1}) + word(0) + word(1) + word(1024), 4097);
    ASSERT_EQ(reply.size(), 4097u);
    unsigned previousDrain = 0;
    for (unsigned i = 0; i < 1024; ++i) {
        // Words arrive low byte first. The casts to uint8_t matter because a plain char may be
        // signed: a byte such as 0xFF would otherwise widen to a negative number and set all the
        // upper bits.
        const unsigned supply = uint8_t(reply[4 * i]) | uint8_t(reply[4 * i + 1]) << 8;
        const unsigned drain = uint8_t(reply[4 * i + 2]) | uint8_t(reply[4 * i + 3]) << 8;
        EXPECT_EQ(supply, i);
        EXPECT_LE(drain, supply);
        // The drain may fall by one code from step to step, but no more. The 1 is added on the
        // left because the values are unsigned, and previousDrain - 1 would wrap at 0.
        EXPECT_GE(drain + 1, previousDrain) << i;
        previousDrain = drain;
    }
    // After the loop previousDrain holds the reading for the last step, where the supply code is
    // 1023.
    EXPECT_LT(previousDrain, 400u) << "a conducting transistor pulls the drain down";
    EXPECT_EQ(reply.back(), '\xFF');
}

TEST(Sim, LogsEveryRequestWithItsArguments) {
    // Declared before the sim, so it is destroyed after it: the folder is still there while the
    // sim ends and writes its log.
    TempDir dir;
    SimProcess sim({"--log", dir.file("log")});
    USART usart = connect(sim);
    exchange(usart, bytes({1, 7}), 2);
    // Request 0 has no reply, but it still takes a number in the log.
    exchange(usart, bytes({0}), 0);
    exchange(usart, bytes({11}) + word(0), 1);
    // Two steps give two pairs of words and the status byte, 2 * 4 + 1 = 9 bytes. The log shows
    // the step 0xFFFF as -1 and the readings after the colon.
    exchange(usart, bytes({13, 0, 1}) + word(4) + word(0xFFFF) + word(2), 9);
    exchange(usart, bytes({5, 0x21}), 1);
    exchange(usart, bytes({4}), 1);
    // The log is complete only once the sim has ended, so it has to be stopped before the file is
    // read.
    sim.stop();
    const std::vector<std::string> lines = logLines(dir.file("log"));
    // The closing state line gathers what the requests left behind: digital 33 is the 0x21 of
    // request 5, analog 3 is the last step of the sequence (4, then 3), and self-test 1 comes from
    // request 4.
    const std::vector<std::string> expected = {"1: 1 7",
                                               "2: 0",
                                               "3: 11 0",
                                               "4: 13 0 1 4 -1 2 : 4,4 3,3",
                                               "5: 5 33",
                                               "6: 4",
                                               "state: digital 33 0, analog 3 0, self-test 1"};
    EXPECT_EQ(lines, expected);
}

TEST(Sim, LinkAndCleanStopOnSignals) {
    // Either signal must lead to the same orderly end, with status 0 and the link removed.
    for (int signal : {SIGINT, SIGTERM}) {
        TempDir dir;
        const std::string link = dir.file("veltra");
        SimProcess sim({"--link", link});
        // readlink() writes no terminating zero. The zeroed buffer and the size less one make sure
        // that there is one.
        char target[256] = {};
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), sim.device());
        USART usart = connect(sim);
        EXPECT_EQ(exchange(usart, bytes({1, 3}), 2), bytes({0xFF, 3}));
        usart.closeDevice();
        // Closing the device on the host's side must not end the sim; only the signal does.
        EXPECT_TRUE(sim.running());
        EXPECT_EQ(sim.stop(signal), 0);
        EXPECT_FALSE(fileExists(link));
    }
}

TEST(Sim, SurvivesCloseAndReopen) {
    SimProcess sim;
    for (int round = 0; round < 3; ++round) {
        USART usart = connect(sim);
        // Echoing the round number tells the replies apart, so a byte left over from an earlier
        // round cannot pass for the current answer.
        EXPECT_EQ(exchange(usart, bytes({1, round}), 2), bytes({0xFF, round}));
        usart.closeDevice();
    }
}

TEST(Sim, StopsWhileItsReplyIsNotRead) {
    for (const char* pace : {"", "--pace"}) {
        // Without a pace the argument list stays empty, since an empty string in it would reach
        // the sim as an argument of its own.
        SimProcess sim(std::string(pace).empty() ? std::vector<std::string>{} : std::vector<std::string>{pace});
        USART usart = connect(sim);
        // 65535 steps ask for 65535 * 4 + 1 = 262141 bytes, and none of them is read. The pause
        // after the request gives the sim time to get stuck in the middle of sending before the
        // device is closed and the stop is asked for.
        for (char c : bytes({13, 0, 1}) + word(0) + word(1) + word(65535)) {
            usart.writeByte(static_cast<uint8_t>(c));
        }
        ::usleep(200000);
        usart.closeDevice();
        EXPECT_EQ(sim.stop(), 0) << pace;
    }
}

// --link replaces a symbolic link that is there, and nothing else: a file or a folder at the
// path gives a message and status 1 and stays as it was.
TEST(Sim, LinkReplacesOnlyASymbolicLink) {
    TempDir dir;
    // The target does not exist, so the link is recognised by what it is itself and not by what it
    // points to.
    ASSERT_EQ(::symlink("/nonexistent", dir.file("old-link").c_str()), 0);
    {
        // The block ends this sim before the next part of the test starts.
        SimProcess sim({"--link", dir.file("old-link")});
        char target[256] = {};
        ASSERT_GT(::readlink(dir.file("old-link").c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), sim.device());
    }
    writeFile(dir.file("data"), "measured");
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    for (const char* name : {"data", "folder"}) {
        ProcessResult result = runProcess({BIN_DIR "/veltra-sim", "--link", dir.file(name)});
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_EQ(result.err,
                  "veltra-sim: Link " + dir.file(name) +
                      " nicht angelegt: dort liegt schon etwas anderes als ein symbolischer Link; es bleibt "
                      "unangetastet. Einen anderen Pfad für --link wählen.\n")
            << name;
    }
    EXPECT_EQ(readFile(dir.file("data")), "measured");
    // lstat() does not follow links, so a folder that had been swapped for a link to a folder
    // would show here.
    struct stat info {};
    ASSERT_EQ(::lstat(dir.file("folder").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// Gives an empty string when the path is missing or is no symbolic link, so a comparison with a
// device path simply fails. The zeroed buffer supplies the terminator; targets beyond 255
// characters would be cut off.
std::string linkTarget(const std::string& link) {
    char target[256] = {};
    return ::readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// Two sims on one --link: the second is refused while the first runs, however the path is
// spelled, and leaves the first's link alone; the link of a sim that was killed is taken over.
TEST(Sim, LinkOfARunningSimIsRefusedAndADeadOnesTakenOver) {
    TempDir dir;
    const std::string link = dir.file("veltra");
    SimProcess first({"--link", link});
    ASSERT_EQ(linkTarget(link), first.device());
    // The second spelling names the same place with "/./" in it, so comparing the paths as text
    // would not be enough to notice the running sim.
    for (const std::string& spelling : {link, dir.path() + "/./veltra"}) {
        const ProcessResult second = runProcess({BIN_DIR "/veltra-sim", "--link", spelling});
        EXPECT_EQ(second.status, 1) << spelling;
        EXPECT_EQ(second.out, "") << "no second line was announced";
        EXPECT_EQ(second.err, "veltra-sim: Link " + spelling +
                                  " nicht angelegt: ein anderes veltra-sim läuft schon mit diesem Link und hält ihn. "
                                  "Jenes zuerst beenden oder einen anderen Pfad für --link wählen.\n");
        // Checked after each refusal: the link must still lead to the first sim's device.
        EXPECT_EQ(linkTarget(link), first.device());
    }
    EXPECT_TRUE(first.running());
    // SIGKILL cannot be caught, so the sim has no chance to clean up. The status follows the
    // shell's way of reporting a signal, 128 + 9 = 137.
    EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
    ASSERT_EQ(linkTarget(link), first.device()) << "a killed sim cannot remove its link";
    // The leftover link points to a device that no running sim serves, so it must not count as
    // held.
    SimProcess next({"--link", link});
    EXPECT_EQ(linkTarget(link), next.device());
    EXPECT_EQ(next.stop(), 0);
    EXPECT_FALSE(fileExists(link));
}

// While another process keeps putting a regular file where a symbolic link was, --link must
// never remove that file: it replaces only what it has seen to be a link. The file's inode
// keeps a second name, so a removal of the name it races in under shows in its link count.
TEST(Sim, LinkNeverRemovesAFileThatRacesIn) {
    TempDir dir;
    const std::string link = dir.file("veltra");
    const std::string file = dir.file("data");
    const std::string keep = dir.file("data-keep");
    const std::string spare = dir.file("spare-link");
    writeFile(file, "measured");
    // A hard link: both names lead to one inode with a link count of 2. Renames by the racer leave
    // that count alone, whereas removing or overwriting the file's other name drops it to 1.
    ASSERT_EQ(::link(file.c_str(), keep.c_str()), 0);
    // The child loops until it is killed and so never returns into the test framework.
    const pid_t racer = ::fork();
    if (racer == 0) {
        // The path is a link, then the file, then empty, over and over.
        while (true) {
            ::symlink("/nonexistent", spare.c_str());
            ::rename(spare.c_str(), link.c_str());
            ::rename(file.c_str(), link.c_str());
            ::rename(link.c_str(), file.c_str());
        }
    }
    // The window between looking at the path and replacing it is short, hence the many runs. Only
    // EXPECT is used in the loop, as a failing ASSERT would return from the test with the racer
    // still running.
    for (int run = 0; run < 300; ++run) {
        LiveProcess sim({BIN_DIR "/veltra-sim", "--link", link}, {});
        // The result is not looked at, because a sim that met the regular file ends with a message
        // and announces nothing.
        sim.waitForOutput("\n", 2000);
        sim.signal(SIGTERM);
        const ProcessResult result = sim.finish(5000);
        // Both ends are right, depending on what lay at the path at that moment: 0 for a sim that
        // got its link, 1 for one that was refused.
        EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status << " " << result.err;
    }
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
    struct stat info {};
    // Asks through the second name, because the racer may have been killed while the file was
    // called either data or veltra.
    ASSERT_EQ(::stat(keep.c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 2u) << "the raced-in file lost its name";
}

// Without a pseudo-terminal to be had, in a mount namespace of its own, veltra-sim names the
// reason and ends with 1: all of them taken (a devpts with room for one, held open), or a
// /dev/ptmx that is none.
TEST(Sim, NoPseudoTerminalIsAMessage) {
    // A trial run with /bin/true shows whether a mount namespace can be made at all, so that
    // missing rights lead to a skip and not to a failure.
    if (runProcess({"/usr/bin/unshare", "-m", "/bin/true"}).status != 0) {
        GTEST_SKIP() << "needs a mount namespace (root)";
    }
    // setup runs in the shell before the sim, and reason is the end of the message expected. In
    // the first case descriptor 3 holds the only terminal that max=1 allows.
    const struct {
        const char* setup;
        const char* reason;
    } cases[] = {
        {"mount -t devpts -o newinstance,ptmxmode=0666,max=1 devpts /dev/pts && mount --bind /dev/pts/ptmx /dev/ptmx "
         "&& exec 3<>/dev/ptmx",
         "No space left on device. Alle Pseudo-Terminals sind belegt (/proc/sys/kernel/pty/max)."},
        {"mount --bind /dev/null /dev/ptmx", "Invalid argument"},
    };
    for (const auto& c : cases) {
        // The argument after the script becomes $0, which spares quoting the path inside the
        // script. exec keeps the shell's descriptors, so descriptor 3 stays open in the sim, and
        // the mounts are gone with the namespace.
        const ProcessResult result = runProcess({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                                 std::string(c.setup) + " && exec \"$0\"", BIN_DIR "/veltra-sim"});
        EXPECT_EQ(result.status, 1) << c.setup;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  std::string("veltra-sim: Pseudo-Terminal konnte nicht angelegt werden: ") + c.reason + "\n");
    }
}

// folderMode is set on the shared folder exactly as given. The two flags say whether the folder
// and the link belong to uid 65534 or to the user running the test, and refused is the outcome
// expected.
struct LogLinkCase {
    const char* name;
    mode_t folderMode;
    bool folderOfNobody;
    bool linkOfNobody;
    bool refused;
};

void PrintTo(const LogLinkCase& c, std::ostream* os) {
    *os << c.name;
}

class LogLink : public testing::TestWithParam<LogLinkCase> {};

// --log follows a symbolic link as the kernel's protected_symlinks would: not one that another
// user (nobody, who makes it in a child of its own) put into a sticky folder that everyone may
// write to, unless that user owns the folder.
TEST_P(LogLink, FollowsOnlyWhatTheKernelWould) {
    const LogLinkCase& c = GetParam();
    TempDir dir;
    // The search bit for others lets uid 65534 pass through the temporary folder to the shared
    // one, without being able to list it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    const std::string folder = dir.file("shared");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // mkdir() cuts its mode by the umask, so the mode the case is about is set by a separate
    // chmod().
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    if (c.folderOfNobody) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0) << "needs root";
    }
    const std::string victim = dir.file("victim");
    writeFile(victim, "keep");
    const std::string log = folder + "/sim.log";
    // The link is made in a child because giving up root cannot be undone: the test itself still
    // needs its rights afterwards. Status 2 means that the change of user failed, 3 that symlink()
    // did.
    const ChildResult made = inChild({}, [&] {
        // The group goes first, since after setuid() the process no longer has the right to change
        // it.
        if (c.linkOfNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            return 2;
        }
        return ::symlink(victim.c_str(), log.c_str()) == 0 ? 0 : 3;
    });
    ASSERT_EQ(made.status, 0) << "needs root to become nobody";
    if (c.refused) {
        const ProcessResult result = runProcess({BIN_DIR "/veltra-sim", "--log", log});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "veltra-sim: Protokoll " + log +
                      " nicht geöffnet: ein symbolischer Link eines anderen Benutzers (uid 65534) in einem "
                      "Ordner, in den alle schreiben dürfen; er wird nicht verfolgt. Einen anderen Pfad für "
                      "--log wählen.\n");
        // The file behind the link must keep its content; a log opened too early would have
        // emptied it.
        EXPECT_EQ(readFile(victim), "keep");
    } else {
        SimProcess sim({"--log", log});
        EXPECT_EQ(sim.stop(), 0);
        // rfind() with position 0 tests for a prefix. No request was sent, so the state line is
        // the first in the log, and finding it in victim proves that the link was followed.
        EXPECT_EQ(readFile(victim).rfind("state: ", 0), 0u) << readFile(victim);
    }
}

// Only the first case meets all the conditions for a refusal: a sticky folder open to all, and a
// link whose owner is neither the caller nor the folder's owner. Each of the others takes away one
// of them: the link is the caller's own, the folder belongs to the link's owner, or the sticky bit
// is missing.
INSTANTIATE_TEST_SUITE_P(Sim, LogLink,
                         testing::Values(LogLinkCase{"OtherUsersLinkInStickyFolder", 01777, false, true, true},
                                         LogLinkCase{"OwnLinkInStickyFolder", 01777, false, false, false},
                                         LogLinkCase{"FolderOwnersLink", 01777, true, true, false},
                                         LogLinkCase{"OtherUsersLinkInPlainFolder", 0777, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --log names a log it cannot open, instead of running without one.
TEST(Sim, UnopenableLogIsAMessage) {
    // The folder itself is missing, so the open fails for root too.
    const ProcessResult result = runProcess({BIN_DIR "/veltra-sim", "--log", "/nonexistent/sim.log"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "veltra-sim: Protokoll /nonexistent/sim.log kann nicht geöffnet werden: No such file or "
              "directory\n");
}

// The log is written beside an old one and replaces it only once it is complete: while the
// board serves, the old log is there as it was.
TEST(Sim, LogReplacesTheOldOneAtTheEnd) {
    TempDir dir;
    const std::string log = dir.file("sim.log");
    writeFile(log, "1: an earlier run\n");
    {
        // The block keeps the sim running while the old log is read, and ends it before the new
        // one is checked.
        SimProcess sim({"--log", log});
        USART usart = connect(sim);
        exchange(usart, bytes({1, 7}), 2);
        EXPECT_EQ(readFile(log), "1: an earlier run\n") << "emptied before the new log was complete";
        sim.stop();
    }
    // An echo changes no output, so the state line shows zeros throughout.
    const std::vector<std::string> expected = {"1: 1 7", "state: digital 0 0, analog 0 0, self-test 0"};
    EXPECT_EQ(logLines(log), expected);
    // Nothing but the log may be left in the folder, so a temporary file that was not renamed
    // would show here.
    EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"sim.log"});
}

// The board serves on with a log it cannot write, and says so at its end with status 1: on a
// full device, and on a full disk, where an old log stays as it was and nothing new is left.
TEST(Sim, LogThatCannotBeWrittenIsAFailureAtTheEnd) {
    TempDir dir;
    // Mounting needs rights the test may not have. available() then decides whether the full-disk
    // part is run.
    SmallTmpfs disk(dir.file("disk"), "64k");
    const std::string oldLog = dir.file("disk/sim.log");
    if (disk.available()) {
        // The old log has to be written before fill(), as there is no room for it afterwards.
        writeFile(oldLog, "1: an earlier run\n");
        disk.fill();
    }
    struct LogCase {
        std::string path;
        std::string message;
    };
    std::vector<LogCase> cases = {
        {"/dev/full", "veltra-sim: Protokoll /dev/full kann nicht geschrieben werden: No space left on device\n"}};
    if (disk.available()) {
        cases.push_back({oldLog, "veltra-sim: Protokoll " + oldLog +
                                     " kann nicht geschrieben werden: No space left on device; ein früheres "
                                     "Protokoll dort bleibt, wie es war.\n"});
    }
    for (const LogCase& c : cases) {
        LiveProcess sim({BIN_DIR "/veltra-sim", "--log", c.path}, {});
        // The announced line shows that the sim is serving although its log cannot be written.
        // Sending the signal earlier could hit it while it is still starting.
        ASSERT_TRUE(sim.waitForOutput("\n", 10000)) << c.path;
        sim.signal(SIGTERM);
        const ProcessResult result = sim.finish(10000);
        EXPECT_EQ(result.status, 1) << c.path;
        EXPECT_EQ(result.err, c.message);
    }
    // Comes only after the loop, so /dev/full has been tried in any case, and it leaves the test
    // before the checks on a disk that was not mounted.
    if (!disk.available()) {
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root); only /dev/full was tried";
    }
    EXPECT_EQ(readFile(oldLog), "1: an earlier run\n");
    // A third name here would be an unfinished new log left behind on the full disk.
    const std::vector<std::string> left = {"filler", "sim.log"};
    EXPECT_EQ(dirEntries(dir.file("disk")), left);
}

// Pieces of a reply as the host reads them, each read as soon as something waits.
std::vector<size_t> replyPieces(int fd, size_t total) {
    std::vector<size_t> pieces;
    size_t received = 0;
    while (received < total) {
        pollfd entry{fd, POLLIN, 0};
        // Two seconds without data, or an error, end the collecting, and the caller then sees too
        // few pieces in its comparison.
        if (::poll(&entry, 1, 2000) <= 0) {
            break;
        }
        // Far larger than the packets expected, so the size of a piece is set by what was
        // delivered and not by the buffer.
        char buffer[8192];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        pieces.push_back(static_cast<size_t>(n));
        received += static_cast<size_t>(n);
    }
    return pieces;
}

// The adapter model hands a reply over in packets of 62 bytes and the rest once the line has
// been quiet for its latency.
TEST(Sim, AdapterModelDeliversPackets) {
    SimProcess sim({"--adapter-latency", "200"});
    USART usart = connect(sim);
    EXPECT_EQ(exchange(usart, bytes({11}) + word(0), 1), bytes({0xFF}));
    // The connection is closed and the device opened again as a bare descriptor, so that the test
    // sees the size of each read() itself, which the bytewise reading in exchange() would hide.
    usart.closeDevice();
    const int fd = ::open(sim.device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // 20 pairs and the status byte: 81 bytes.
    const std::string request = bytes({13, 0, 1}) + word(0) + word(1) + word(20);
    ASSERT_EQ(::write(fd, request.data(), request.size()), ssize_t(request.size()));
    // The first 62 bytes fill a packet; the remaining 81 - 62 = 19 do not, and come once the
    // latency has passed.
    EXPECT_EQ(replyPieces(fd, 81), (std::vector<size_t>{62, 19}));
    ::close(fd);
}

// A driver that ends without lifting the exclusive mode does not lock the next program out:
// the line lifts it when the device is closed, as a real adapter's last close does.
TEST(Sim, ExclusiveModeEndsWithTheProgram) {
    // Linux lets a privileged process open a terminal in spite of its exclusive mode, so a test as
    // root would prove nothing. Root is needed to become a user whom the mode does lock out.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user";
    }
    SimProcess sim;
    // Lets the other user open the device at all; without it the file's permissions would refuse
    // the open and not the exclusive mode.
    ASSERT_EQ(::chmod(sim.device().c_str(), 0666), 0);
    // Opens the device in a child as uid 65534 and returns its exit status: 0 for opened, 1 for
    // never opened, 3 when the user could not be changed, and -1 when the child did not exit
    // normally.
    auto asOtherUser = [&](bool leaveOpen) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(3);
            }
            // Up to 100 tries with 10 ms between them, about a second, because the sim lifts the
            // mode only after it has noticed the close.
            for (int attempt = 0; attempt < 100; ++attempt) {
                try {
                    // On the heap, so that the child chooses whether the destructor runs. With
                    // leaveOpen it is skipped, and _exit() closes the descriptor without any
                    // clean-up by the driver.
                    USART* usart = new USART;
                    usart->setBaudrate(115200);
                    usart->openDevice(sim.device());
                    if (!leaveOpen) {
                        delete usart;
                    }
                    ::_exit(0);
                } catch (const USARTException&) {
                    ::usleep(10000);
                }
            }
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The order matters: the first program leaves the mode behind, and the second shows whether it
    // was lifted.
    EXPECT_EQ(asOtherUser(true), 0);
    EXPECT_EQ(asOtherUser(false), 0) << "the device stayed exclusive";
}

TEST(Sim, RefusesUnknownOptions) {
    // Stays null when the constructor throws as expected. If it does not, the pointer lets delete
    // destroy the sim that was started by mistake.
    SimProcess* started = nullptr;
    EXPECT_THROW(started = new SimProcess({"--bogus"}), std::runtime_error);
    delete started;
}

TEST(Sim, RefusesBoardErrorsOutOfRange) {
    // Each pair breaks one rule: a reference of 0, an output number 2, a gain of 3, an input
    // number 8, a number that is not whole, or a value without its channel. The message below
    // reads two elements, so each row needs both.
    const std::vector<std::vector<std::string>> badArguments = {
        {"--vref", "0"},         {"--dac-gain", "2=1"}, {"--dac-gain", "0=3"}, {"--adc-offset", "8=1"},
        {"--adc-gain", "0.5=1"}, {"--loopback", "1=8"}, {"--loopback", "2=3"}, {"--dac-offset", "1"},
    };
    for (const auto& arguments : badArguments) {
        SimProcess* started = nullptr;
        EXPECT_THROW(started = new SimProcess(arguments), std::runtime_error) << arguments[0] << " " << arguments[1];
        delete started;
    }
}

// The drain voltage of the default transistor, solved here by bisection of supply - 100 Ohm * Id = Vds.
double expectedDrainVolts(double supply, double gate) {
    // These have to match the sim's own defaults, as the test below passes no options for the
    // transistor.
    const double vth = 1.9, k = 0.08, lambda = 0.05, rDrain = 100;
    auto current = [&](double vds) {
        // The gate voltage above the threshold. At or below 0 no current flows, and the drain sits
        // at the supply.
        const double vov = gate - vth;
        if (vov <= 0) {
            return 0.0;
        }
        // Below vds = vov the current still rises along a parabola; from there on it is flat apart
        // from the lambda factor. Both forms give k / 2 * vov * vov at the border, so the curve
        // has no jump.
        const double body = vds < vov ? k * (vov * vds - vds * vds / 2) : k / 2 * vov * vov;
        return body * (1 + lambda * vds);
    };
    // The supply less the resistor's drop falls as vds rises, so it meets vds at exactly one point
    // between 0 and the supply. Each round halves the interval, and 100 rounds go well past the
    // precision of a double.
    double low = 0, high = supply;
    for (int i = 0; i < 100; ++i) {
        const double mid = (low + high) / 2;
        (supply - rDrain * current(mid) > mid ? low : high) = mid;
    }
    return (low + high) / 2;
}

TEST(Sim, TransistorSeesTheBoardsRealVolts) {
    // At 4.6 V the gate code 500 gives 2.248 V instead of 2.444 V; the readings are ratiometric.
    const double vref = 4.6;
    SimProcess sim({"--vref", "4.6", "--dac-gain", "1=1.03", "--dac-offset", "1=-6"});
    USART usart = connect(sim);
    EXPECT_EQ(exchange(usart, bytes({11}) + word(500), 1), bytes({0xFF}));
    // Gain and offset act on the code before it is turned into volts: (515 - 6) * 4.6 / 1023 is
    // about 2.289 V, or 0.389 V above the threshold.
    const double gate = (1.03 * 500 - 6) * vref / 1023;
    // Code 100 is about 0.45 V and leaves vds below the overdrive; the other three lie above it,
    // so both branches of the current are used. At 1023 the drain settles near 3.88 V, which reads
    // as 862.
    for (unsigned supplyCode : {100u, 400u, 700u, 1023u}) {
        EXPECT_EQ(exchange(usart, bytes({10}) + word(static_cast<uint16_t>(supplyCode)), 1), bytes({0xFF}));
        const std::string reply = exchange(usart, bytes({12, 1}), 2);
        ASSERT_EQ(reply.size(), 2u);
        const unsigned drain = uint8_t(reply[0]) | uint8_t(reply[1]) << 8;
        // The supply needs no correction, because the options change only output 1. The result is
        // scaled back by the same reference, as the readings are.
        const double expected = expectedDrainVolts(supplyCode * vref / 1023, gate) * 1023 / vref;
        // A reading is a whole code, so correct rounding alone can put it up to 0.5 away from the
        // computed value.
        EXPECT_NEAR(drain, expected, 0.5) << supplyCode;
    }
}

}  // namespace
