#pragma once

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace sys {

// How a transfer went: the bytes moved, and 0 or the errno that stopped it.
struct IoResult {
    size_t done = 0;
    int error = 0;
    bool ok() const noexcept { return error == 0; }
};

// Writes all size bytes of data to fd (blocking descriptor). A write cut short, by a signal or
// by a full pipe, goes on where it stopped; EINTR is retried. error is the errno of the failing
// write (ENOSPC, EFBIG beyond a file size limit when SIGXFSZ is ignored, EPIPE, ...), or EIO
// for a write that took nothing. Throws nothing.
inline IoResult writeAll(int fd, const void* data, size_t size) noexcept {
    IoResult result;
    const auto* bytes = static_cast<const char*>(data);
    while (result.done < size) {
        const ssize_t written = ::write(fd, bytes + result.done, size - result.done);
        if (written > 0) {
            result.done += static_cast<size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            result.error = written == 0 ? EIO : errno;
            break;
        }
    }
    return result;
}

inline IoResult writeAll(int fd, std::string_view bytes) noexcept {
    return writeAll(fd, bytes.data(), bytes.size());
}

// writeAll for the write end of a pipe or socket whose reader may have gone: that write fails
// with EPIPE instead of raising SIGPIPE, whatever the program's action for SIGPIPE is (the
// signal is held back in this thread for the call and a SIGPIPE it caused is taken off again).
// A SIGPIPE that was already pending stays pending. Throws nothing.
inline IoResult writeAllToPipe(int fd, const void* data, size_t size) noexcept {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const IoResult result = writeAll(fd, data, size);
    if (result.error == EPIPE && !wasPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = result.error;
    return result;
}

inline IoResult writeAllToPipe(int fd, std::string_view bytes) noexcept {
    return writeAllToPipe(fd, bytes.data(), bytes.size());
}

// Reads up to size bytes into data (blocking descriptor), until size or the end of the input;
// EINTR is retried. done < size with error 0 means the input ended there. Throws nothing.
inline IoResult readFull(int fd, void* data, size_t size) noexcept {
    IoResult result;
    auto* bytes = static_cast<char*>(data);
    while (result.done < size) {
        const ssize_t got = ::read(fd, bytes + result.done, size - result.done);
        if (got > 0) {
            result.done += static_cast<size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            result.error = errno;
            break;
        }
    }
    return result;
}

// Reads fd to its end and appends what came to out, taking no more than limit bytes: an input
// longer than limit stops with error EFBIG after limit bytes (out then holds those), so that
// /dev/zero or an endless pipe cannot fill the memory. Throws std::bad_alloc only.
inline IoResult readAll(int fd, std::string& out, size_t limit) {
    IoResult result;
    char buffer[65536];
    while (true) {
        const size_t room = limit - result.done;
        // One byte past the limit tells a longer input from one that is exactly limit long.
        const size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result.error = errno;
            return result;
        }
        if (got == 0) {
            return result;
        }
        const size_t taken = static_cast<size_t>(got) > room ? room : static_cast<size_t>(got);
        out.append(buffer, taken);
        result.done += taken;
        if (static_cast<size_t>(got) > room) {
            result.error = EFBIG;
            return result;
        }
    }
}

}  // namespace sys
