#include "pty_line.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace {

constexpr long byteTimeNs = 86806;  // 10 bits at 115200 baud

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void addNs(timespec& time, long ns) {
    time.tv_nsec += ns;
    while (time.tv_nsec >= 1000000000L) {
        time.tv_nsec -= 1000000000L;
        ++time.tv_sec;
    }
}

}  // namespace

PtyLine::PtyLine() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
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
        writeAll(master, bytes.data(), count);
    } else {
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        for (size_t i = 0; i < count; ++i) {
            addNs(next, byteTimeNs);
            while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            }
            writeAll(master, bytes.data() + i, 1);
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
