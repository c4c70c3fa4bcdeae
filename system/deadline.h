#pragma once

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>

namespace sys {

using Clock = std::chrono::steady_clock;

// One point on the monotonic clock that a wait must not pass; every wait of the serial link
// is bounded by one. Copies are cheap.
class Deadline {
public:
    explicit Deadline(Clock::time_point at) : at(at) {}
    // The point span from now.
    static Deadline after(std::chrono::microseconds span) { return Deadline(Clock::now() + span); }

    bool passed() const { return Clock::now() >= at; }
    // Time left, 0 once passed; in microseconds.
    std::chrono::microseconds left() const {
        return std::max(std::chrono::microseconds(0),
                        std::chrono::duration_cast<std::chrono::microseconds>(at - Clock::now()));
    }
    // The sooner of the two.
    Deadline earlier(const Deadline& other) const { return Deadline(std::min(at, other.at)); }
    Clock::time_point point() const { return at; }

private:
    Clock::time_point at;
};

// A span (microseconds, not negative) as the timespec of nanosleep and ppoll.
inline timespec asTimespec(std::chrono::microseconds span) {
    return timespec{static_cast<time_t>(span.count() / 1000000), static_cast<long>(span.count() % 1000000) * 1000};
}

// How a wait ended. Interrupted: a caught signal ended it (EINTR; never retried, so that a
// program's stop request ends the wait at once).
enum class Wait { Ready, TimeUp, HungUp, Interrupted };

// Sleeps in ppoll() until fd is ready for events (POLLIN, POLLOUT) or the deadline comes.
// HungUp for POLLHUP, POLLERR or POLLNVAL, and for a failing ppoll other than EINTR. Throws
// nothing.
inline Wait waitFor(int fd, short events, const Deadline& deadline) noexcept {
    const std::chrono::microseconds left = deadline.left();
    if (left.count() == 0) {
        return Wait::TimeUp;
    }
    pollfd entry{fd, events, 0};
    const timespec limit = asTimespec(left);
    const int result = ::ppoll(&entry, 1, &limit, nullptr);
    if (result < 0) {
        return errno == EINTR ? Wait::Interrupted : Wait::HungUp;
    }
    if (result == 0) {
        return Wait::TimeUp;
    }
    if (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        return Wait::HungUp;
    }
    return Wait::Ready;
}

// A plain sleep of span (microseconds); false when a caught signal cut it short.
inline bool sleepFor(std::chrono::microseconds span) noexcept {
    const timespec pause = asTimespec(span);
    return span.count() <= 0 || ::nanosleep(&pause, nullptr) == 0;
}

// What readWithin got: bytes read into the buffer, and why it stopped. error is the errno
// of a failed read (HungUp; EIO for a hung-up line that reads as empty), else 0.
struct TimedRead {
    size_t got = 0;
    Wait end = Wait::Ready;
    int error = 0;
};

// Reads size bytes from the non-blocking descriptor fd into data, waiting in ppoll for the
// rest until the deadline. end is Ready once all size bytes are there, TimeUp at the
// deadline, HungUp when the line is lost (a read error, or a hang-up with nothing more to
// read) and Interrupted when a caught signal ends a wait. Whatever arrived stays in data
// (got bytes) on every end. Throws nothing.
inline TimedRead readWithin(int fd, void* data, size_t size, const Deadline& deadline) noexcept {
    TimedRead result;
    auto* bytes = static_cast<unsigned char*>(data);
    bool hungUp = false;
    while (result.got < size) {
        const ssize_t received = ::read(fd, bytes + result.got, size - result.got);
        if (received > 0) {
            result.got += static_cast<size_t>(received);
            continue;
        }
        if (hungUp || received == 0 || (errno != EAGAIN && errno != EINTR)) {
            // End of input (a closed pipe, a hung-up line that reads as empty) or a read error
            // (a hung-up terminal fails with EIO, depending on the moment): nothing more comes.
            result.end = Wait::HungUp;
            result.error = received < 0 && errno != EAGAIN && errno != EINTR ? errno : EIO;
            return result;
        }
        switch (waitFor(fd, POLLIN, deadline)) {
        case Wait::Interrupted:
            result.end = Wait::Interrupted;
            result.error = EINTR;
            return result;
        case Wait::TimeUp:
            result.end = Wait::TimeUp;
            return result;
        case Wait::HungUp:
            // Read once more: what came before the hang-up is still to be had.
            hungUp = true;
            break;
        case Wait::Ready:
            break;
        }
    }
    result.end = Wait::Ready;
    return result;
}

}  // namespace sys
