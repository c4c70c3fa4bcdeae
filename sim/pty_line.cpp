#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include "system_error.h"

namespace {

constexpr long byteTimeNs = 86806;    // 10 bits at 115200 baud
constexpr size_t adapterPacket = 62;  // payload of one USB packet of the usual adapter chips

void addNs(timespec& time, long ns) {
    time.tv_nsec += ns;
    while (time.tv_nsec >= 1000000000L) {
        time.tv_nsec -= 1000000000L;
        ++time.tv_sec;
    }
}

}  // namespace

PtyLine::PtyLine(const volatile std::sig_atomic_t& stopFlag) : stop(stopFlag) {
    master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        const int reason = errno;
        throw sys::SystemError(std::string("Pseudo-Terminal konnte nicht angelegt werden: ") + sys::errorText(reason) +
                                   (reason == ENOSPC ? ". Alle Pseudo-Terminals sind belegt (/proc/sys/kernel/pty/max)."
                                                     : ""),
                               reason);
    }
    slavePath = ::ptsname(master.get());
    slaveHold.reset(::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios raw{};
    if (slaveHold && ::tcgetattr(slaveHold.get(), &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(slaveHold.get(), TCSANOW, &raw);
    }
    watch.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watch) {
        ::inotify_add_watch(watch.get(), slavePath.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    }
}

void PtyLine::deviceClosed() {
    char events[4096];
    while (::read(watch.get(), events, sizeof events) > 0) {
    }
    if (slaveHold) {
        ::ioctl(slaveHold.get(), TIOCNXCL);
    }
}

PtyLine::~PtyLine() {
    hangUp();
}

// Writes until done; when the reader takes nothing, waits for room in short steps so a
// request to stop is seen. An error or the stop ends the reply early.
bool PtyLine::writeAll(const char* data, size_t size) {
    while (size > 0 && !stop) {
        const ssize_t written = ::write(master.get(), data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd entry{master.get(), POLLOUT, 0};
            ::poll(&entry, 1, 100);
        } else {
            return false;
        }
    }
    return size == 0;
}

void PtyLine::hangUp() {
    slaveHold.reset();
    master.reset();
}

// Hands bytes on towards the host: at once, or into the adapter model's packets.
bool PtyLine::forward(const char* data, size_t size) {
    if (latencyMs < 0) {
        return writeAll(data, size);
    }
    while (size > 0) {
        const size_t taken = std::min(size, adapterPacket - packet.size());
        packet.append(data, taken);
        data += taken;
        size -= taken;
        if (packet.size() == adapterPacket && !flushPacket(false)) {
            return false;
        }
    }
    return true;
}

// Sends the part packet the adapter model holds, after its latency when afterQuiet is set.
bool PtyLine::flushPacket(bool afterQuiet) {
    if (packet.empty()) {
        return true;
    }
    if (afterQuiet) {
        timespec quiet{latencyMs / 1000, (latencyMs % 1000) * 1000000L};
        while (::nanosleep(&quiet, &quiet) != 0 && errno == EINTR && !stop) {
        }
    }
    const bool sent = writeAll(packet.data(), packet.size());
    packet.clear();
    return sent;
}

void PtyLine::requestArrived() {
    ::clock_gettime(CLOCK_MONOTONIC, &arrival);
}

bool PtyLine::send(const std::string& bytes, bool pace) {
    return sendSpaced(bytes, pace ? byteTimeNs : 0);
}

bool PtyLine::sendSpaced(const std::string& bytes, long gapNs) {
    size_t count = bytes.size();
    if (budget >= 0 && static_cast<long>(count) >= budget) {
        count = static_cast<size_t>(budget);
    }
    bool sent = true;
    if (gapNs == 0) {
        sent = forward(bytes.data(), count);
    } else {
        timespec next = arrival;
        if (next.tv_sec == 0 && next.tv_nsec == 0) {
            ::clock_gettime(CLOCK_MONOTONIC, &next);
        }
        for (size_t i = 0; i < count && sent; ++i) {
            addNs(next, gapNs);
            sent =
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == 0 && forward(bytes.data() + i, 1);
        }
    }
    arrival = timespec{};
    const bool budgetSpent = budget >= 0 && budget - static_cast<long>(count) == 0;
    if (sent) {
        // A pulled plug loses nothing the adapter already has, but waits for no timer either.
        flushPacket(!(budgetSpent && unplug));
    }
    if (budget >= 0) {
        budget -= static_cast<long>(count);
        if (budget == 0) {
            if (!unplug) {
                // Let the last bytes reach the reader before the line drops.
                ::tcdrain(master.get());
                const timespec linger{0, 100000000L};
                ::nanosleep(&linger, nullptr);
            }
            hangUp();
            return false;
        }
    }
    return true;
}
