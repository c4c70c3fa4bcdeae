// The real driver over a real pseudo-terminal against veltra-sim as its own process.
// The driver is a process-wide singleton, so every case runs in a child of its own.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <sstream>
#include <thread>

#include "child.h"
#include "descriptors.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "veltra.h"
#include "wire.h"

namespace {

// Starts the driver on the board; prints what it throws.
int startAndReport() {
    // The return value becomes the child's exit status, which the tests compare. The brackets
    // around the message mark where the exception text starts and ends, since it may follow
    // directly on the unfinished connection line.
    try {
        Veltra::getInstance();
    } catch (const std::exception& e) {
        std::cout << "[" << e.what() << "]" << std::endl;
        return 1;
    }
    return 0;
}

// The code of each logged request, in order.
std::string requestCodes(const std::vector<std::string>& lines) {
    std::string codes;
    for (const std::string& line : lines) {
        // The closing line with the board's outputs is no request, so it adds no code.
        if (line.rfind("state:", 0) == 0) {
            continue;
        }
        // A log line reads "14: 13 0 1 2 -1 3 : 2,2 ...": a running number, a colon, then the code
        // and its arguments. Cutting after the first colon and reading one integer gives 13. A
        // line without a colon is parsed from its start, because npos + 1 wraps to 0.
        std::istringstream in(line.substr(line.find(':') + 1));
        // Stays -1 when nothing follows the colon, so an empty entry shows up in the joined text
        // instead of vanishing.
        int code = -1;
        in >> code;
        codes += (codes.empty() ? "" : " ") + std::to_string(code);
    }
    return codes;
}

// One start of the driver against a simulator with the given switches, and what must come of it on
// three sides: the printed text, the exit status and the requests that reached the board.
struct StartCase {
    const char* name;
    std::vector<std::string> simArgs;
    std::string tail;  // what follows the adapter and connection lines
    // The return value of startAndReport: 0 once the driver is up, 1 when it threw.
    int status;
    std::string codes;  // requests the board saw
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of StartCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartCases : public testing::TestWithParam<StartCase> {};

TEST_P(StartCases, PrintAndFailAsGiven) {
    TempDir dir;
    std::vector<std::string> args = GetParam().simArgs;
    // The log goes into the case's own temporary directory, so cases running side by side do not
    // mix their requests.
    args.insert(args.end(), {"--log", dir.file("log")});
    SimProcess sim(args);
    // The simulator must be running before the child starts, because its device path is handed
    // over in the child's environment.
    ChildResult result = inChild({{"VELTRA_DEVICE", sim.device()}}, startAndReport);
    EXPECT_EQ(result.out, startHead(sim.device()) + GetParam().tail);
    EXPECT_EQ(result.status, GetParam().status);
    // The log is read after the simulator has stopped, when no more lines can be added to it.
    sim.stop();
    EXPECT_EQ(requestCodes(logLines(dir.file("log"))), GetParam().codes);
}

// Begins with "OK" because the driver leaves the connection line open and completes it once the
// connection test has passed. A failed test puts the bracketed exception there instead.
const std::string firmwareLine = "OK\n[Veltra] AVR Firmware Version: 1.4.2 um 14:32:07 Uhr (Veltra Rev. C)\n";
const std::string testFailed = "[Verbindungstest fehlgeschlagen. Neueste Version im Einsatz?]\n";

// The codes show the retry rule. Code 1 is the echo test and code 3 the word test; a failure of
// either starts again at 1, up to three rounds, so one bad word gives "1 3 1 3 2". Code 2 then
// fetches the board information. A missing reply is not retried, hence the single "1", and neither
// is a bad information status, which comes after the "OK". Missing information strings are no
// error: each is printed as "?".
INSTANTIATE_TEST_SUITE_P(
    Veltra, StartCases,
    testing::Values(
        StartCase{"clean", {}, firmwareLine, 0, "1 3 2"},
        StartCase{"echoFailsTwice", {"--bad-echo", "2"}, firmwareLine, 0, "1 1 1 3 2"},
        StartCase{"wordFailsOnce", {"--bad-word", "1"}, firmwareLine, 0, "1 3 1 3 2"},
        StartCase{"echoFailsThrice", {"--bad-echo", "3"}, testFailed, 1, "1 1 1"},
        StartCase{"wordFailsThrice", {"--bad-word", "3"}, testFailed, 1, "1 3 1 3 1 3"},
        StartCase{"noReply", {"--silent-from", "1"}, "[Verbindung unterbrochen.]\n", 1, "1"},
        StartCase{"infoStatus7", {"--info-status", "7"}, "OK\n[Board Info fehlerhalft: code 7]\n", 1, "1 3 2"},
        StartCase{"oneInfoString",
                  {"--info-strings", "1"},
                  "OK\n[Veltra] AVR Firmware Version: 1.4.2 um ? Uhr (?)\n",
                  0,
                  "1 3 2"},
        StartCase{"noInfoStrings",
                  {"--info-strings", "0"},
                  "OK\n[Veltra] AVR Firmware Version: ? um ? Uhr (?)\n",
                  0,
                  "1 3 2"}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// Covers the path with neither a device in the environment nor an adapter that matches the search
// patterns.
TEST(VeltraStart, NoAdapterFoundWithoutDevice) {
    // With a real adapter plugged in the driver would find it and open it, so the expected message
    // could not appear. The search itself starts no driver and can therefore run in the parent
    // process.
    if (!Veltra::firstDevice({"/dev/ttyUSB*", "/dev/ttyACM*"}).empty()) {
        GTEST_SKIP() << "this machine has a USB serial adapter";
    }
    // The child may inherit VELTRA_DEVICE from the shell that runs the tests. It is removed inside
    // the child, which leaves the parent's environment as it was.
    ChildResult result = inChild({}, [] {
        ::unsetenv("VELTRA_DEVICE");
        return startAndReport();
    });
    EXPECT_EQ(result.out,
              "[Adapter nicht gefunden: weder /dev/ttyUSB* noch /dev/ttyACM* vorhanden. Den Adapter anstecken oder "
              "VELTRA_DEVICE auf das Gerät setzen, für die virtuelle Platine etwa: veltra-sim --link /tmp/veltra & "
              "VELTRA_DEVICE=/tmp/veltra]\n");
    EXPECT_EQ(result.status, 1);
}

// Files to plant and the bare name of the one that must be chosen; an empty name means that
// nothing may be found.
struct DiscoveryCase {
    const char* name;
    std::vector<std::string> files;
    std::string found;
};

// Same purpose as the overload for StartCase: a readable name in failure messages.
void PrintTo(const DiscoveryCase& c, std::ostream* os) {
    *os << c.name;
}

class DiscoveryCases : public testing::TestWithParam<DiscoveryCase> {};

// The first USB adapter in sorted order, else the first ACM one; planted files stand in for
// the device nodes.
TEST_P(DiscoveryCases, FirstDeviceOfTheFirstPatternThatMatches) {
    TempDir dir;
    for (const std::string& name : GetParam().files) {
        // Empty files are enough, since the search goes by path name and opens nothing here.
        writeFile(dir.file(name), "");
    }
    const std::string found = Veltra::firstDevice({dir.file("ttyUSB*"), dir.file("ttyACM*")});
    // The empty name is compared as it is. Passing it through dir.file would turn "nothing found"
    // into a path inside the directory.
    EXPECT_EQ(found, GetParam().found.empty() ? "" : dir.file(GetParam().found));
}

// Sorting is by text, not by number: "ttyUSB10" comes before "ttyUSB2" because '1' is less than
// '2'. The order of the patterns outranks the order of the names, so ttyUSB0 wins over ttyACM0.
// ttyS0 matches neither pattern.
INSTANTIATE_TEST_SUITE_P(Veltra, DiscoveryCases,
                         testing::Values(DiscoveryCase{"usbBeforeAcm", {"ttyACM0", "ttyUSB1", "ttyUSB0"}, "ttyUSB0"},
                                         DiscoveryCase{"sortedNotNumbered", {"ttyUSB2", "ttyUSB10"}, "ttyUSB10"},
                                         DiscoveryCase{"acmWhenNoUsb", {"ttyACM3", "ttyACM1", "ttyS0"}, "ttyACM1"},
                                         DiscoveryCase{"none", {"ttyS0"}, ""}),
                         [](const testing::TestParamInfo<DiscoveryCase>& info) {
                             // The suffix replaces GoogleTest's running index. It must be unique
                             // within the suite and consist of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(VeltraStart, SingletonStartsOnceAndRetriesAfterFailure) {
    // 1000 bad echoes far outlast the three attempts of one start, so this board fails for good.
    // Both simulators are started in the parent, and the child moves from one to the other.
    SimProcess failing({"--bad-echo", "1000"});
    SimProcess good;
    ChildResult result = inChild({{"VELTRA_DEVICE", failing.device()}}, [&] {
        // Counted in the child just before the failing start, so that a device left open by the
        // failure shows as a difference. The return codes 2, 3 and 4 tell which step went wrong.
        const size_t before = openDescriptors();
        if (startAndReport() == 0) {
            return 2;
        }
        if (openDescriptors() != before) {
            std::cout << "descriptor leaked" << std::endl;
            return 3;
        }
        ::setenv("VELTRA_DEVICE", good.device().c_str(), 1);
        // The failed start must leave no half-built instance behind: this call reads the changed
        // environment and starts afresh. The second call has to return the same pointer.
        Veltra* first = Veltra::getInstance();
        Veltra* second = Veltra::getInstance();
        return first == second && first != nullptr ? 0 : 4;
    });
    EXPECT_EQ(result.status, 0) << result.out;
    // The good board's start lines appear once although getInstance was called twice on it, which
    // shows that the second call did not start the driver again.
    EXPECT_EQ(result.out, startHead(failing.device()) + testFailed + startLines(good.device()));
}

TEST(VeltraStart, MissingDeviceFailsWithTheLinkException) {
    // No simulator is needed, as opening the path already fails. The system's own error text has
    // to be part of the message.
    ChildResult result = inChild({{"VELTRA_DEVICE", "/nonexistent/tty"}}, startAndReport);
    EXPECT_EQ(result.out,
              "[Veltra] Verwende Adapter: /nonexistent/tty\n[Veltra] Stelle Verbindung mit Adapter her... "
              "[Fehler beim Öffnen des Gerätes: /nonexistent/tty: No such file or directory]\n");
}

// Runs body on a started driver; the requests after the start-up are returned as logged.
struct RequestRun {
    // The child's exit status and its output, with the start-up text cut off when the start
    // succeeded.
    ChildResult result;
    std::vector<std::string> log;
    std::string state;  // the board's outputs when it stopped
    // Kept because the simulator is gone when afterStart returns, while some expected messages
    // contain the path.
    std::string device;
};

RequestRun afterStart(std::vector<std::string> simArgs, const std::function<int(Veltra&)>& body) {
    TempDir dir;
    simArgs.insert(simArgs.end(), {"--log", dir.file("log")});
    SimProcess sim(simArgs);
    RequestRun run;
    run.device = sim.device();
    run.result = inChild({{"VELTRA_DEVICE", sim.device()}}, [&] {
        Veltra& board = *Veltra::getInstance();
        // Marks the end of the start-up output, so that the tests can compare just what body
        // prints.
        std::cout << "--\n";
        return body(board);
    });
    sim.stop();
    run.log = logLines(dir.file("log"));
    // The outputs line is the last one in the log. It is moved to its own field so that the log
    // holds requests alone.
    if (!run.log.empty() && run.log.back().rfind("state:", 0) == 0) {
        run.state = run.log.back();
        run.log.pop_back();
    }
    // Drops the three start-up requests, codes 1, 3 and 2. The minimum keeps the range valid when
    // the start failed early and fewer were logged.
    run.log.erase(run.log.begin(), run.log.begin() + std::min<size_t>(3, run.log.size()));
    const size_t cut = run.result.out.find("--\n");
    // The 3 is the length of the marker. Without a marker the start did not complete, and the
    // whole output is kept so that a failing test shows why.
    run.result.out = cut == std::string::npos ? run.result.out : run.result.out.substr(cut + 3);
    return run;
}

TEST(VeltraRequests, CodesFourToThirteenOnTheWire) {
    RequestRun run = afterStart({"--din0", "17", "--din1", "34", "--dip", "51", "--adc", "3=777"}, [](Veltra& board) {
        // The expected log order relies on the operands of << being evaluated from left to right,
        // which C++17 guarantees. The int conversions make the readings print as numbers, not as
        // characters.
        std::cout << board.activateSelfTestMode() << board.digitalWrite0(0x0F) << board.digitalWrite1(0xF0) << " "
                  << int(board.digitalRead0()) << " " << int(board.digitalRead1()) << " " << int(board.readDipSwitch())
                  << " " << board.analogWrite0(1000) << board.analogWrite1(0) << " " << board.analogRead(3) << " "
                  << board.analogRead(0) << "\n";
        uint16_t a[3] = {};
        uint16_t b[3] = {};
        // Start 2, step -1 and count 3 give the ramp 2, 1, 0, which both channels read back. This
        // covers a negative step and its text form in the log.
        board.analogSequence(0, a, 0, 1, b, 0, 2, -1, 3);
        std::cout << a[0] << "," << b[0] << " " << a[1] << "," << b[1] << " " << a[2] << "," << b[2] << "\n";
        return 0;
    });
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    EXPECT_EQ(run.result.out, "111 17 34 51 11 777 1000\n2,2 1,1 0,0\n");
    // Numbering starts at 4 because the start-up used up 1 to 3. The written bytes are logged in
    // decimal: 0x0F is 15 and 0xF0 is 240.
    const std::vector<std::string> expected = {"4: 4",
                                               "5: 5 15",
                                               "6: 6 240",
                                               "7: 7",
                                               "8: 8",
                                               "9: 9",
                                               "10: 10 1000",
                                               "11: 11 0",
                                               "12: 12 3",
                                               "13: 12 0",
                                               "14: 13 0 1 2 -1 3 : 2,2 1,1 0,0"};
    EXPECT_EQ(run.log, expected);
    // After the ramp, which ended at 0, the first analog output no longer shows the 1000 written
    // before.
    EXPECT_EQ(run.state, "state: digital 15 240, analog 0 0, self-test 1");
}

// Stale bytes after the board information sit in the input; codes 4 to 13 drop them first.
TEST(VeltraRequests, StaleInputIsDroppedBeforeEachRequest) {
    RequestRun run = afterStart({"--stale-after", "3", "--din0", "42"}, [](Veltra& board) {
        std::cout << int(board.digitalRead0()) << " " << board.analogWrite0(5) << "\n";
        return 0;
    });
    // A stale byte taken for the reply would give something other than the 42 set on the input, or
    // other than the 1 for a successful write.
    EXPECT_EQ(run.result.out, "42 1\n");
}

TEST(VeltraRequests, BadSampleAndBadStatus) {
    RequestRun bad = afterStart({"--bad-sample", "1"}, [](Veltra& board) {
        uint16_t a[3] = {};
        uint16_t b[3] = {};
        // Pair 1 arrives as 1024 where the ramp should give 1. The sequence still completes: the
        // value stays in the array, the return value counts one flagged pair, and flaggedPairs
        // gives its position, counted from 0.
        const uint32_t flaggedFirst = board.analogSequence(0, a, 0, 1, b, 0, 0, 1, 3);
        std::cout << a[1] << "," << b[1] << " " << flaggedFirst << ":";
        for (uint32_t position : board.flaggedPairs()) {
            std::cout << " " << position;
        }
        // The next sequence starts with none flagged; one that does not reach the bad sample keeps none.
        const uint32_t flaggedSecond = board.analogSequence(0, a, 0, 1, b, 0, 0, 1, 1);
        std::cout << " " << flaggedSecond << " " << board.flaggedPairs().size() << "\n";
        return 0;
    });
    EXPECT_EQ(bad.result.out, "[Veltra] bad data detected\n1024,1 1: 1 0 0\n");
    // Here the samples arrive but the closing status reports a failure, so the call throws after
    // the arrays have been filled.
    RequestRun status = afterStart({"--sequence-status", "0"}, [](Veltra& board) {
        uint16_t a[4] = {9, 9, 9, 9};
        uint16_t b[4] = {9, 9, 9, 9};
        try {
            // Two pairs starting at 7 go to a[0], a[1] and to b[1], b[2]. The 9s set beforehand
            // must survive in a[2] and b[0], which gives "7,8,9 9,7,8".
            board.analogSequence(0, a, 0, 1, b, 1, 7, 1, 2);
        } catch (const DriverException& e) {
            std::cout << e.what() << " " << a[0] << "," << a[1] << "," << a[2] << " " << b[0] << "," << b[1] << ","
                      << b[2] << "\n";
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(status.result.out, "Sequenz unterbrochen 7,8,9 9,7,8\n");
    EXPECT_EQ(status.result.status, 0);
}

TEST(VeltraRequests, SequenceOffsetsAndEmptySequence) {
    RequestRun run = afterStart({}, [](Veltra& board) {
        std::vector<uint16_t> a(110, 5555);
        std::vector<uint16_t> b(20, 5555);
        // The arrays end exactly where the samples do: offset 100 plus 10 samples fills a up to
        // index 109, offset 10 fills b up to 19. The last value is 300 + 9 * 2 = 318, and 5555
        // just before each offset shows that nothing was written too early.
        board.analogSequence(0, a.data(), 100, 0, b.data(), 10, 300, 2, 10);
        // A count of 0 is still sent to the board and answered, with no pairs after the colon in
        // the log.
        board.analogSequence(0, a.data(), 0, 0, b.data(), 0, 0, 1, 0);
        std::cout << a[99] << " " << a[100] << " " << a[109] << " " << b[9] << " " << b[10] << " " << b[19] << "\n";
        return 0;
    });
    EXPECT_EQ(run.result.out, "5555 300 318 5555 300 318\n");
    // Asserted, not just expected, because the next line indexes the second entry.
    ASSERT_EQ(run.log.size(), 2u);
    EXPECT_EQ(run.log[1], "5: 13 0 0 0 1 0 :");
}

TEST(VeltraRequests, TimeOutWhenTheReplyIsMissing) {
    // Request 4 is the first one after the three of the start-up, so the driver starts normally
    // and the first call of the body gets no reply.
    RequestRun run = afterStart({"--silent-from", "4"}, [](Veltra& board) {
        try {
            board.readDipSwitch();
        } catch (const TimeoutException& e) {
            std::cout << e.what() << "\n";
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(run.result.out, "Verbindung unterbrochen.\n");
}

TEST(VeltraRepair, ReconnectAfterAFault) {
    // Silent for one request only: the read times out, and the board answers again when the driver
    // reconnects.
    RequestRun run = afterStart({"--silent-from", "4", "--silent-count", "1"}, [](Veltra& board) {
        try {
            board.digitalRead0();
            return 1;
        } catch (const TimeoutException&) {
        }
        board.reconnect();
        // The same object has to work again after the repair, without a new getInstance.
        std::cout << board.analogWrite1(3) << "\n";
        return 0;
    });
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    EXPECT_EQ(run.result.out, "[Veltra] Verbindung unterbrochen, stelle Verbindung neu her: OK\n1\n");
    // 7 is the read that got no reply. The repair then sends eight requests of code 0 and one echo
    // test, and 11 is the write that follows it.
    EXPECT_EQ(requestCodes(run.log), "7 0 0 0 0 0 0 0 0 1 11");
}

TEST(VeltraRepair, ReconnectGivesUpAfterThreeAttempts) {
    // The echo of the start-up passes and the later ones fail, so the repair can never succeed.
    RequestRun run = afterStart({"--bad-echo-from", "2"}, [](Veltra& board) {
        try {
            board.reconnect();
        } catch (const DriverException& e) {
            std::cout << "[" << e.what() << "]\n";
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(run.result.out,
              "[Veltra] Verbindung unterbrochen, stelle Verbindung neu her: [Verbindung kann nicht repariert "
              "werden]\n");
    // Three rounds of eight zeros and one echo test each, after which the driver gives up with an
    // exception.
    EXPECT_EQ(requestCodes(run.log), "0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0 0 1");
}

TEST(VeltraPauses, SleepAtLeastTheirTime) {
    RequestRun run = afterStart({}, [](Veltra& board) {
        const auto start = std::chrono::steady_clock::now();
        board.delay_ms(30);
        board.delay_us(500);
        const auto slept = std::chrono::steady_clock::now() - start;
        // 30 ms and 500 µs add up to 30500 µs. There is no upper limit, because the system may
        // wake a sleeping process late. The remaining digits are the two passed tests and the
        // three information strings.
        std::cout << (slept >= std::chrono::microseconds(30500)) << board.testConnection() << board.testIntConv()
                  << board.getBoardInfo().size() << "\n";
        return 0;
    });
    EXPECT_EQ(run.result.out, "1113\n");
}

// The sample pairs of a sequence as the board's log lists them: " a,b a,b ...".
std::string samplesText(const uint16_t* a, const uint16_t* b, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // The space goes in front of each pair, so the text matches what follows the " :" in a log
        // line character for character.
        text += " " + std::to_string(a[i]) + "," + std::to_string(b[i]);
    }
    return text;
}

// A second program on the same board is turned away before it sends anything, and the first
// program's capture, running meanwhile, keeps every sample as the board sent it.
TEST(VeltraLock, SecondDriverFindsTheBoardInUse) {
    TempDir dir;
    SimProcess sim({"--pace", "--log", dir.file("log"), "--adc", "2=100", "--noise", "3"});
    // Started without waiting for its end, so that the second driver can try the board while the
    // three sequences run.
    StartedChild capture = startInChild({{"VELTRA_DEVICE", sim.device()}}, [] {
        Veltra& board = *Veltra::getInstance();
        std::vector<uint16_t> a(1024);
        std::vector<uint16_t> b(1024);
        for (int round = 0; round < 3; ++round) {
            board.analogSequence(0, a.data(), 0, 2, b.data(), 0, 0, 1, 1024);
            std::cout << samplesText(a.data(), b.data(), a.size()) << "\n";
        }
        return 0;
    });
    // The board logs a sequence as it starts to send it.
    for (int wait = 0; wait < 500 && loggedSoFar(dir.file("log")).size() < 4; ++wait) {
        ::usleep(10000);
    }
    // By now the log holds four lines, three from the start-up and the first sequence, unless the
    // wait ran out after 500 rounds of 10 ms.
    ChildResult second = inChild({{"VELTRA_DEVICE", sim.device()}}, startAndReport);
    const ChildResult first = finishChild(capture);
    sim.stop();

    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "[Veltra] Verwende Adapter: " + sim.device() +
                              "\n[Veltra] Stelle Verbindung mit Adapter her... [Fehler beim Öffnen des Gerätes: " +
                              sim.device() + ". Das Gerät wird bereits von einem anderen Programm benutzt.]\n");
    ASSERT_EQ(first.status, 0) << first.out;
    const std::vector<std::string> log = logLines(dir.file("log"));
    // A request from the second program would appear as an extra code. The assertion also makes
    // sure that entries 3 to 5 exist and are the sequences read below.
    ASSERT_EQ(requestCodes(log), "1 3 2 13 13 13") << "the second program sent nothing";
    std::string logged = startLines(sim.device());
    for (size_t i = 3; i < 6; ++i) {
        // Searches for a space and a colon, because the colon after the running number has no
        // space before it. What remains begins with the space that samplesText also writes.
        logged += log[i].substr(log[i].find(" :") + 2) + "\n";
    }
    EXPECT_EQ(first.out, logged);
}

// A capture ended by a signal leaves the rest of its reply on the line; the next start lets it
// pass and connects at once.
TEST(VeltraStart, RestartRightAfterAnInterruptedCapture) {
    // One simulator serves both children, so the second start meets the line as the interrupted
    // capture left it.
    SimProcess sim({"--pace"});
    ChildResult interrupted = inChild({{"VELTRA_DEVICE", sim.device()}}, [] {
        Veltra& board = *Veltra::getInstance();
        std::vector<uint16_t> a(1024);
        std::vector<uint16_t> b(1024);
        ::signal(SIGALRM, SIG_DFL);
        // The first pair is the repeat interval, and zero means that the timer fires once. The
        // second is the delay of 100000 µs, which ends the process in the middle of the paced
        // reply.
        const itimerval soon{{0, 0}, {0, 100000}};
        ::setitimer(ITIMER_REAL, &soon, nullptr);
        board.analogSequence(0, a.data(), 0, 1, b.data(), 0, 0, 1, 1024);
        return 0;
    });
    // Confirms that the signal ended the capture. Had the sequence finished first, the status
    // would be 0 and the restart would prove nothing.
    EXPECT_EQ(interrupted.status, 128 + SIGALRM);
    ChildResult restart = inChild({{"VELTRA_DEVICE", sim.device()}}, startAndReport);
    EXPECT_EQ(restart.status, 0) << restart.out;
    EXPECT_EQ(restart.out, startLines(sim.device()));
}

// A board that trickles its reply, each byte within the time-out of one byte: the sequence
// fails once the whole reply overruns twice its line time plus the time-out.
TEST(VeltraRequests, TricklingSequenceFailsAtItsBound) {
    RequestRun run = afterStart({"--trickle", "100", "--trickle-from", "4"}, [](Veltra& board) {
        uint16_t a[100] = {};
        uint16_t b[100] = {};
        try {
            board.analogSequence(0, a, 0, 1, b, 0, 0, 1, 100);
        } catch (const TimeoutException& e) {
            std::cout << e.what() << "\n";
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    // How many bytes arrive in time varies from run to run, so the text before and after that
    // number is checked instead of the whole line.
    EXPECT_EQ(run.result.out.rfind("Verbindung unterbrochen. Die Antwort kam zu langsam: ", 0), 0u) << run.result.out;
    // 401 bytes are 100 pairs of 4 bytes, two for each sample, and one status byte.
    EXPECT_NE(run.result.out.find(" von 401 Bytes in der erlaubten Zeit"), std::string::npos) << run.result.out;
}

// The adapter pulled during a sequence: the link's exception comes at once, not after the
// time-out. (What was in flight when the line dropped is lost, as with a real adapter.)
TEST(VeltraRequests, UnpluggedDuringASequence) {
    // The start-up takes 35 bytes; the line drops 100 bytes into the sequence.
    RequestRun run = afterStart({"--unplug-after", "135"}, [](Veltra& board) {
        std::vector<uint16_t> a(100);
        std::vector<uint16_t> b(100);
        try {
            board.analogSequence(0, a.data(), 0, 1, b.data(), 0, 0, 1, 100);
        } catch (const USARTException& e) {
            std::cout << e.what() << "\n";
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    // The path comes from the run, since the simulator that owned it has already stopped.
    EXPECT_EQ(run.result.out, "Fehler beim Lesen: " + run.device +
                                  ": Input/output error. Die Verbindung zum Adapter ist verloren; ist er abgezogen?\n");
}

TEST(VeltraExec, ReturnsTheCommandsOutput) {
    std::string longLine(300, 'x');
    // The result is standard output alone: the text sent to standard error is missing from it, and
    // exit status 3 neither throws nor discards what was printed. The line of 300 characters would
    // show a result cut off at a buffer of 256 bytes.
    EXPECT_EQ(Veltra::exec("printf 'a b\\n" + longLine + "\\n'; echo fehler >&2; exit 3"), "a b\n" + longLine + "\n");
}

}  // namespace
