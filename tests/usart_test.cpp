// USART against a real pseudo-terminal; the test is the peer on the master side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "temp_dir.h"
#include "usart.h"
#include "wire.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Joins a USART to a pseudo-terminal whose master side the test plays. What usart writes is read
// with peerReceive(), and what peerSend() writes is what usart reads. SetUp() only prepares the
// terminal; a test calls open() itself, so it can choose speed and time-out or leave the device
// closed. writeBlock() waits for an answer, so tests of accepted or rejected blocks run the peer
// in a second thread and join it before they look at what it collected.
class UsartPeer : public testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        // Access has to be granted and the lock released before the slave side can be opened.
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        // ptsname() returns a static buffer that a later call may overwrite, so the name is copied
        // into a string.
        slavePath = ::ptsname(master);
    }

    void TearDown() override {
        // Closing a device that is not open throws, so only an opened one is closed. An exception
        // from the close is swallowed so that the master is closed in any case.
        if (opened) {
            try {
                usart.closeDevice();
            } catch (const USARTException&) {
            }
        }
        ::close(master);
    }

    // Speed and time-out are set before openDevice(). The flag is set last, so it stays false if
    // the opening throws.
    void open(uint32_t baud = 115200, uint8_t timeout = 5) {
        usart.setBaudrate(baud);
        usart.setTimeout(timeout);
        usart.openDevice(slavePath);
        opened = true;
    }

    void peerSend(const std::string& bytes) { ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // What the device sent, collected until count bytes came or a second passed.
    std::string peerReceive(size_t count) {
        std::string bytes;
        while (bytes.size() < count) {
            // The second applies to each wait and starts anew after every read. With nothing to
            // read, the result comes back short or empty; tests use peerReceive(1) == "" to show
            // that nothing was sent, at the cost of that second.
            pollfd entry{master, POLLIN, 0};
            if (::poll(&entry, 1, 1000) <= 0) {
                break;
            }
            char buffer[256];
            // Never asks for more than is still missing, so later bytes stay for the next call.
            // For a count of 259 the first read takes at most 256 bytes.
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
        // The answers are copied into the thread, but the fixture is captured by pointer, so a
        // test must join the thread before it ends.
        return std::thread([this, frameLength, answers] {
            for (char answer : answers) {
                // An incomplete frame ends the thread, and the remaining answers are not sent.
                if (peerReceive(frameLength).size() != frameLength) {
                    return;
                }
                ::write(master, &answer, 1);
            }
        });
    }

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
    usart.setBaudrate(9600);
    EXPECT_EQ(usart.getBaudrate(), 9600u);
}

TEST_F(UsartPeer, BytesAndWordsLowByteFirst) {
    open();
    usart.writeByte(0xA5);
    usart.writeInt(0x1234);
    // 0x1234 goes out as 0x34, then 0x12; the read below puts the same two bytes together again.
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
    // The byte sent before the zero time-out call is still there, which shows that the call did
    // not consume it.
    EXPECT_EQ(usart.readByte(), 'x');
    EXPECT_THROW(usart.readInt(), TimeoutException);
}

TEST(TimeoutExceptionText, EmptyMessageNamesTheTimeout) {
    // The number appears only when the message is empty; otherwise the message stands unchanged.
    EXPECT_STREQ(TimeoutException("", 7).what(), "Timeout reached (7)");
    EXPECT_STREQ(TimeoutException("x", 7).what(), "x");
}

TEST_F(UsartPeer, ReadAndWriteWithTimeLimit) {
    open();
    uint8_t buffer[8] = {};
    // With a time limit of 0 a read gives 0 and a write gives -1; the empty peerReceive() shows
    // that no byte went out.
    EXPECT_EQ(usart.read_timeout(buffer, 0, 3, 0), 0);
    EXPECT_EQ(usart.write_timeout(buffer, 0, 3, 0), -1);
    EXPECT_EQ(peerReceive(1), "");
    peerSend("ab");
    // Two bytes for a request of three count as nothing read, so the result is 0 and not 2. They
    // are not kept for later either: the next read gives "cde", not "abc".
    EXPECT_EQ(usart.read_timeout(buffer, 2, 3, 20000), 0);
    peerSend("cde");
    EXPECT_EQ(usart.read_timeout(buffer, 2, 3, 200000), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 2, 3), "cde");
    uint8_t out[5] = {'v', 'w', 'x', 'y', 'z'};
    // Offset 1 and length 3 pick "wxy" out of "vwxyz".
    EXPECT_EQ(usart.write_timeout(out, 1, 3, 100000), 3);
    EXPECT_EQ(peerReceive(3), "wxy");
}

// The data of a block and the whole frame expected on the wire: a length byte, the data, a
// checksum byte and the end byte 0x80. A frame is thus three bytes longer than its data, and an
// empty block is 00 00 80.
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
        // Has to run beside writeBlock(), which returns only after an answer; 0xFF accepts the
        // block.
        std::thread peer([&] {
            frame = peerReceive(c.frame.size());
            ::write(master, "\xFF", 1);
        });
        std::string data = c.data;
        usart.writeBlock(reinterpret_cast<uint8_t*>(data.data()), 0, static_cast<uint8_t>(data.size()));
        peer.join();
        // frame is written by the peer thread, so it may be read only after the join.
        EXPECT_EQ(frame, c.frame);
    }
}

TEST_F(UsartPeer, BlockFromOffset) {
    open(1200);  // a slow line leaves the peer thread ample time to answer
    uint8_t array[] = {0x55, 0x66, 1, 2, 3};
    std::string frame;
    std::thread peer([&] {
        frame = peerReceive(6);
        ::write(master, "\xFF", 1);
    });
    // Skips 0x55 and 0x66. The frame equals that of 1, 2, 3 sent from offset 0, so the skipped
    // bytes do not enter the length or the checksum.
    usart.writeBlock(array, 2, 3);
    peer.join();
    EXPECT_EQ(frame, bytes({0x03, 1, 2, 3, 0x58, 0x80}));
}

TEST_F(UsartPeer, RejectedBlockIsSentAgainAndCountedOnce) {
    open(1200);  // a slow line leaves the peer thread ample time to answer
    uint8_t data[] = {1, 2, 3};
    // Three data bytes make a frame of six. The answers reject it twice (0xFE) and then accept it
    // (0xFF), so the same frame is sent three times.
    std::thread peer = answerFrames(6, "\xFE\xFE\xFF");
    CaptureStdout();
    usart.writeBlock(data, 0, 3);
    peer.join();
    EXPECT_EQ(GetCapturedStdout(), "block failed, retry\nblock failed, retry\n");
    CaptureStdout();
    usart.printStatistics();
    // A block that needed a retry counts as failed, and only once, even though it was accepted in
    // the end.
    EXPECT_EQ(GetCapturedStdout(), "blocks total: 1   ok: 0   failed: 1 (100%)\n");
}

TEST_F(UsartPeer, StatisticsLine) {
    CaptureStdout();
    usart.printStatistics();
    EXPECT_EQ(GetCapturedStdout(), "blocks total: 0   ok: 0   failed: 0 (0%)\n");
    open(1200);  // a slow line leaves the peer thread ample time to answer
    uint8_t data[] = {9};
    // Four answers for three blocks: the first is accepted at once, the second is rejected and
    // then accepted, the third is accepted at once. That makes one failed block of three, or
    // 33.33%.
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
        // The peer never answers, so the call has to give up by itself.
        usart.writeBlock(data, 0, 1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "fatal: 0");
    }
    std::string expected;
    // The retries are numbered from 0, so the last warning says #254.
    for (int i = 0; i < 255; ++i) {
        expected += "WARNING: read error (0), retry #" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(GetCapturedStdout(), expected);
    // The frame, then one end byte per pass.
    const std::string wire = peerReceive(4 + 255);
    ASSERT_EQ(wire.size(), 4u + 255u);
    EXPECT_EQ(wire.substr(0, 2), bytes({1, 7}));
    // From index 3 on there are the frame's own end byte and the 255 repeated ones, 256 in all.
    // Index 2 holds the checksum, which this test leaves out.
    EXPECT_EQ(wire.substr(3), std::string(256, '\x80'));
}

TEST_F(UsartPeer, BlockRefusals) {
    open(115200);
    uint8_t data[65] = {};
    try {
        // One byte above the longest block allowed, 64.
        usart.writeBlock(data, 0, 65);
        ADD_FAILURE() << "65 bytes accepted";
    } catch (const USARTException& e) {
        EXPECT_STREQ(e.what(), "Block zu lang: hoechstens 64 Datenbytes");
    }
    usart.setBaudrate(2000000);
    try {
        usart.writeBlock(data, 0, 1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "fatal (send): -1");
    }
    usart.setBaudrate(0);
    EXPECT_THROW(usart.writeBlock(data, 0, 1), std::runtime_error);
    // None of the three refused blocks put a byte on the wire.
    EXPECT_EQ(peerReceive(1), "");
    CaptureStdout();
    usart.printStatistics();
    EXPECT_EQ(GetCapturedStdout(), "blocks total: 2   ok: 2   failed: 0 (0%)\n");
}

TEST_F(UsartPeer, ReadBlockAcceptsAndRejects) {
    open();
    uint8_t array[300] = {};
    // Length, data and checksum; readBlock() accepts the block without an end byte after them.
    peerSend(bytes({3}) + "abc" + bytes({0x2B}));
    EXPECT_TRUE(usart.readBlock(array, 10));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(array) + 10, 3), "abc");
    EXPECT_EQ(peerReceive(1), "\xFF");
    // The checksum is the one for "abc", so "xyz" must be rejected with 0xFE.
    peerSend(bytes({3}) + "xyz" + bytes({0x2B}));
    EXPECT_FALSE(usart.readBlock(array, 0));
    // The data is stored even though the block is rejected, so a caller must go by the return
    // value and not by the array.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(array), 3), "xyz");
    EXPECT_EQ(peerReceive(1), "\xFE");
    try {
        usart.readBlock(array, 0);
        FAIL() << "no time-out";
    } catch (const TimeoutException& e) {
        EXPECT_STREQ(e.what(), "Verbindung unterbrochen.");
    }
    // A time-out sends no answer at all, neither 0xFF nor 0xFE.
    EXPECT_EQ(peerReceive(1), "");
}

TEST_F(UsartPeer, ReadBlockWaitsForLateBytes) {
    open(115200, 50);
    uint8_t array[8] = {};
    std::thread peer([&] {
        // Only the length byte comes at first; the rest follows 20 ms later, and readBlock() must
        // wait for it instead of failing on a part of the block.
        peerSend(bytes({3}));
        ::usleep(20000);
        peerSend("abc" + bytes({0x2B}));
    });
    EXPECT_TRUE(usart.readBlock(array, 0));
    peer.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(array), 3), "abc");
    EXPECT_EQ(peerReceive(1), "\xFF");
}

TEST_F(UsartPeer, CloseTwice) {
    open();
    usart.closeDevice();
    // The test closed the device itself, so TearDown() must not try again.
    opened = false;
    try {
        usart.closeDevice();
        FAIL() << "second close accepted";
    } catch (const USARTException& e) {
        EXPECT_STREQ(e.what(), "Fehler beim Schließen des Gerätes");
    }
}

struct OpenCase {
    const char* name;
    std::string path;
    uint32_t baud;
    const char* message;
};

TEST_F(UsartPeer, OpenFailures) {
    TempDir dir;
    writeFile(dir.file("regular"), "x");
    // Each message names the step that failed. A regular file can be opened but has no terminal
    // parameters to read, and 12345 and 0 are refused as speeds only after the terminal was opened
    // and its parameters read.
    const OpenCase cases[] = {
        {"missing", dir.file("nothing"), 115200, "Fehler beim Öffnen des Gerätes"},
        {"regular file", dir.file("regular"), 115200, "Fehler beim Lesen der Geräteparameter"},
        {"no speed code", slavePath, 12345, "Fehler beim Setzen der Baudrate"},
        {"baud 0", slavePath, 0, "Fehler beim Setzen der Baudrate"},
    };
    for (const OpenCase& c : cases) {
        USART device;
        device.setBaudrate(c.baud);
        try {
            device.openDevice(c.path);
            ADD_FAILURE() << c.name << " opened";
        } catch (const USARTException& e) {
            EXPECT_STREQ(e.what(), c.message) << c.name;
        }
    }
    USART zero;
    zero.setTimeout(0);
    // A time-out of 0 is no obstacle to opening, although reads then give nothing.
    EXPECT_NO_THROW(zero.openDevice(slavePath));
    zero.closeDevice();
}

TEST_F(UsartPeer, DescriptorZeroIsRefused) {
    const std::string path = slavePath;
    EXPECT_EXIT(
        {
            ::close(0);
            USART device;
            device.setBaudrate(115200);
            try {
                // open() returns the lowest free descriptor, which is 0 after the close above. The
                // device must refuse it with the same message as a failed opening. This runs in
                // the child process of the death test, so the test process keeps its standard
                // input.
                device.openDevice(path);
            } catch (const USARTException& e) {
                // The exit code tells the outcomes apart: 0 for the expected message, 2 for
                // another one, and 1 below if the device opened. std::_Exit leaves without running
                // destructors or exit handlers.
                std::_Exit(std::string(e.what()) == "Fehler beim Öffnen des Gerätes" ? 0 : 2);
            }
            std::_Exit(1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
