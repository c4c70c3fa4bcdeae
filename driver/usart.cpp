/*
 * Moves bytes, words and checksummed blocks over a non-blocking serial descriptor, with deadlines,
 * poll and short sleeps bounding the reads. readByte draws on a read-ahead buffer that is refilled
 * from the device when it is empty; takeReadAhead hands its leftovers to the block-level reads.
 * expectReply lets a refill take many bytes at once and sets one deadline for the whole reply.
 * Flushing the input or closing resets buffer and hint together, since stale bytes would otherwise
 * pass for the next reply. openDevice applies the baud rate to the terminal, so setBaudrate has to
 * come before it.
 */
#include "usart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <utility>

#include "deadline.h"
#include "unique_fd.h"

namespace {

using std::chrono::microseconds;
using sys::Clock;
using sys::Deadline;
using sys::sleepFor;
using sys::Wait;
using sys::waitFor;

constexpr uint8_t blockEnd = 0x80;
constexpr uint8_t answerAccepted = 0xFF;
constexpr uint8_t answerRejected = 0xFE;
constexpr int noAnswerPasses = 255;
// Upper limit for one sleep while a reply streams in: 256 bytes take about 22 ms at 115200 baud
// and 267 ms at 9600.
constexpr uint32_t streamSleepBytes = 256;
constexpr const char* readFailure = "Fehler beim Lesen";

const char* const permissionHint =
    "Zugriff verweigert: den Benutzer in die Gruppe dialout aufnehmen (sudo usermod -aG dialout $USER) "
    "und sich neu anmelden.";
const char* const notSerialHint = "Der Pfad ist kein serielles Gerät.";
const char* const busyHint = "Das Gerät wird bereits von einem anderen Programm benutzt.";
const char* const lostHint = "Die Verbindung zum Adapter ist verloren; ist er abgezogen?";
const char* const signalHint = "Ein Signal hat das Warten auf die Antwort beendet.";

// The plain rate as the terminal interface's speed code; false for a rate without one.
bool speedCode(uint32_t rate, speed_t& code) {
    static const struct {
        uint32_t rate;
        speed_t code;
    } table[] = {{50, B50},           {75, B75},           {110, B110},         {134, B134},
                 {150, B150},         {200, B200},         {300, B300},         {600, B600},
                 {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
                 {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
                 {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
                 {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
                 {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                 {3500000, B3500000}, {4000000, B4000000}};
    // Only an exact rate matches: 115200 gives B115200, while 100000 runs through the whole table
    // and leaves code untouched.
    for (const auto& entry : table) {
        if (entry.rate == rate) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

// Reflected CRC-7 (x^7 + x^3 + 1), initial value 0, no final XOR.
uint8_t feedChecksum(uint8_t checksum, uint8_t byte) {
    // Byte 0x01 fed into checksum 0 gives 0x41. Feeding 0x41 next gives 0x41 ^ 0x41 = 0, so a
    // receiver that also feeds the checksum byte ends at 0 for an intact block.
    checksum ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
        if (checksum & 1) {
            checksum ^= 0x91;
        }
        checksum = static_cast<uint8_t>(checksum >> 1);
    }
    return checksum;
}

// The block protocol's byte time, in whole microseconds.
uint16_t blockByteTimeUs(uint32_t baudrate) {
    // The inner division truncates first: 115200 baud gives 8, times 16 is 128 us; 9600 baud gives
    // 104 and 1664 us.
    return baudrate == 0 ? 0 : static_cast<uint16_t>(16 * (1000000 / baudrate));
}

// Time one 8N1 character takes on the line.
microseconds lineTime(uint32_t baudrate, uint64_t bytes) {
    // Ten bits per character (start, eight data, stop) make 10000000 / baudrate microseconds a
    // byte: 100 bytes at 9600 baud take 104166 us. The 64-bit count keeps the product from
    // overflowing for every 32-bit length.
    return baudrate == 0 ? microseconds(0) : microseconds(bytes * 10000000 / baudrate);
}

// A null result means that the message goes out without a hint. EISDIR is what opening a directory
// for writing gives, hence the hint that the path is no serial device.
const char* openHint(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return permissionHint;
    case EBUSY:
        return busyHint;
    case EISDIR:
        return notSerialHint;
    default:
        return nullptr;
    }
}

}  // namespace

USARTException::USARTException(const char* text) : sys::SystemError(text, 0) {}

USARTException::USARTException(const std::string& text, int code) : sys::SystemError(text, code) {}

USARTException::~USARTException() = default;

TimeoutException::TimeoutException(const std::string& text, int32_t timeoutValue)
    : sys::SystemError(text.empty() ? "Timeout reached (" + std::to_string(timeoutValue) + ")" : text, ETIMEDOUT),
      timeout(timeoutValue) {}

TimeoutException::~TimeoutException() = default;

void USART::printLine(const std::string& line) const {
    if (console != nullptr) {
        *console << line << std::endl;
    }
}

USART::~USART() {
    release();
}

// The default member values are in place before the assignment runs, so its release() finds isOpen
// false and closes nothing.
USART::USART(USART&& other) noexcept {
    *this = std::move(other);
}

USART& USART::operator=(USART&& other) noexcept {
    // Without this test a self-move would close the device in release() and lose it.
    if (this != &other) {
        release();
        descriptor = std::exchange(other.descriptor, -1);
        isOpen = std::exchange(other.isOpen, false);
        console = other.console;
        baudrate = other.baudrate;
        timeout = other.timeout;
        std::copy(std::begin(other.frame), std::end(other.frame), std::begin(frame));
        blocksTotal = other.blocksTotal;
        blocksFailed = other.blocksFailed;
        devicePath = std::move(other.devicePath);
        // Unread bytes travel with their indices and the reply hint, so a reply that was half read
        // before the move can be read on through the new object.
        std::copy(std::begin(other.readAhead), std::end(other.readAhead), std::begin(readAhead));
        aheadStart = std::exchange(other.aheadStart, 0);
        aheadEnd = std::exchange(other.aheadEnd, 0);
        replyLeft = std::exchange(other.replyLeft, 0);
        replyTotal = std::exchange(other.replyTotal, 0);
        replyStarted = std::exchange(other.replyStarted, false);
        replyDeadline = other.replyDeadline;
        lost = std::exchange(other.lost, false);
    }
    return *this;
}

// Gives the device up: the exclusive mode is lifted, since a terminal that stays open at the
// other end (a pseudo-terminal) would keep it for the next program; the lock goes with the close.
void USART::release() noexcept {
    // A link that was never opened or is already closed skips this part, so release() may run any
    // number of times.
    if (isOpen) {
        ::ioctl(descriptor, TIOCNXCL);
        // A later call must not reach a file that has since been given the same number.
        sys::UniqueFd(std::exchange(descriptor, -1)).reset();
        isOpen = false;
    }
    aheadStart = aheadEnd = 0;
    forgetReply();
}

// Throws the message, followed by the path (once there is one), the reason for error (none
// for 0) and the hint. The exception carries code, or error when code is negative.
void USART::fail(const char* message, int error, const char* hint, int code) const {
    std::string text = message;
    if (!devicePath.empty()) {
        text += ": " + devicePath;
    }
    if (error != 0) {
        text += ": " + std::string(std::strerror(error));
    }
    if (hint != nullptr) {
        text += ". " + std::string(hint);
    }
    // For a device held by another program, openDevice passes error 0 with code EBUSY: the text
    // then carries the hint without the system's wording, and code() still tells the reason.
    throw USARTException(text, code < 0 ? error : code);
}

// The line is gone (a hung-up terminal, a pulled adapter): only opening the device anew helps.
void USART::failLost(int error) {
    // Set before the throw, so that lineLost() afterwards answers true without another poll.
    lost = true;
    fail(readFailure, error, lostHint);
}

void USART::failSend(const char* message, int error) {
    // Only these three errors mark the line as lost. A short write arrives here as error 0, and
    // EAGAIN from a full output queue leaves the link usable. An earlier mark is kept until the
    // device is opened anew.
    const bool gone = error == EIO || error == ENXIO || error == ENODEV;
    lost = lost || gone;
    fail(message, error, gone ? lostHint : nullptr);
}

bool USART::lineLost() {
    if (!isOpen) {
        return true;
    }
    // The mark sticks once set. The poll has a time limit of 0 and does not wait; a poll that
    // fails itself counts as not lost.
    if (!lost) {
        // A hung-up terminal reports it to every poll, whatever was asked for.
        pollfd entry{descriptor, 0, 0};
        lost = ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return lost;
}

// The lock is taken before any setting is read or changed, so a device that another program has
// locked keeps its line settings.
void USART::openDevice(std::string path) {
    // Reopening the same path would otherwise meet this object's own lock, because flock belongs
    // to the open file description and not to the process.
    release();
    lost = false;
    devicePath = std::move(path);
    constexpr const char* openFailure = "Fehler beim Öffnen des Gerätes";
    // O_NONBLOCK keeps the open from waiting for a carrier and lets later reads and writes return
    // at once. O_NOCTTY keeps the device from becoming the controlling terminal, and O_CLOEXEC
    // keeps the descriptor, and the lock with it, out of programs that are started later.
    sys::UniqueFd opened(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // open hands out the lowest free number, so 0 turns up when standard input is closed. Code
    // that reads standard input would then take bytes off the line.
    if (opened.get() == 0) {
        opened.reset();
        fail(openFailure, 0, "Die Standardeingabe war geschlossen, das Gerät bekam ihren Deskriptor 0.");
    }
    if (!opened) {
        const int error = errno;
        fail(openFailure, error, openHint(error));
    }
    // Ownership passes from the local guard to the object here; from now on the catch block below
    // closes the device through release().
    descriptor = opened.release();
    isOpen = true;
    try {
        // flock holds against every program that asks, root included; TIOCEXCL also keeps out
        // programs that do not ask.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            fail(openFailure, error == EWOULDBLOCK ? 0 : error, error == EWOULDBLOCK ? busyHint : nullptr,
                 error == EWOULDBLOCK ? EBUSY : error);
        }
        termios attributes{};
        if (::tcgetattr(descriptor, &attributes) != 0) {
            const int error = errno;
            fail("Fehler beim Lesen der Geräteparameter", error, error == ENOTTY ? notSerialHint : nullptr);
        }
        // Raw mode: with only IGNPAR set, bytes such as 0x0D, 0x11 and 0x13 arrive as data and are
        // neither translated nor taken for flow control. CLOCAL ignores the modem lines, and an
        // empty c_lflag switches off echo, line editing and signal characters.
        attributes.c_iflag = IGNPAR;
        attributes.c_oflag = 0;
        attributes.c_cflag = CS8 | CREAD | CLOCAL;
        attributes.c_lflag = 0;
        // The descriptor is non-blocking, so it is the deadlines in the read methods that enforce
        // the time-out. This is why setTimeout also works on an open device.
        attributes.c_cc[VTIME] = timeout;
        attributes.c_cc[VMIN] = 0;
        speed_t code = B0;
        if (!speedCode(baudrate, code) || ::cfsetspeed(&attributes, code) != 0) {
            // The string outlives its use: fail copies the hint into its own text before the throw
            // leaves this block.
            const std::string rate = "Für " + std::to_string(baudrate) + " Baud gibt es keine Einstellung.";
            fail("Fehler beim Setzen der Baudrate", 0, rate.c_str());
        }
        // A failed ioctl skips tcsetattr, so errno belongs to the call that failed.
        if (::ioctl(descriptor, TIOCEXCL) != 0 || ::tcsetattr(descriptor, TCSANOW, &attributes) != 0) {
            fail("Fehler beim Setzen der Geräteparameter", errno);
        }
        // The buffers are emptied after the new settings are in force; bytes received under the
        // earlier ones could otherwise be read as the start of a reply.
        clearOutputBuffer();
        clearInputBuffer();
    } catch (...) {
        release();
        throw;
    }
}

// The answer is a snapshot: the lock is given up again at once, so another program may take the
// device before openDevice does. State starts as Unusable, which is why the failing branches fill
// in only the error and a hint.
DeviceLook USART::lookAt(const std::string& path) {
    DeviceLook look;
    const sys::UniqueFd device(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = device.get();
    if (!device) {
        // Another program's exclusive mode (TIOCEXCL) refuses the open itself.
        look.error = errno;
        look.state = look.error == EBUSY ? DeviceLook::State::Busy : DeviceLook::State::Unusable;
        look.hint = look.error == EBUSY ? nullptr : openHint(look.error);
        return look;
    }
    // Asked before the lock, since flock would also succeed on an ordinary file and make it look
    // free.
    if (::isatty(fd) == 0) {
        look.error = ENOTTY;
        look.hint = notSerialHint;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        look.state = DeviceLook::State::Free;
    } else if (errno == EWOULDBLOCK) {
        look.state = DeviceLook::State::Busy;
    } else {
        look.error = errno;
    }
    return look;
}

void USART::closeDevice() {
    if (!isOpen) {
        fail("Fehler beim Schließen des Gerätes", EBADF);
    }
    ::ioctl(descriptor, TIOCNXCL);
    // The object counts as closed before close is called, so even when close fails neither the
    // destructor nor a second call touches the descriptor again.
    isOpen = false;
    aheadStart = aheadEnd = 0;
    forgetReply();
    const int closed = sys::UniqueFd(std::exchange(descriptor, -1)).close();
    if (closed != 0) {
        fail("Fehler beim Schließen des Gerätes", closed);
    }
}

void USART::clearInputBuffer() {
    // tcflush reaches only the kernel's queue, so bytes already taken into the read-ahead are
    // dropped here, and they are gone even when tcflush fails.
    aheadStart = aheadEnd = 0;
    forgetReply();
    if (::tcflush(descriptor, TCIFLUSH) != 0) {
        fail("Fehler beim Leeren des Eingangspuffers", errno);
    }
}

void USART::clearOutputBuffer() {
    if (::tcflush(descriptor, TCOFLUSH) != 0) {
        fail("Fehler beim Leeren des Ausgangspuffers", errno);
    }
}

void USART::discardUntilQuiet(unsigned quietMs, unsigned limitMs) {
    const Deadline limit = Deadline::after(std::chrono::milliseconds(limitMs));
    clearInputBuffer();
    while (!limit.passed()) {
        // The quiet span starts anew after each arrival, cut off at the limit. With quietMs 50 and
        // limitMs 200, bytes at 30 and 60 ms lead to a return at about 111 ms.
        const Deadline quiet = Deadline::after(std::chrono::milliseconds(quietMs)).earlier(limit);
        switch (waitFor(descriptor, POLLIN, quiet)) {
        // Covers both a quiet line and a limit that ran out; the caller cannot tell them apart
        // here, unlike in discardRestOfReply.
        case Wait::TimeUp:
            return;
        case Wait::Interrupted:
            fail(readFailure, EINTR, signalHint);
        case Wait::HungUp:
            failLost(EIO);
        case Wait::Ready:
            // Let a little more of the old reply come, so the line is not flushed byte by byte.
            sleepFor(std::min(microseconds(1000), limit.left()));
            clearInputBuffer();
            break;
        }
    }
}

bool USART::discardRestOfReply(unsigned quietMs, unsigned minimumMs) {
    const Clock::time_point minimum = Clock::now() + std::chrono::milliseconds(minimumMs);
    // The last quiet span may begin just before the limit.
    const Deadline limit(std::max(minimum, replyDeadline) + std::chrono::milliseconds(quietMs));
    clearInputBuffer();
    while (true) {
        const Deadline quiet = Deadline::after(std::chrono::milliseconds(quietMs));
        switch (waitFor(descriptor, POLLIN, quiet.earlier(limit))) {
        case Wait::TimeUp:
            // The wait may have ended at the limit before a full quiet span went by; only a full
            // span counts as rest.
            return quiet.passed();
        case Wait::Interrupted:
            fail(readFailure, EINTR, signalHint);
        case Wait::HungUp:
            failLost(EIO);
        case Wait::Ready:
            if (limit.passed()) {
                return false;
            }
            sleepFor(std::min(microseconds(1000), limit.left()));
            clearInputBuffer();
            break;
        }
    }
}

// Call it before the first byte of the reply is read: what is in the read-ahead is dropped, while
// bytes in the kernel's queue stay and count towards the reply.
void USART::expectReply(uint32_t bytes) {
    aheadStart = aheadEnd = 0;
    replyLeft = bytes;
    replyTotal = bytes;
    replyStarted = false;
    // 1000 bytes at 9600 baud need 1041666 us on the line; twice that plus a time-out of 5 tenths
    // allows about 2.58 s.
    replyDeadline = Clock::now() + 2 * lineTime(baudrate, bytes) + std::chrono::milliseconds(timeout * 100);
}

// replyDeadline is left standing on purpose of use: discardRestOfReply still needs it after a
// time-out or a signal has cleared the hint.
void USART::forgetReply() {
    replyLeft = 0;
    replyTotal = 0;
    replyStarted = false;
}

void USART::writeByte(uint8_t byte) {
    ssize_t result = ::write(descriptor, &byte, 1);
    if (result == 1) {
        return;
    }
    // The pause gives a full output queue time to drain before the second and last try.
    printLine("WARNUNG: Fehler beim Senden (" + std::to_string(result) + "): writeByte(), wiederhole...");
    ::usleep(100000);
    result = ::write(descriptor, &byte, 1);
    if (result != 1) {
        // A write that returns 0 sets no errno, so 0 is passed on rather than a stale reason.
        // writeInt does the same for a short write.
        failSend("Fehler beim Senden: writeByte()", result < 0 ? errno : 0);
    }
}

void USART::writeInt(uint16_t word) {
    // 0x1234 goes out as 0x34, then 0x12.
    const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
    const ssize_t result = ::write(descriptor, bytes, 2);
    if (result != 2) {
        failSend("Fehler beim Senden: writeInt()", result < 0 ? errno : 0);
    }
}

uint8_t USART::readByte() {
    // When the refill throws, both indices are 0, so a later call simply tries the device again.
    if (aheadStart == aheadEnd) {
        fillReadAhead();
    }
    return readAhead[aheadStart++];
}

void USART::replyTooSlow() {
    // The counts are copied first because forgetReply sets them to 0 before the message is built.
    const uint32_t received = replyTotal - replyLeft;
    const uint32_t total = replyTotal;
    forgetReply();
    throw TimeoutException("Verbindung unterbrochen. Die Antwort kam zu langsam: " + std::to_string(received) +
                               " von " + std::to_string(total) +
                               " Bytes in der erlaubten Zeit (zweimal die Zeit "
                               "auf der Leitung und die Wartezeit).",
                           timeout);
}

// Reads what has come into the empty read-ahead: one byte, or as much of a hinted reply as
// waits, never more than it. While a hinted reply streams in, the next piece is slept for
// (up to 256 byte times) rather than woken for byte by byte; before its first byte, and when
// the sleep brought nothing, the wait is a poll, so a byte is taken as soon as it comes.
void USART::fillReadAhead() {
    aheadStart = aheadEnd = 0;
    if (timeout == 0) {
        forgetReply();
        throw TimeoutException("Verbindung unterbrochen.", timeout);
    }
    const bool hinted = replyLeft > 0;
    // This deadline is renewed with every refill, while replyDeadline is fixed for the whole
    // reply. A steady trickle therefore keeps meeting the first and is stopped by the second.
    const Deadline byteDeadline = Deadline::after(std::chrono::milliseconds(timeout * 100));
    const Deadline deadline = hinted ? byteDeadline.earlier(Deadline(replyDeadline)) : byteDeadline;
    bool slept = false;
    bool hungUp = false;
    while (true) {
        // A hinted reply of 5000 bytes is taken as at most 4096 and then the rest. Without a hint
        // a single byte is asked for, and what follows stays in the kernel's queue.
        const size_t wanted = hinted ? std::min<size_t>(replyLeft, readAheadSize) : 1;
        const ssize_t received = ::read(descriptor, readAhead, wanted);
        if (received > 0) {
            aheadEnd = static_cast<size_t>(received);
            if (hinted) {
                replyLeft -= static_cast<uint32_t>(received);
                // False again once the last byte is in, so the next reply begins with a poll and
                // not with a sleep.
                replyStarted = replyLeft > 0;
            }
            return;
        }
        if (hungUp || (received < 0 && errno != EAGAIN && errno != EINTR)) {
            // A hung-up terminal reads as empty or fails with EIO, depending on the moment.
            const int error = received < 0 ? errno : EIO;
            forgetReply();
            failLost(error);
        }
        // Checked after the read, so a byte that arrived at the last moment is still delivered.
        if (deadline.passed()) {
            // If the byte deadline is still open, it was the reply deadline that ended the wait,
            // and the message tells how far the reply got.
            if (hinted && !byteDeadline.passed()) {
                replyTooSlow();
            }
            forgetReply();
            throw TimeoutException("Verbindung unterbrochen.", timeout);
        }
        if (hinted && replyStarted && !slept) {
            slept = true;
            // With 100 bytes left at 9600 baud this sleeps 104166 us, or less when the deadline is
            // nearer. It happens once per refill; if nothing has come by then, the poll below
            // takes over.
            if (!sleepFor(std::min(lineTime(baudrate, std::min(replyLeft, streamSleepBytes)), deadline.left()))) {
                forgetReply();
                fail(readFailure, EINTR, signalHint);
            }
            continue;
        }
        switch (waitFor(descriptor, POLLIN, deadline)) {
        case Wait::Interrupted:
            forgetReply();
            fail(readFailure, EINTR, signalHint);
        case Wait::HungUp:
            // Not reported at once: the loop reads once more, so bytes that came before the
            // hang-up are still delivered, and only an empty read then reports the loss.
            hungUp = true;
            break;
        case Wait::Ready:
        case Wait::TimeUp:
            break;
        }
    }
}

uint16_t USART::readInt() {
    // Two separate statements fix the order; within one expression the two calls could run either
    // way round and swap the bytes.
    const uint8_t low = readByte();
    const uint8_t high = readByte();
    return static_cast<uint16_t>(high * 256 + low);
}

size_t USART::takeReadAhead(uint8_t* target, size_t count) {
    // replyLeft stays as it is, since fillReadAhead already counted these bytes when they left the
    // device.
    const size_t taken = std::min(count, aheadEnd - aheadStart);
    std::copy(readAhead + aheadStart, readAhead + aheadStart + taken, target);
    aheadStart += taken;
    return taken;
}

int32_t USART::read_timeout(uint8_t* array, uint16_t offset, uint8_t count, uint32_t timeoutUs) {
    if (timeoutUs == 0) {
        return 0;
    }
    const Deadline deadline = Deadline::after(microseconds(timeoutUs));
    // Bytes in the read-ahead are older than those in the kernel's queue, so they have to come
    // first.
    const size_t buffered = takeReadAhead(array + offset, count);
    if (buffered == count) {
        return count;
    }
    while (true) {
        if (::read(descriptor, array + offset + buffered, count - buffered) == static_cast<ssize_t>(count - buffered)) {
            return count;
        }
        if (deadline.passed()) {
            return 0;
        }
        // A hung-up terminal makes poll return at once, so the short sleep keeps the loop from
        // spinning until the deadline. A signal does not end this wait; the loop just goes on.
        if (waitFor(descriptor, POLLIN, deadline) == Wait::HungUp) {
            sleepFor(std::min(microseconds(1000), deadline.left()));
        }
    }
}

int32_t USART::write_timeout(uint8_t* array, uint16_t offset, uint8_t count, uint32_t timeoutUs) {
    if (timeoutUs == 0) {
        return -1;
    }
    const Deadline deadline = Deadline::after(microseconds(timeoutUs));
    while (true) {
        const ssize_t result = ::write(descriptor, array + offset, count);
        if (result == count) {
            return count;
        }
        // The first write comes before this test, so at least one try is made however short the
        // limit is.
        if (deadline.passed()) {
            return static_cast<int32_t>(result);
        }
        if (waitFor(descriptor, POLLOUT, deadline) == Wait::HungUp) {
            sleepFor(std::min(microseconds(1000), deadline.left()));
        }
    }
}

bool USART::readBlock(uint8_t* array, uint16_t offset) {
    const uint8_t length = readByte();
    // The data bytes and the checksum byte are waited for with the time-out of one byte.
    const Deadline deadline = Deadline::after(std::chrono::milliseconds(timeout * 100));
    while (true) {
        int waiting = 0;
        const int result = ::ioctl(descriptor, FIONREAD, &waiting);
        if (result != 0) {
            printLine("n_ready code: " + std::to_string(result));
            return false;
        }
        // Length data bytes and one checksum byte are needed, hence "greater than": length 4 needs
        // 5 bytes, for instance 5 in the queue and none in the read-ahead. The readByte calls
        // below then find their bytes without waiting.
        if (static_cast<size_t>(waiting) + (aheadEnd - aheadStart) > length) {
            break;
        }
        if (deadline.passed()) {
            // No answer byte is sent on this path; the board gets one only after the checksum has
            // been worked out.
            printLine("block timeout: ");
            return false;
        }
        // Bytes already waiting make poll return at once: then sleep for the rest to come.
        if (waiting > 0) {
            // With length 10 and 4 bytes waiting, 7 are still due, about 7.3 ms at 9600 baud. The
            // subtraction cannot go below zero, because more than length bytes waiting would have
            // left the loop above.
            if (!sleepFor(
                    std::min(lineTime(baudrate, length + 1u - static_cast<unsigned>(waiting)), deadline.left()))) {
                fail(readFailure, EINTR, signalHint);
            }
            continue;
        }
        switch (waitFor(descriptor, POLLIN, deadline)) {
        case Wait::Interrupted:
            fail(readFailure, EINTR, signalHint);
        case Wait::HungUp:
            failLost(EIO);
        case Wait::Ready:
        case Wait::TimeUp:
            break;
        }
    }
    uint8_t checksum = 0;
    for (uint16_t i = 0; i < length; ++i) {
        // Data reach the caller's array before the checksum is known, so after a return of false
        // its contents must not be used.
        array[offset + i] = readByte();
        checksum = feedChecksum(checksum, array[offset + i]);
    }
    checksum = feedChecksum(checksum, readByte());
    if (checksum == 0) {
        writeByte(answerAccepted);
        return true;
    }
    writeByte(answerRejected);
    return false;
}

void USART::writeBlock(uint8_t* array, uint16_t offset, uint8_t length) {
    // frame has room for 64 data bytes plus length, checksum and end byte; this test keeps the
    // copy below inside it.
    if (length > maxBlockData) {
        throw USARTException("Block zu lang: höchstens 64 Datenbytes");
    }
    const uint16_t byteTime = blockByteTimeUs(baudrate);
    // Counted once per block, not per try: a block rejected three times and then accepted adds 1
    // to blocksTotal and 1 to blocksFailed.
    ++blocksTotal;
    bool countedFailed = false;
    while (true) {
        // A single data byte 0x01 becomes the frame 01 01 41 80: length, data, checksum, end. The
        // checksum covers the data but not the length.
        frame[0] = length;
        uint8_t checksum = 0;
        for (uint8_t i = 0; i < length; ++i) {
            frame[1 + i] = array[offset + i];
            checksum = feedChecksum(checksum, frame[1 + i]);
        }
        frame[length + 1] = checksum;
        frame[length + 2] = blockEnd;
        // Both directions are emptied before each try, because a late answer to the previous try
        // would otherwise be taken for the answer to this one.
        clearOutputBuffer();
        clearInputBuffer();
        const uint8_t frameLength = static_cast<uint8_t>(length + 3);
        // A full block of 64 data bytes is a frame of 67; at 115200 baud it has 67 * 128 = 8576 us
        // to go out.
        const int32_t sent = write_timeout(frame, 0, frameLength, frameLength * static_cast<uint32_t>(byteTime));
        if (sent != frameLength) {
            throw USARTException("fatal (send): " + std::to_string(sent));
        }
        ::tcdrain(descriptor);
        uint8_t answer = 0;
        int32_t received = read_timeout(&answer, 0, 1, 10u * blocksTotal * byteTime);
        // Silence is met by sending only the end byte again, not the whole frame. Each pass pauses
        // for 100 byte times, 12.8 ms at 115200 baud, before it looks for the answer.
        for (int pass = 0; received == 0 && pass < noAnswerPasses; ++pass) {
            writeByte(blockEnd);
            if (::tcdrain(descriptor) != 0) {
                printLine("drain failed");
            }
            printLine("WARNING: read error (" + std::to_string(received) + "), retry #" + std::to_string(pass));
            ::usleep(100u * byteTime);
            received = read_timeout(&answer, 0, 1, byteTime);
        }
        if (received == 0) {
            throw USARTException("fatal: " + std::to_string(received));
        }
        // Any byte other than 0xFF counts as a rejection, not just 0xFE, and the frame is then
        // built and sent anew.
        if (answer == answerAccepted) {
            return;
        }
        if (!countedFailed) {
            ++blocksFailed;
            countedFailed = true;
        }
        printLine("block failed, retry");
    }
}

void USART::printStatistics() {
    // Rounded to two decimals: 1 failed block of 3 gives 33.33. Without any block the division is
    // skipped and 0 is shown.
    const double percent = blocksTotal == 0 ? 0.0 : std::round(blocksFailed * 100.0 / blocksTotal * 100.0) / 100.0;
    std::cout << "blocks total: " << blocksTotal << "   ok: " << (blocksTotal - blocksFailed)
              << "   failed: " << blocksFailed << " (" << percent << "%)" << std::endl;
}
