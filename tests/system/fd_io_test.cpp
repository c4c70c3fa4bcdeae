// Owned descriptors, the read and write loops and the deadline reads, through pipes, FIFOs,
// /dev/zero and signals that cut the calls short.
#include "fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "deadline.h"
#include "forked.h"
#include "temp_dir.h"
#include "unique_fd.h"

namespace {

using namespace std::chrono_literals;

// F_GETFD changes nothing and fails on a descriptor that is not open.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Both ends close with the object; a test that needs an end of file or a missing reader resets one
// end early.
struct Pipe {
    sys::UniqueFd read;
    sys::UniqueFd write;
    explicit Pipe(int flags = O_CLOEXEC) {
        int ends[2];
        if (::pipe2(ends, flags) != 0) {
            throw std::runtime_error("pipe");
        }
        read.reset(ends[0]);
        write.reset(ends[1]);
    }
};

TEST(UniqueFd, OwnsExactlyOnce) {
    const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int moved = -1;
    {
        sys::UniqueFd first(raw);
        sys::UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), raw);
        sys::UniqueFd third;
        third = std::move(second);
        moved = third.get();
        EXPECT_TRUE(isOpen(moved));
    }
    // Three owners held the descriptor in turn; the last one closes it on leaving the block.
    EXPECT_FALSE(isOpen(moved));

    sys::UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // release gives the descriptor up without closing it, so it must be handed back below or it
    // would leak.
    const int released = kept.release();
    EXPECT_FALSE(kept.valid());
    EXPECT_TRUE(isOpen(released));
    kept.reset(released);
    // A marker value: had the reset changed errno, ENOSPC would be gone.
    errno = ENOSPC;
    kept.reset();
    EXPECT_EQ(errno, ENOSPC) << "closing keeps the reason being reported";
    EXPECT_FALSE(isOpen(released));
    // Closing an owner that holds nothing is a success.
    EXPECT_EQ(kept.close(), 0);
}

// The type a signal handler may write and the main code may read.
volatile sig_atomic_t alarms = 0;

// Many signals that cut write and read short (no SA_RESTART), while a slow reader leaves room in
// a small pipe only piece by piece: every byte must arrive once and in order.
TEST(FdIo, WriteAllAndReadFullSurviveInterruptionsAndShortWrites) {
    struct sigaction action {};
    action.sa_handler = [](int) { alarms = alarms + 1; };
    struct sigaction previous {};
    ::sigaction(SIGALRM, &action, &previous);
    // First and repeated expiry after 200 microseconds.
    const itimerval every{{0, 200}, {0, 200}};
    ::setitimer(ITIMER_REAL, &every, nullptr);

    Pipe pipe;
    ::fcntl(pipe.write.get(), F_SETPIPE_SZ, 4096);
    // 2 MiB through a pipe of 4096 bytes: the writer has to wait for room hundreds of times.
    std::string text(1 << 21, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        // i * 131 alone repeats every 256 bytes, so one block of 4096 would look like the next.
        // Adding i / 4096 shifts each block: byte 0 is 0, byte 4096 is 1, and a lost, doubled or
        // swapped block shows.
        text[i] = static_cast<char>(i * 131 + i / 4096);
    }
    std::string received(text.size(), '\0');
    sys::IoResult readResult;
    std::thread reader([&] {
        size_t at = 0;
        while (at < received.size()) {
            const sys::IoResult piece =
                sys::readFull(pipe.read.get(), &received[at], std::min<size_t>(1000, received.size() - at));
            at += piece.done;
            // Zero bytes mean the end of the pipe; without the break the loop would spin forever.
            if (piece.done == 0 || !piece.ok()) {
                readResult = piece;
                break;
            }
        }
        // Replaces the count of the last piece by the total; an error stays as it was.
        readResult.done = at;
    });
    const sys::IoResult written = sys::writeAll(pipe.write.get(), text);
    // Must come before the join: if bytes were lost, only the closed write end lets the reader
    // finish.
    pipe.write.reset();
    reader.join();
    // A zeroed timer is off. It has to stop before the old action returns, since SIGALRM by
    // default ends the process.
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);

    EXPECT_TRUE(written.ok()) << std::strerror(written.error);
    EXPECT_EQ(written.done, text.size());
    EXPECT_TRUE(readResult.ok());
    EXPECT_EQ(readResult.done, text.size());
    // Compared inside EXPECT_TRUE, so a failure does not print both 2 MiB texts.
    EXPECT_TRUE(received == text);
    // Without a single alarm the test would have proved nothing about interruptions.
    EXPECT_GT(alarms, 0);
}

TEST(FdIo, WriteAllReportsItsErrno) {
    // /dev/full answers every write with ENOSPC.
    sys::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    const sys::IoResult result = sys::writeAll(full.get(), "measurement");
    EXPECT_EQ(result.error, ENOSPC);
    EXPECT_EQ(result.done, 0u);
}

// A reader that has gone is EPIPE, also with SIGPIPE at its default action, which would
// otherwise end the program.
TEST(FdIo, WriteToAPipeWithoutReaderIsEpipeNotDeath) {
    // Forked, because a SIGPIPE that got through would end the whole test program.
    Forked child([](const auto&) {
        ::signal(SIGPIPE, SIG_DFL);
        Pipe pipe;
        pipe.read.reset();
        const sys::IoResult result = sys::writeAllToPipe(pipe.write.get(), "set term png\n");
        // EPIPE alone is not enough: a SIGPIPE held back but left pending could still strike
        // later.
        sigset_t pending;
        sigpending(&pending);
        return result.error == EPIPE && !sigismember(&pending, SIGPIPE) ? 0 : 1;
    });
    EXPECT_EQ(endOf(child.wait()), "exit 0");
}

TEST(FdIo, ReadAllStopsAtItsLimit) {
    // /dev/zero has no end, so only the limit stops the read; the bytes up to it are kept.
    sys::UniqueFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
    std::string out;
    const sys::IoResult endless = sys::readAll(zero.get(), out, 100000);
    EXPECT_EQ(endless.error, EFBIG);
    EXPECT_EQ(out.size(), 100000u);

    // Exactly the limit is no overflow, through a FIFO whose writer ends.
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until the other side opens it too, so the writer needs its own thread.
    std::thread writer([&] {
        sys::UniqueFd end(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
        sys::writeAll(end.get(), std::string(70000, 'z'));
    });
    sys::UniqueFd in(::open(fifo.c_str(), O_RDONLY | O_CLOEXEC));
    std::string exact;
    // With 70000 bytes in hand the read must still see the end of file to tell a full result from
    // an overflow.
    const sys::IoResult bounded = sys::readAll(in.get(), exact, 70000);
    writer.join();
    EXPECT_TRUE(bounded.ok());
    EXPECT_EQ(exact, std::string(70000, 'z'));
}

// The serial link's read: complete, cut off by the deadline with what came kept, lost when
// the other end goes, and ended at once by a caught signal.
TEST(Deadline, ReadWithinEachWayItEnds) {
    {
        // The halves arrive 20 ms apart, so the read has to go on after the first two bytes.
        // O_NONBLOCK keeps a read on an empty pipe from blocking past the deadline.
        Pipe pipe(O_CLOEXEC | O_NONBLOCK);
        std::thread sender([&] {
            sys::sleepFor(20ms);
            sys::writeAll(pipe.write.get(), "ab");
            sys::sleepFor(20ms);
            sys::writeAll(pipe.write.get(), "cd");
        });
        char buffer[4];
        const sys::TimedRead read = sys::readWithin(pipe.read.get(), buffer, 4, sys::Deadline::after(5s));
        sender.join();
        EXPECT_EQ(read.end, sys::Wait::Ready);
        EXPECT_EQ(std::string(buffer, read.got), "abcd");
    }
    {
        Pipe pipe(O_CLOEXEC | O_NONBLOCK);
        // The write end stays open, so time is the only thing that can end this read.
        sys::writeAll(pipe.write.get(), "ab");
        char buffer[4];
        const sys::TimedRead read = sys::readWithin(pipe.read.get(), buffer, 4, sys::Deadline::after(50ms));
        EXPECT_EQ(read.end, sys::Wait::TimeUp);
        EXPECT_EQ(std::string(buffer, read.got), "ab");
    }
    {
        Pipe pipe(O_CLOEXEC | O_NONBLOCK);
        sys::writeAll(pipe.write.get(), "a");
        // The byte still in the pipe must be delivered before the hang-up is reported.
        pipe.write.reset();
        char buffer[4];
        const sys::TimedRead read = sys::readWithin(pipe.read.get(), buffer, 4, sys::Deadline::after(5s));
        EXPECT_EQ(read.end, sys::Wait::HungUp);
        EXPECT_EQ(read.got, 1u);
    }
    Forked child([](const auto&) {
        struct sigaction action {};
        // An empty handler, not SIG_IGN: an ignored signal would not interrupt the wait.
        action.sa_handler = [](int) {};
        ::sigaction(SIGALRM, &action, nullptr);
        // Nothing is ever written and both ends stay open, so the alarm after 1 s is what ends the
        // wait, long before the 30 s.
        Pipe pipe(O_CLOEXEC | O_NONBLOCK);
        ::alarm(1);
        char buffer[4];
        const sys::TimedRead read = sys::readWithin(pipe.read.get(), buffer, 4, sys::Deadline::after(30s));
        return read.end == sys::Wait::Interrupted && read.error == EINTR ? 0 : 1;
    });
    EXPECT_EQ(endOf(child.wait()), "exit 0");
}

TEST(Deadline, EarlierAndLeft) {
    const sys::Deadline soon = sys::Deadline::after(10ms);
    const sys::Deadline late = sys::Deadline::after(10s);
    // The earlier point wins whichever of the two is asked.
    EXPECT_EQ(late.earlier(soon).point(), soon.point());
    EXPECT_EQ(soon.earlier(late).point(), soon.point());
    EXPECT_LE(late.left(), 10s);
    // One second of slack for a slow machine.
    EXPECT_GT(late.left(), 9s);
    const sys::Deadline past = sys::Deadline::after(-1s);
    EXPECT_TRUE(past.passed());
    // A passed deadline has zero left, not -1 s; calls such as poll take a negative timeout as no
    // limit.
    EXPECT_EQ(past.left().count(), 0);
}

}  // namespace
