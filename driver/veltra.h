#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "usart.h"

// Failure reported by the board driver.
class DriverException : public std::exception {
public:
    explicit DriverException(const char* message);
    explicit DriverException(const std::string& message);
    ~DriverException() override;
    const char* what() const noexcept override;

private:
    std::string message;
};

// The board's acknowledgement byte.
constexpr uint8_t REPLY_OK = 0xFF;

// Request codes of the board protocol.
enum VeltraRequest : uint8_t {
    REQ_DISCARD = 0,
    REQ_TEST_ECHO = 1,
    REQ_BOARD_INFO = 2,
    REQ_TEST_INT = 3,
    REQ_SELF_TEST = 4,
    REQ_DIGITAL_WRITE_0 = 5,
    REQ_DIGITAL_WRITE_1 = 6,
    REQ_DIGITAL_READ_0 = 7,
    REQ_DIGITAL_READ_1 = 8,
    REQ_DIP_SWITCH = 9,
    REQ_ANALOG_WRITE_0 = 10,
    REQ_ANALOG_WRITE_1 = 11,
    REQ_ANALOG_READ = 12,
    REQ_ANALOG_SEQUENCE = 13,
};

// The one access point to the Veltra board. The first getInstance() finds the adapter
// (VELTRA_DEVICE, else the first /dev/ttyUSB*, else the first /dev/ttyACM*), opens the link
// at 115200 baud, lets the rest of an earlier reply pass, tests it and prints the firmware.
// A request that ends by an exception (a signal, a time-out) may leave the rest of its reply
// on the line; the next request first lets it pass.
class Veltra {
public:
    // The driver object. Once its line was lost (linkLost), a later call opens the device
    // anew, found as at the first call, in the same object; throws as the first call does.
    static Veltra* getInstance();
    // The same; the first call starts on device instead, unless it is empty. Throws
    // DriverException when the driver is already started on another device (one process has
    // one link).
    static Veltra* getInstance(const std::string& device);
    // Where the driver's console lines go (start-up, link repair, warnings of the link), from
    // now on; nullptr: nowhere. Standard output until set. The stream must outlive its use.
    static void setConsole(std::ostream* stream);
    // The device the link was opened on.
    const std::string& devicePath() const { return path; }
    // True once the line to the adapter is found gone (hung up, adapter pulled).
    bool linkLost() { return usart.lineLost(); }

    void reconnect();
    void discard();
    bool testConnection();
    bool testIntConv();
    std::vector<std::string> getBoardInfo();
    void delay_ms(uint16_t ms);
    void delay_us(uint16_t us);
    static std::string exec(const std::string& command);
    // The first path, in sorted order, that matches the first of the patterns to match any.
    static std::string firstDevice(const std::vector<std::string>& patterns);

    bool activateSelfTestMode();
    bool digitalWrite0(uint8_t value);
    bool digitalWrite1(uint8_t value);
    uint8_t digitalRead0();
    uint8_t digitalRead1();
    uint8_t readDipSwitch();
    bool analogWrite0(uint16_t value);
    bool analogWrite1(uint16_t value);
    uint16_t analogRead(uint8_t channel);
    // Runs an analog sequence: output 0 steps from start by delta, count times, and after each
    // step channelA is read into bufferA[offsetA + i] and channelB into bufferB[offsetB + i]
    // (codes 0 to 1023; each buffer holds at least offset + count values). A pair with a value
    // above 1023, which no converter gives, is left as read, said once on the console ("bad
    // data detected") and its position i noted: the result is the number of such pairs and
    // flaggedPairs() their positions. Throws DriverException "Sequenz unterbrochen" when the
    // board ends the sequence without its acknowledgement, and the link's exceptions.
    uint32_t analogSequence(uint8_t channelA, uint16_t* bufferA, uint32_t offsetA, uint8_t channelB,
                            uint16_t* bufferB, uint32_t offsetB, uint16_t start, int16_t delta, uint16_t count);
    // The positions (0 to count - 1, ascending) of the pairs the latest analogSequence flagged
    // as bad data; empty when it flagged none. Cleared when the next sequence starts.
    const std::vector<uint32_t>& flaggedPairs() const { return flagged; }

private:
    Veltra();
    Veltra(const Veltra&) = delete;
    Veltra& operator=(const Veltra&) = delete;

    class Exchange;

    void init(const std::string& device);
    void testAndIdentify();
    static std::string findAdapter();
    static std::ostream& console();
    bool linkTestPasses();
    bool acknowledged(VeltraRequest code);
    bool acknowledgedByte(VeltraRequest code, uint8_t value);
    bool acknowledgedWord(VeltraRequest code, uint16_t value);
    uint8_t readByteReply(VeltraRequest code);

    USART usart;
    bool replyPending = false;  // a request ended before its reply was read to the end
    std::string messagePrefix;
    std::string path;
    std::string requestedDevice;  // the device the first getInstance named; empty: found by discovery
    std::vector<uint32_t> flagged;  // pairs of the latest sequence above the converter's range
    static Veltra* instance;
    static std::ostream* consoleStream;
};
