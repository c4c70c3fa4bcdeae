#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// Failure of the serial device or of a transfer on it.
class USARTException : public std::exception {
public:
    explicit USARTException(const char* message);
    explicit USARTException(const std::string& message);
    ~USARTException() override;
    const char* what() const noexcept override;

private:
    std::string message;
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
    void closeDevice();
    // Also empties the read-ahead and forgets the reply hint.
    void clearInputBuffer();
    void clearOutputBuffer();
    // Discards input until the line has been quiet for quietMs, for at most limitMs.
    void discardUntilQuiet(unsigned quietMs, unsigned limitMs);
    // For the rest of a reply that was not read to its end (a signal, a time-out): discards input
    // until the line has been quiet for quietMs. It waits until the last hinted reply's deadline
    // (expectReply) has passed, and at least minimumMs; false when the line is still not quiet then.
    // Throws USARTException when a signal ends the wait or the line is lost.
    bool discardRestOfReply(unsigned quietMs, unsigned minimumMs);
    // True when no device is open, or once the line is found gone (hung up, adapter pulled) by a
    // read or a write or by looking now; the device must then be opened anew.
    bool lineLost();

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

private:
    static constexpr size_t maxBlockData = 64;
    static constexpr size_t readAheadSize = 4096;

    void fillReadAhead();
    size_t takeReadAhead(uint8_t* target, size_t count);
    void forgetReply();
    [[noreturn]] void fail(const char* message, int error, const char* hint = nullptr) const;
    [[noreturn]] void replyTooSlow();
    [[noreturn]] void failLost(int error);
    [[noreturn]] void failSend(const char* message, int error);
    void release() noexcept;

    int32_t descriptor = -1;
    uint32_t baudrate = 9600;
    uint8_t timeout = 5;
    uint8_t frame[maxBlockData + 3] = {};
    uint32_t blocksTotal = 0;
    uint32_t blocksFailed = 0;

    bool isOpen = false;
    bool lost = false;
    std::string devicePath;
    uint8_t readAhead[readAheadSize] = {};
    size_t aheadStart = 0;
    size_t aheadEnd = 0;
    uint32_t replyLeft = 0;  // bytes of the hinted reply not yet read from the device
    uint32_t replyTotal = 0;
    bool replyStarted = false;
    std::chrono::steady_clock::time_point replyDeadline;
};
