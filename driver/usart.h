#pragma once

#include <cstdint>
#include <exception>
#include <string>

// Failure of the serial device or of a transfer on it.
class USARTException : public std::exception {
public:
    explicit USARTException(const char* message);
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
class USART {
public:
    USART() = default;

    void openDevice(std::string path);
    void closeDevice();
    void clearInputBuffer();
    void clearOutputBuffer();

    uint32_t getBaudrate() const { return baudrate; }
    void setBaudrate(uint32_t rate) { baudrate = rate; }
    // Time-out in tenths of a second.
    uint8_t getTimeout() const { return timeout; }
    void setTimeout(uint8_t tenths) { timeout = tenths; }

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

    int32_t descriptor = -1;
    uint32_t baudrate = 9600;
    uint8_t timeout = 5;
    uint8_t frame[maxBlockData + 3] = {};
    uint32_t blocksTotal = 0;
    uint32_t blocksFailed = 0;
};
