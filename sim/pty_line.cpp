#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace {

constexpr long byteTimeNs = 86806;  // 10 bits at 115200 baud

void addNs(timespec& time, long ns) {
    time.tv_nsec += ns;
    while (time.tv_nsec >= 1000000000L) {
        time.tv_nsec -= 1000000000L;
        ++time.tv_sec;
    }
}

}  // namespace

PtyLine::PtyLine(const volatile std::sig_atomic_t& stopFlag) : stop(stopFlag) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("Pseudo-Terminal konnte nicht angelegt werden");
    }
    slavePath = ::ptsname(master);
    slaveHold = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slaveHold >= 0 && ::tcgetattr(slaveHold, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(slaveHold, TCSANOW, &raw);
    }
}

PtyLine::~PtyLine() {
    hangUp();
}

// Writes until done; when the reader takes nothing, waits for room in short steps so a
// request to stop is seen. An error or the stop ends the reply early.
bool PtyLine::writeAll(const char* data, size_t size) {
    while (size > 0 && !stop) {
        const ssize_t written = ::write(master, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd entry{master, POLLOUT, 0};
            ::poll(&entry, 1, 100);
        } else {
            return false;
        }
    }
    return size == 0;
}

void PtyLine::hangUp() {
    if (slaveHold >= 0) {
        ::close(slaveHold);
        slaveHold = -1;
    }
    if (master >= 0) {
        ::close(master);
        master = -1;
    }
}

bool PtyLine::send(const std::string& bytes, bool pace) {
    size_t count = bytes.size();
    if (budget >= 0 && static_cast<long>(count) >= budget) {
        count = static_cast<size_t>(budget);
    }
    if (!pace) {
        writeAll(bytes.data(), count);
    } else {
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        for (size_t i = 0; i < count; ++i) {
            addNs(next, byteTimeNs);
            if (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0 ||
                !writeAll(bytes.data() + i, 1)) {
                break;
            }
        }
    }
    if (budget >= 0) {
        budget -= static_cast<long>(count);
        if (budget == 0) {
            // Let the last bytes reach the reader before the line drops.
            ::tcdrain(master);
            const timespec linger{0, 100000000L};
            ::nanosleep(&linger, nullptr);
            hangUp();
            return false;
        }
    }
    return true;
}
