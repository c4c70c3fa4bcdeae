#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sys {

// An owned file descriptor: move-only, closed when its owner goes. -1 means none.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes fd over (-1 or any negative value: none).
    explicit UniqueFd(int fd) noexcept : fd(fd < 0 ? -1 : fd) {}
    // Closes the descriptor; never throws, and leaves errno as it was, so that a failure that
    // is being reported keeps its reason.
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    // The descriptor, still owned here; -1 for none.
    int get() const noexcept { return fd; }
    bool valid() const noexcept { return fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it; the caller owns it from now on.
    int release() noexcept { return std::exchange(fd, -1); }

    // Closes the one held (errors ignored, errno kept) and takes newFd over.
    void reset(int newFd = -1) noexcept {
        const int old = std::exchange(fd, newFd < 0 ? -1 : newFd);
        if (old >= 0) {
            const int saved = errno;
            ::close(old);
            errno = saved;
        }
    }

    // Closes now and tells how it went: 0, or the errno of close (EIO, ENOSPC or EDQUOT on
    // some file systems report a failed write only here). The descriptor is gone either way,
    // as close(2) on Linux never leaves it open; EINTR is not retried for that reason.
    int close() noexcept {
        const int old = release();
        if (old < 0) {
            return 0;
        }
        return ::close(old) == 0 ? 0 : errno;
    }

private:
    int fd = -1;
};

}  // namespace sys
