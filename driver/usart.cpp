#include "usart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t blockEnd = 0x80;
constexpr uint8_t answerAccepted = 0xFF;
constexpr uint8_t answerRejected = 0xFE;
constexpr int noAnswerPasses = 255;

int64_t microsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

uint16_t millisSince(Clock::time_point start) {
    return static_cast<uint16_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Sleeps in poll() until the descriptor is ready for events or the time is up, instead of
// spinning. A descriptor that reports only a hang-up or an error is waited on by time alone.
void waitFor(int fd, short events, int64_t remainingUs) {
    if (remainingUs <= 0) {
        return;
    }
    pollfd entry{fd, events, 0};
    const timespec limit{static_cast<time_t>(remainingUs / 1000000), static_cast<long>(remainingUs % 1000000) * 1000};
    if (::ppoll(&entry, 1, &limit, nullptr) > 0 && (entry.revents & events) == 0) {
        const int64_t pauseUs = remainingUs < 1000 ? remainingUs : 1000;
        const timespec pause{0, static_cast<long>(pauseUs) * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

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
    checksum ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
        if (checksum & 1) {
            checksum ^= 0x91;
        }
        checksum = static_cast<uint8_t>(checksum >> 1);
    }
    return checksum;
}

uint16_t byteTimeUs(uint32_t baudrate) {
    return baudrate == 0 ? 0 : static_cast<uint16_t>(16 * (1000000 / baudrate));
}

void printLine(const std::string& line) {
    std::cout << line << std::endl;
}

}  // namespace

USARTException::USARTException(const char* text) : message(text) {}

USARTException::~USARTException() = default;

const char* USARTException::what() const noexcept {
    return message.c_str();
}

TimeoutException::TimeoutException(const std::string& text, int32_t timeoutValue)
    : message(text.empty() ? "Timeout reached (" + std::to_string(timeoutValue) + ")" : text),
      timeout(timeoutValue) {}

TimeoutException::~TimeoutException() = default;

const char* TimeoutException::what() const noexcept {
    return message.c_str();
}

void USART::openDevice(std::string path) {
    descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 1) {
        throw USARTException("Fehler beim Öffnen des Gerätes");
    }
    termios attributes{};
    if (::tcgetattr(descriptor, &attributes) != 0) {
        throw USARTException("Fehler beim Lesen der Geräteparameter");
    }
    attributes.c_iflag = IGNPAR;
    attributes.c_oflag = 0;
    attributes.c_cflag = CS8 | CREAD | CLOCAL;
    attributes.c_lflag = 0;
    attributes.c_cc[VTIME] = timeout;
    attributes.c_cc[VMIN] = 0;
    speed_t code = B0;
    if (!speedCode(baudrate, code) || ::cfsetspeed(&attributes, code) != 0) {
        throw USARTException("Fehler beim Setzen der Baudrate");
    }
    if (::tcsetattr(descriptor, TCSANOW, &attributes) != 0) {
        throw USARTException("Fehler beim Setzen der Geräteparameter");
    }
    clearOutputBuffer();
    clearInputBuffer();
}

void USART::closeDevice() {
    if (::close(descriptor) != 0) {
        throw USARTException("Fehler beim Schließen des Gerätes");
    }
}

void USART::clearInputBuffer() {
    if (::tcflush(descriptor, TCIFLUSH) != 0) {
        throw USARTException("Fehler beim Leeren des Eingangspuffers");
    }
}

void USART::clearOutputBuffer() {
    if (::tcflush(descriptor, TCOFLUSH) != 0) {
        throw USARTException("Fehler beim Leeren des Ausgangspuffers");
    }
}

void USART::writeByte(uint8_t byte) {
    ssize_t result = ::write(descriptor, &byte, 1);
    if (result == 1) {
        return;
    }
    printLine("WARNUNG: Fehler beim Senden (" + std::to_string(result) + "): writeByte(), wiederhole...");
    ::usleep(100000);
    if (::write(descriptor, &byte, 1) != 1) {
        throw USARTException("Fehler beim Senden: writeByte()");
    }
}

void USART::writeInt(uint16_t word) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
    if (::write(descriptor, bytes, 2) != 2) {
        throw USARTException("Fehler beim Senden: writeInt()");
    }
}

uint8_t USART::readByte() {
    const Clock::time_point start = Clock::now();
    const uint32_t limitMs = timeout * 100u;
    uint16_t elapsedMs = 0;
    while (elapsedMs < limitMs) {
        uint8_t byte = 0;
        if (::read(descriptor, &byte, 1) > 0) {
            return byte;
        }
        elapsedMs = millisSince(start);
        waitFor(descriptor, POLLIN, static_cast<int64_t>(limitMs) * 1000 - microsSince(start));
    }
    throw TimeoutException("Verbindung unterbrochen.", timeout);
}

uint16_t USART::readInt() {
    const uint8_t low = readByte();
    const uint8_t high = readByte();
    return static_cast<uint16_t>(high * 256 + low);
}

int32_t USART::read_timeout(uint8_t* array, uint16_t offset, uint8_t count, uint32_t timeoutUs) {
    const Clock::time_point start = Clock::now();
    if (timeoutUs == 0) {
        return 0;
    }
    while (true) {
        if (::read(descriptor, array + offset, count) == count) {
            return count;
        }
        const int64_t elapsed = microsSince(start);
        if (elapsed >= timeoutUs) {
            return 0;
        }
        waitFor(descriptor, POLLIN, timeoutUs - elapsed);
    }
}

int32_t USART::write_timeout(uint8_t* array, uint16_t offset, uint8_t count, uint32_t timeoutUs) {
    const Clock::time_point start = Clock::now();
    if (timeoutUs == 0) {
        return -1;
    }
    while (true) {
        const ssize_t result = ::write(descriptor, array + offset, count);
        if (result == count) {
            return count;
        }
        const int64_t elapsed = microsSince(start);
        if (elapsed >= timeoutUs) {
            return static_cast<int32_t>(result);
        }
        waitFor(descriptor, POLLOUT, timeoutUs - elapsed);
    }
}

bool USART::readBlock(uint8_t* array, uint16_t offset) {
    const uint8_t length = readByte();
    const uint16_t limitMs = timeout / 10;
    const Clock::time_point start = Clock::now();
    uint16_t measuredMs = 0;
    while (measuredMs < limitMs) {
        int waiting = 0;
        const int result = ::ioctl(descriptor, FIONREAD, &waiting);
        if (result != 0) {
            printLine("n_ready code: " + std::to_string(result));
            return false;
        }
        if (waiting > length) {
            break;
        }
        measuredMs = millisSince(start);
        // Some bytes may already wait; sleep about a byte time rather than spin.
        waitFor(descriptor, waiting > 0 ? 0 : POLLIN, std::min<int64_t>(limitMs * 1000 - microsSince(start), 100));
    }
    if (measuredMs >= timeout) {
        printLine("block timeout: ");
        return false;
    }
    uint8_t checksum = 0;
    for (uint16_t i = 0; i < length; ++i) {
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
    if (length > maxBlockData) {
        throw USARTException("Block zu lang: hoechstens 64 Datenbytes");
    }
    const uint16_t byteTime = byteTimeUs(baudrate);
    ++blocksTotal;
    bool countedFailed = false;
    while (true) {
        frame[0] = length;
        uint8_t checksum = 0;
        for (uint8_t i = 0; i < length; ++i) {
            frame[1 + i] = array[offset + i];
            checksum = feedChecksum(checksum, frame[1 + i]);
        }
        frame[length + 1] = checksum;
        frame[length + 2] = blockEnd;
        clearOutputBuffer();
        clearInputBuffer();
        const uint8_t frameLength = static_cast<uint8_t>(length + 3);
        const int32_t sent = write_timeout(frame, 0, frameLength, frameLength * static_cast<uint32_t>(byteTime));
        if (sent != frameLength) {
            throw std::runtime_error("fatal (send): " + std::to_string(sent));
        }
        ::tcdrain(descriptor);
        uint8_t answer = 0;
        int32_t received = read_timeout(&answer, 0, 1, 10u * blocksTotal * byteTime);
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
            throw std::runtime_error("fatal: " + std::to_string(received));
        }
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
    const double percent =
        blocksTotal == 0 ? 0.0 : std::round(blocksFailed * 100.0 / blocksTotal * 100.0) / 100.0;
    std::cout << "blocks total: " << blocksTotal << "   ok: " << (blocksTotal - blocksFailed)
              << "   failed: " << blocksFailed << " (" << percent << "%)" << std::endl;
}
