// USART against a real pseudo-terminal; the test is the peer on the master side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "descriptors.h"
#include "temp_dir.h"
#include "usart.h"
#include "veltra.h"
#include "wire.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Owns the master side of a pseudo-terminal and gives the USART under test the slave's path. The
// device is not opened in SetUp, since several tests need it closed or opened with their own
// settings.
class UsartPeer : public testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        // The slave cannot be opened until it has been granted and unlocked, so both steps come
        // before its path is used. ptsname returns a static buffer, which the assignment copies.
        ASSERT_EQ(::unlockpt(master), 0);
        slavePath = ::ptsname(master);
    }

    void TearDown() override {
        // Closing a device that is not open throws, hence the flag, and an exception from closing
        // must not escape the teardown. Tests that close or move the device themselves reset it.
        if (opened) {
            try {
                usart.closeDevice();
            } catch (const USARTException&) {
            }
        }
        if (master >= 0) {
            ::close(master);
        }
    }

    // The speed is set before openDevice, which refuses one it has no setting for.
    void open(uint32_t baud = 115200, uint8_t timeout = 5) {
        usart.setBaudrate(baud);
        usart.setTimeout(timeout);
        usart.openDevice(slavePath);
        opened = true;
    }

    void peerSend(const std::string& bytes) {
        // A failed ASSERT leaves only this helper, not the calling test. The helper also runs on
        // peer threads.
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // What the device sent, collected until count bytes came or a second passed.
    std::string peerReceive(size_t count) {
        std::string bytes;
        while (bytes.size() < count) {
            // The second starts anew for each wait. Expecting an empty string therefore costs a
            // full second, and it is how the tests show that the device sent nothing.
            pollfd entry{master, POLLIN, 0};
            if (::poll(&entry, 1, 1000) <= 0) {
                break;
            }
            char buffer[256];
            // Reads no further than count, so bytes of a following frame stay for the next call.
            const ssize_t n = ::read(master, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }

    // Answers each block frame the device sends with the next of the given answer bytes.
    std::thread answerFrames(size_t frameLength, std::string answers) {
        // The answers are captured by value because the parameter is gone once the function
        // returns, while the fixture is captured by pointer: the thread must be joined before the
        // test ends.
        return std::thread([this, frameLength, answers] {
            for (char answer : answers) {
                // A short frame ends the thread, so join cannot hang when the device sends fewer
                // frames than there are answers.
                if (peerReceive(frameLength).size() != frameLength) {
                    return;
                }
                ::write(master, &answer, 1);
            }
        });
    }

    // -1 means that no master is open; tests that close it early set this again so that TearDown
    // does not close the number twice.
    int master = -1;
    std::string slavePath;
    USART usart;
    bool opened = false;
};

TEST_F(UsartPeer, DefaultsAndSetters) {
    USART fresh;
    EXPECT_EQ(fresh.getBaudrate(), 9600u);
    EXPECT_EQ(fresh.getTimeout(), 5);
    open();
    // The speed may also be changed while the device is open.
    usart.setBaudrate(9600);
    EXPECT_EQ(usart.getBaudrate(), 9600u);
}

TEST_F(UsartPeer, BytesAndWordsLowByteFirst) {
    open();
    // The word 0x1234 must leave as 0x34, 0x12 and is put together again in the same order when
    // read.
    usart.writeByte(0xA5);
    usart.writeInt(0x1234);
    EXPECT_EQ(peerReceive(3), bytes({0xA5, 0x34, 0x12}));
    peerSend(bytes({0x34, 0x12, 0x7F}));
    EXPECT_EQ(usart.readInt(), 0x1234);
    EXPECT_EQ(usart.readByte(), 0x7F);
}

TEST_F(UsartPeer, ReadByteTimesOut) {
    open(115200, 1);
    try {
        usart.readByte();
        FAIL() << "no time-out";
    } catch (const TimeoutException& e) {
        EXPECT_STREQ(e.what(), "Verbindung unterbrochen.");
    }
    usart.setTimeout(0);
    peerSend("x");
    // A time-out of 0 reads nothing: the waiting byte stays for the next call.
    EXPECT_THROW(usart.readByte(), TimeoutException);
    usart.setTimeout(5);
    EXPECT_EQ(usart.readByte(), 'x');
    // The only waiting byte has been consumed by the line before, so reading a word finds nothing
    // and times out.
    EXPECT_THROW(usart.readInt(), TimeoutException);
}

TEST(TimeoutExceptionText, EmptyMessageNamesTheTimeout) {
    EXPECT_STREQ(TimeoutException("", 7).what(), "Timeout reached (7)");
    EXPECT_STREQ(TimeoutException("x", 7).what(), "x");
}

// Every exception of the library is caught as one base with its number: a time-out as
// ETIMEDOUT, a failure of the link with the errno it carries.
TEST(LibraryErrors, OneBaseWithTheErrorNumber) {
    // The parameter keeps the concrete type, so throw raises exactly the class passed in, and the
    // handler shows that it is reachable as sys::SystemError. Text and number are joined so one
    // comparison checks both.
    const auto caught = [](const auto& thrown) {
        try {
            throw thrown;
        } catch (const sys::SystemError& e) {
            return std::string(e.what()) + " " + std::to_string(e.code());
        }
    };
    EXPECT_EQ(caught(TimeoutException("Verbindung unterbrochen.", 5)),
              "Verbindung unterbrochen. " + std::to_string(ETIMEDOUT));
    EXPECT_EQ(caught(USARTException(std::string("Fehler beim Lesen"), EIO)),
              "Fehler beim Lesen " + std::to_string(EIO));
    // An exception built without a number reports 0.
    EXPECT_EQ(caught(USARTException("ohne Nummer")), "ohne Nummer 0");
    EXPECT_EQ(caught(DriverException("Sequenz unterbrochen")), "Sequenz unterbrochen 0");
    EXPECT_EQ(caught(DriverException(std::string("Shell"), ENOENT)), "Shell " + std::to_string(ENOENT));
}

TEST_F(UsartPeer, ReadAndWriteWithTimeLimit) {
    open();
    uint8_t buffer[8] = {};
    // With a limit of 0 the two directions differ: reading returns 0, writing returns -1, and
    // nothing reaches the peer.
    EXPECT_EQ(usart.read_timeout(buffer, 0, 3, 0), 0);
    EXPECT_EQ(usart.write_timeout(buffer, 0, 3, 0), -1);
    EXPECT_EQ(peerReceive(1), "");
    peerSend("ab");
    // Two of the three bytes arrive, yet the result is 0 and not 2. The two are consumed all the
    // same: the next call returns "cde" and not "abc".
    EXPECT_EQ(usart.read_timeout(buffer, 2, 3, 20000), 0);
    peerSend("cde");
    EXPECT_EQ(usart.read_timeout(buffer, 2, 3, 200000), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 2, 3), "cde");
    uint8_t out[5] = {'v', 'w', 'x', 'y', 'z'};
    // The second argument is an offset into the buffer, so three bytes from offset 1 are "wxy".
    EXPECT_EQ(usart.write_timeout(out, 1, 3, 100000), 3);
    EXPECT_EQ(peerReceive(3), "wxy");
}

// A frame is the data length, the data, a checksum byte and the end byte 0x80. For "abc" that is
// 3, the three letters, 0x2B and 0x80, six bytes in all.
struct FrameCase {
    std::string data;
    std::string frame;
};

TEST_F(UsartPeer, BlockFramesCarryTheChecksum) {
    open(1200);  // a slow line leaves the peer thread ample time to answer
    const FrameCase cases[] = {
        {"", bytes({0x00, 0x00, 0x80})},
        {bytes({1, 2, 3}), bytes({0x03, 1, 2, 3, 0x58, 0x80})},
        {"123456789", bytes({9}) + "123456789" + bytes({0x25, 0x80})},
        {"abc", bytes({3}) + "abc" + bytes({0x2B, 0x80})},
    };
    for (const FrameCase& c : cases) {
        std::string frame;
        // writeBlock waits for the answer, so the peer has to run on a thread of its own. It
        // answers 0xFF, which accepts the block.
        std::thread peer([&] {
            frame = peerReceive(c.frame.size());
            ::write(master, "\xFF", 1);
        });
        // A copy, because writeBlock takes a pointer to non-const bytes.
        std::string data = c.data;
        usart.writeBlock(reinterpret_cast<uint8_t*>(data.data()), 0, static_cast<uint8_t>(data.size()));
        // The thread writes frame, so it may be read only after the join.
        peer.join();
        EXPECT_EQ(frame, c.frame);
    }
}

TEST_F(UsartPeer, BlockFromOffset) {
    open(1200);  // a slow line leaves the peer thread ample time to answer
    // The two bytes ahead of the offset must affect neither the frame nor the checksum, which
    // stays 0x58 as for the block 1, 2, 3 alone.
    uint8_t array[] = {0x55, 0x66, 1, 2, 3};
    std::string frame;
    std::thread peer([&] {
        frame = peerReceive(6);
        ::write(master, "\xFF", 1);
    });
    usart.writeBlock(array, 2, 3);
    peer.join();
    EXPECT_EQ(frame, bytes({0x03, 1, 2, 3, 0x58, 0x80}));
}

TEST_F(UsartPeer, RejectedBlockIsSentAgainAndCountedOnce) {
    open(1200);  // a slow line leaves the peer thread ample time to answer
    uint8_t data[] = {1, 2, 3};
    // Three frames of six bytes: two answers 0xFE demand a repetition, the 0xFF accepts.
    std::thread peer = answerFrames(6, "\xFE\xFE\xFF");
    CaptureStdout();
    usart.writeBlock(data, 0, 3);
    peer.join();
    EXPECT_EQ(GetCapturedStdout(), "block failed, retry\nblock failed, retry\n");
    CaptureStdout();
    usart.printStatistics();
    // A block that needed repeating counts as failed even though it got through in the end, and
    // only once although it was rejected twice.
    EXPECT_EQ(GetCapturedStdout(), "blocks total: 1   ok: 0   failed: 1 (100%)\n");
}

TEST_F(UsartPeer, StatisticsLine) {
    CaptureStdout();
    usart.printStatistics();
    // No blocks yet: the percentage must be 0 and not the result of a division by zero.
    EXPECT_EQ(GetCapturedStdout(), "blocks total: 0   ok: 0   failed: 0 (0%)\n");
    open(1200);  // a slow line leaves the peer thread ample time to answer
    uint8_t data[] = {9};
    // One answer per frame, not per block: the first block takes 0xFF, the second 0xFE and then
    // 0xFF, the third 0xFF. That is one failed block of three, 33.33%.
    std::thread peer = answerFrames(4, "\xFF\xFE\xFF\xFF");
    CaptureStdout();
    usart.writeBlock(data, 0, 1);
    usart.printStatistics();
    usart.writeBlock(data, 0, 1);
    usart.writeBlock(data, 0, 1);
    usart.printStatistics();
    peer.join();
    EXPECT_EQ(GetCapturedStdout(),
              "blocks total: 1   ok: 1   failed: 0 (0%)\n"
              "block failed, retry\n"
              "blocks total: 3   ok: 2   failed: 1 (33.33%)\n");
}

TEST_F(UsartPeer, NoAnswerGivesUpAfter255Passes) {
    open(115200);
    uint8_t data[] = {7};
    CaptureStdout();
    try {
        usart.writeBlock(data, 0, 1);
        // ADD_FAILURE lets the test run on to GetCapturedStdout; a return here would leave the
        // capture active.
        ADD_FAILURE() << "no exception";
    } catch (const USARTException& e) {
        EXPECT_STREQ(e.what(), "fatal: 0");
    }
    std::string expected;
    // The retries are numbered from 0 to 254.
    for (int i = 0; i < 255; ++i) {
        expected += "WARNING: read error (0), retry #" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(GetCapturedStdout(), expected);
    // The frame, then one end byte per pass.
    const std::string wire = peerReceive(4 + 255);
    // Four bytes of frame (length, data, checksum, end byte) and 255 more end bytes make 259.
    // Fatal, because the substr calls below rely on that length.
    ASSERT_EQ(wire.size(), 4u + 255u);
    EXPECT_EQ(wire.substr(0, 2), bytes({1, 7}));
    // From index 3 on there are 256 end bytes, the frame's own and one per pass. The data byte is
    // thus sent once and only the end byte is repeated.
    EXPECT_EQ(wire.substr(3), std::string(256, '\x80'));
}

TEST_F(UsartPeer, BlockRefusals) {
    open(115200);
    // One byte more than the longest block allowed.
    uint8_t data[65] = {};
    try {
        usart.writeBlock(data, 0, 65);
        ADD_FAILURE() << "65 bytes accepted";
    } catch (const USARTException& e) {
        EXPECT_STREQ(e.what(), "Block zu lang: höchstens 64 Datenbytes");
    }
    // The device stays open at its old speed; the block must fail at sending, without a byte
    // reaching the peer, as the check further down shows.
    usart.setBaudrate(2000000);
    try {
        usart.writeBlock(data, 0, 1);
        ADD_FAILURE() << "no exception";
    } catch (const USARTException& e) {
        EXPECT_STREQ(e.what(), "fatal (send): -1");
    }
    usart.setBaudrate(0);
    EXPECT_THROW(usart.writeBlock(data, 0, 1), USARTException);
    EXPECT_EQ(peerReceive(1), "");
    CaptureStdout();
    usart.printStatistics();
    EXPECT_EQ(GetCapturedStdout(), "blocks total: 2   ok: 2   failed: 0 (0%)\n");
}

TEST_F(UsartPeer, ReadBlockAcceptsAndRejects) {
    open();
    uint8_t array[300] = {};
    // A block in this direction has no end byte: length, data and checksum only.
    peerSend(bytes({3}) + "abc" + bytes({0x2B}));
    EXPECT_TRUE(usart.readBlock(array, 10));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(array) + 10, 3), "abc");
    EXPECT_EQ(peerReceive(1), "\xFF");
    peerSend(bytes({3}) + "xyz" + bytes({0x2B}));
    // The wrong checksum gives false and the answer 0xFE, but the data is already in the array. A
    // caller must not use the array without checking the result.
    EXPECT_FALSE(usart.readBlock(array, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(array), 3), "xyz");
    EXPECT_EQ(peerReceive(1), "\xFE");
    try {
        usart.readBlock(array, 0);
        FAIL() << "no time-out";
    } catch (const TimeoutException& e) {
        EXPECT_STREQ(e.what(), "Verbindung unterbrochen.");
    }
    // A block that does not arrive at all gets no answer, neither 0xFF nor 0xFE.
    EXPECT_EQ(peerReceive(1), "");
}

TEST_F(UsartPeer, ReadBlockWaitsForLateBytes) {
    open(115200, 50);
    uint8_t array[8] = {};
    std::thread peer([&] {
        // The length byte comes alone, so the device is already inside the block when it has to
        // wait for the rest.
        peerSend(bytes({3}));
        ::usleep(20000);
        peerSend("abc" + bytes({0x2B}));
    });
    EXPECT_TRUE(usart.readBlock(array, 0));
    peer.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(array), 3), "abc");
    EXPECT_EQ(peerReceive(1), "\xFF");
}

// A hinted reply is taken in pieces but never past its end; clearInputBuffer drops what
// was read ahead.
TEST_F(UsartPeer, HintedReplyStopsAtItsEnd) {
    open();
    peerSend("abcdef");
    // The hint covers four of the six waiting bytes, and the last two must still be there for
    // read_timeout.
    usart.expectReply(4);
    std::string reply;
    for (int i = 0; i < 4; ++i) {
        reply.push_back(static_cast<char>(usart.readByte()));
    }
    EXPECT_EQ(reply, "abcd");
    uint8_t rest[2] = {};
    ASSERT_EQ(usart.read_timeout(rest, 0, 2, 200000), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 2), "ef");

    peerSend("xyz");
    usart.expectReply(3);
    EXPECT_EQ(usart.readByte(), 'x');
    // Of the three announced bytes one has been taken. "y" and "z" must vanish whether they are
    // still in the driver or already read ahead, or the next read would return "y".
    usart.clearInputBuffer();
    peerSend("q");
    EXPECT_EQ(usart.readByte(), 'q');
}

// A board that trickles bytes within the time-out of each byte: unhinted reads wait for every
// byte, a hinted reply fails once it takes longer than twice its line time plus the time-out.
TEST_F(UsartPeer, SlowReplyFailsAtItsBound) {
    open(115200, 3);
    // Set by the test and read by the peer thread, hence atomic. It ends the trickle early;
    // otherwise 40 bytes at 100 ms would go on for four seconds.
    std::atomic<bool> done{false};
    std::thread peer([&] {
        for (int i = 0; i < 40 && !done; ++i) {
            peerSend("t");
            ::usleep(100000);
        }
    });
    // Without a hint each byte has its own time-out, so five bytes 100 ms apart all pass.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(usart.readByte(), 't');
    }
    // At 115200 baud 20 bytes need under 3 ms on the line, but at the peer's pace about 2 s. No
    // single wait exceeds the time-out, so only the bound on the whole reply can end this.
    usart.expectReply(20);
    try {
        for (int i = 0; i < 20; ++i) {
            usart.readByte();
        }
        // Not FAIL, which would return with the peer thread unjoined; destroying a joinable
        // std::thread terminates the program.
        ADD_FAILURE() << "a reply of 2 s passed";
    } catch (const TimeoutException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Verbindung unterbrochen. Die Antwort kam zu langsam: ", 0), 0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(" von 20 Bytes in der erlaubten Zeit"), std::string::npos) << e.what();
    }
    done = true;
    peer.join();
}

// SIGALRM would end the process by default, and an ignored signal would not interrupt the wait, so
// a handler that does nothing is needed.
void ignoreSignal(int) {}

// A signal (with a handler) during a wait ends the read with the link's exception instead of
// waiting out the time-out, both before a reply and while a hinted reply streams in.
TEST_F(UsartPeer, SignalEndsAWaitingRead) {
    open(115200, 50);
    // Zeroed flags mean no SA_RESTART, so the interrupted system call returns EINTR instead of
    // being resumed.
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    const std::string message = "Fehler beim Lesen: " + slavePath +
                                ": Interrupted system call. Ein Signal hat das Warten auf die Antwort beendet.";
    for (bool streaming : {false, true}) {
        // In the second round one byte of 4000 announced ones has arrived, so the signal hits the
        // wait inside a reply.
        if (streaming) {
            peerSend("s");
            usart.expectReply(4000);
            EXPECT_EQ(usart.readByte(), 's');
        }
        // The interval is zero and the first value 50 ms, so the alarm fires once per round.
        const itimerval soon{{0, 0}, {0, 50000}};
        ASSERT_EQ(::setitimer(ITIMER_REAL, &soon, nullptr), 0);
        try {
            usart.readByte();
            ADD_FAILURE() << "read went on" << streaming;
        } catch (const USARTException& e) {
            EXPECT_EQ(std::string(e.what()), message) << streaming;
        }
    }
    ::sigaction(SIGALRM, &previous, nullptr);
}

// The other end gone, as with an unplugged adapter: the read fails at once, not at its time-out.
TEST_F(UsartPeer, LostLineFailsAtOnce) {
    open(115200, 250);
    ::close(master);
    // Keeps TearDown from closing the descriptor number a second time.
    master = -1;
    try {
        usart.readByte();
        ADD_FAILURE() << "read a byte from a lost line";
    } catch (const USARTException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Fehler beim Lesen: " + slavePath +
                      ": Input/output error. Die Verbindung zum Adapter ist verloren; ist er abgezogen?");
    }
}

TEST_F(UsartPeer, CloseTwice) {
    open();
    usart.closeDevice();
    opened = false;
    try {
        // The second close reports the bad descriptor instead of passing silently.
        usart.closeDevice();
        FAIL() << "second close accepted";
    } catch (const USARTException& e) {
        EXPECT_EQ(std::string(e.what()), "Fehler beim Schließen des Gerätes: " + slavePath + ": Bad file descriptor");
    }
}

struct OpenCase {
    const char* name;
    std::string path;
    uint32_t baud;
    std::string message;
};

// Each failure names the path and the reason, with a hint where one helps, and leaves no
// descriptor open.
TEST_F(UsartPeer, OpenFailures) {
    TempDir dir;
    writeFile(dir.file("regular"), "x");
    const std::string notSerial = ": Inappropriate ioctl for device. Der Pfad ist kein serielles Gerät.";
    // The first three paths fail as files, the last two open a real terminal and fail on the
    // speed. The hint that the path is no serial device appears for the folder and the regular
    // file, but not where nothing exists.
    const OpenCase cases[] = {
        {"missing", dir.file("nothing"), 115200,
         "Fehler beim Öffnen des Gerätes: " + dir.file("nothing") + ": No such file or directory"},
        {"folder", dir.path(), 115200,
         "Fehler beim Öffnen des Gerätes: " + dir.path() + ": Is a directory. Der Pfad ist kein serielles Gerät."},
        {"regular file", dir.file("regular"), 115200,
         "Fehler beim Lesen der Geräteparameter: " + dir.file("regular") + notSerial},
        {"no speed code", slavePath, 12345,
         "Fehler beim Setzen der Baudrate: " + slavePath + ". Für 12345 Baud gibt es keine Einstellung."},
        {"baud 0", slavePath, 0,
         "Fehler beim Setzen der Baudrate: " + slavePath + ". Für 0 Baud gibt es keine Einstellung."},
    };
    // Taken after the files are written, so that only openDevice can change the count.
    const size_t before = openDescriptors();
    for (const OpenCase& c : cases) {
        USART device;
        device.setBaudrate(c.baud);
        try {
            device.openDevice(c.path);
            ADD_FAILURE() << c.name << " opened";
        } catch (const USARTException& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        // The device object still exists here, so the descriptor must have been closed by the
        // failing openDevice itself and not by the destructor.
        EXPECT_EQ(openDescriptors(), before) << c.name;
    }
    USART zero;
    // A time-out of 0 is a valid setting for opening.
    zero.setTimeout(0);
    EXPECT_NO_THROW(zero.openDevice(slavePath));
    zero.closeDevice();
}

// A user outside the device's group is told how to get in.
TEST_F(UsartPeer, PermissionDeniedNamesTheDialoutGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user";
    }
    const std::string path = slavePath;
    // Leaves access to the owner alone, so the other user is refused.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // The block runs in a child process, so giving up root does not affect the following tests.
    // Exit status 0 is the expected message, 1 no exception, 2 another text, 3 a failed change of
    // user. The group is changed first, because after setuid the process would no longer be
    // allowed to.
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                std::_Exit(3);
            }
            USART device;
            try {
                device.openDevice(path);
            } catch (const USARTException& e) {
                const std::string expected =
                    "Fehler beim Öffnen des Gerätes: " + path +
                    ": Permission denied. Zugriff verweigert: den Benutzer in die Gruppe "
                    "dialout aufnehmen (sudo usermod -aG dialout $USER) und sich neu anmelden.";
                std::_Exit(e.what() == expected ? 0 : 2);
            }
            std::_Exit(1);
        },
        testing::ExitedWithCode(0), "");
}

static_assert(!std::is_copy_constructible_v<USART> && !std::is_copy_assignable_v<USART>,
              "a copy would close the device twice");
// Moves that cannot throw let containers such as std::vector move a USART when they grow, the only
// way open to a type without a copy.
static_assert(std::is_nothrow_move_constructible_v<USART> && std::is_nothrow_move_assignable_v<USART>);

// A second opener, even in the same process, finds the device taken; the first keeps it
// until it closes, moves on with it, or goes.
TEST_F(UsartPeer, DeviceIsHeldExclusively) {
    open();
    const std::string busy =
        "Fehler beim Öffnen des Gerätes: " + slavePath + ". Das Gerät wird bereits von einem anderen Programm benutzt.";
    USART second;
    second.setBaudrate(115200);
    try {
        second.openDevice(slavePath);
        ADD_FAILURE() << "opened twice";
    } catch (const USARTException& e) {
        EXPECT_EQ(std::string(e.what()), busy);
    }
    {
        // The open device passes to the new object, so the fixture's flag is cleared. The second
        // opener must still be refused: the move may not release the device even briefly.
        USART moved(std::move(usart));
        opened = false;
        EXPECT_THROW(second.openDevice(slavePath), USARTException);
        moved.writeByte('m');
        EXPECT_EQ(peerReceive(1), "m");
    }
    // The moved object went out of scope without closeDevice, so its destructor must have released
    // the device.
    EXPECT_NO_THROW(second.openDevice(slavePath));
    second.closeDevice();
    // Opening again after closeDevice shows that an explicit close releases it as well.
    EXPECT_NO_THROW(second.openDevice(slavePath));
}

TEST_F(UsartPeer, DescriptorZeroIsRefused) {
    const std::string path = slavePath;
    // A new descriptor gets the lowest free number, so closing 0 first makes the device receive
    // it. This happens in a child to spare the test's own standard input. Status 0 needs the
    // expected text and descriptor 0 closed again; 1 is no exception, 2 another text, 4 a
    // descriptor left open.
    EXPECT_EXIT(
        {
            ::close(0);
            USART device;
            device.setBaudrate(115200);
            try {
                device.openDevice(path);
            } catch (const USARTException& e) {
                const std::string expected =
                    "Fehler beim Öffnen des Gerätes: " + path +
                    ". Die Standardeingabe war geschlossen, das Gerät bekam ihren Deskriptor 0.";
                // The refused descriptor is closed again.
                std::_Exit(e.what() != expected ? 2 : ::fcntl(0, F_GETFD) < 0 ? 0 : 4);
            }
            std::_Exit(1);
        },
        testing::ExitedWithCode(0), "");
}

// Each failure carries the OS error number beside its text, for callers that decide by it;
// a failure without one carries 0.
TEST_F(UsartPeer, FailuresCarryTheirErrno) {
    TempDir dir;
    writeFile(dir.file("regular"), "x");
    const auto codeOf = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const USARTException& e) {
            return e.code();
        }
        // -1 stands for no exception, which keeps it apart from the 0 of a failure without an
        // error number.
        return -1;
    };
    const auto openCode = [&](const std::string& path, uint32_t baud) {
        return codeOf([&] {
            USART device;
            device.setBaudrate(baud);
            device.openDevice(path);
        });
    };
    EXPECT_EQ(openCode(dir.file("nothing"), 115200), ENOENT);
    EXPECT_EQ(openCode(dir.path(), 115200), EISDIR);
    EXPECT_EQ(openCode(dir.file("regular"), 115200), ENOTTY);
    // An unsupported speed is the library's own refusal and no system call's, so there is no
    // number to carry.
    EXPECT_EQ(openCode(slavePath, 12345), 0);

    // Only root can become another user; without it just this part is left out and the rest of the
    // test still runs.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(slavePath.c_str(), 0600), 0);
        // The child reports through its exit status whether the code was EACCES, since its
        // variables are lost to the parent.
        EXPECT_EXIT(
            {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                    std::_Exit(3);
                }
                std::_Exit(openCode(slavePath, 115200) == EACCES ? 0 : 2);
            },
            testing::ExitedWithCode(0), "");
    }

    open(115200, 50);
    // The fixture's device is open by now, so a second opener gets EBUSY. The opens above had to
    // come before it.
    EXPECT_EQ(openCode(slavePath, 115200), EBUSY);
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    const itimerval soon{{0, 0}, {0, 50000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &soon, nullptr), 0);
    // The alarm set just above interrupts this read after 50 ms, well before the long time-out
    // passed to open.
    EXPECT_EQ(codeOf([&] { usart.readByte(); }), EINTR);
    ::sigaction(SIGALRM, &previous, nullptr);
    ::close(master);
    master = -1;
    // With the master closed the same read reports EIO, which tells a caller a lost line from an
    // interruption.
    EXPECT_EQ(codeOf([&] { usart.readByte(); }), EIO);
    EXPECT_EQ(codeOf([&] {
                  uint8_t data[65] = {};
                  usart.writeBlock(data, 0, 65);
              }),
              0);
}

}  // namespace
