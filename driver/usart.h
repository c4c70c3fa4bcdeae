#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

// Failure of the serial device or of a transfer on it.
class USARTException : public std::exception {
public:
    explicit USARTException(const char* message);
    // code: the OS error number behind the failure (errno), 0 for none.
    explicit USARTException(const std::string& message, int code = 0);
    ~USARTException() override;
    const char* what() const noexcept override;
    // The OS error number: ENOENT for a missing device, EACCES for one without permission,
    // EBUSY for one another program holds, EIO for a lost line, EINTR for a wait a signal
    // ended, ...; 0 where the failure has none (a refused block, a rate without a setting).
    int code() const noexcept { return errorCode; }

private:
    std::string message;
    int errorCode = 0;
};

// A byte that did not arrive within the time-out.
class TimeoutException : public std::exception {
public:
    // An empty message is replaced by "Timeout reached (<timeout>)".
    TimeoutException(const std::string& message, int32_t timeout);
    ~TimeoutException() override;
    const char* what() const noexcept override;

private:
    std::string message;
    [[maybe_unused]] int32_t timeout;  // kept with the exception; it has no accessor
};

// What a look at a serial device found: free for the driver, held by another program, or not
// to be opened (error says why, as errno).
struct DeviceLook {
    enum class State { Free, Busy, Unusable };
    State state = State::Unusable;
    int error = 0;
    const char* hint = nullptr;  // for Unusable, the hint openDevice would give, or nullptr
};

// Host end of the serial line to the board: raw 8N1 device, bytes, words and checksummed blocks.
// The device is held exclusively (flock and TIOCEXCL) while open; it is closed at the latest when
// the object goes. A read that a signal interrupts ends with USARTException.
class USART {
public:
    USART() = default;
    ~USART();
    USART(USART&& other) noexcept;
    USART& operator=(USART&& other) noexcept;
    USART(const USART&) = delete;
    USART& operator=(const USART&) = delete;

    void openDevice(std::string path);
    // Whether openDevice could take the device: opens it without waiting, tries the lock that
    // openDevice takes and gives it up at once. Reads nothing and changes no line setting, so a
    // program that holds the device goes on undisturbed. ENOTTY for a path that is no terminal.
    static DeviceLook lookAt(const std::string& path);
    void closeDevice();
    // Also empties the read-ahead and forgets the reply hint.
    void clearInputBuffer();
    void clearOutputBuffer();
    // Discards input until the line has been quiet for quietMs, for at most limitMs.
    void discardUntilQuiet(unsigned quietMs, unsigned limitMs);

    uint32_t getBaudrate() const { return baudrate; }
    void setBaudrate(uint32_t rate) { baudrate = rate; }
    // Time-out in tenths of a second.
    uint8_t getTimeout() const { return timeout; }
    void setTimeout(uint8_t tenths) { timeout = tenths; }

    // The reply now due is this many bytes long. Reads then take it in pieces, sleeping while
    // it streams in, never past its end; it must be complete within twice its line time plus
    // the time-out. Forgotten once it is read, at a time-out and by clearInputBuffer.
    void expectReply(uint32_t bytes);

    void writeByte(uint8_t byte);
    void writeInt(uint16_t word);
    uint8_t readByte();
    uint16_t readInt();
    int32_t read_timeout(uint8_t* array, uint16_t offset, uint8_t count, uint32_t timeoutUs);
    int32_t write_timeout(uint8_t* array, uint16_t offset, uint8_t count, uint32_t timeoutUs);
    bool readBlock(uint8_t* array, uint16_t offset);
    void writeBlock(uint8_t* array, uint16_t offset, uint8_t length);
    void printStatistics();
    // Where the link's warnings and statistics go; nullptr: nowhere. Standard output until set.
    void setConsole(std::ostream* stream) { console = stream; }

private:
    static constexpr size_t maxBlockData = 64;
    static constexpr size_t readAheadSize = 4096;

    void fillReadAhead();
    size_t takeReadAhead(uint8_t* target, size_t count);
    void forgetReply();
    [[noreturn]] void fail(const char* message, int error, const char* hint = nullptr, int code = -1) const;
    [[noreturn]] void replyTooSlow();
    void release() noexcept;
    void printLine(const std::string& line) const;

    int32_t descriptor = -1;
    uint32_t baudrate = 9600;
    uint8_t timeout = 5;
    uint8_t frame[maxBlockData + 3] = {};
    uint32_t blocksTotal = 0;
    uint32_t blocksFailed = 0;

    bool isOpen = false;
    std::ostream* console = &std::cout;
    std::string devicePath;
    uint8_t readAhead[readAheadSize] = {};
    size_t aheadStart = 0;
    size_t aheadEnd = 0;
    uint32_t replyLeft = 0;  // bytes of the hinted reply not yet read from the device
    uint32_t replyTotal = 0;
    bool replyStarted = false;
    std::chrono::steady_clock::time_point replyDeadline;
};
