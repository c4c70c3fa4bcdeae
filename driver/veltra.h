#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "usart.h"

/// @file veltra.h
/// The board driver: one object per process that owns the serial link to the Veltra board and
/// offers the board's requests (digital ports, DIP switch, analog outputs and inputs, analog
/// sequences, self-test, board information).
///
/// Threads: the driver object is one per process and not thread-safe; use it from one thread,
/// or guard every call with one mutex. Every request is synchronous: it writes the request, reads
/// the whole reply and returns, blocking for the reply's line time plus the link's time-out
/// (0.5 s per byte at most; an analog sequence of 1024 pairs takes about 0.4 s at 115200 baud).
/// A signal during a wait ends the request with USARTException, code() EINTR; the next request
/// first lets the rest of that reply pass.

/// Failure reported by the board driver (a refused start, a failed link test, a sequence the
/// board broke off, ...). what() is the German message; code() the OS error number where the
/// OS gave one, else 0. A sys::SystemError, as every exception of the library.
class DriverException : public sys::SystemError {
public:
    /// @param message the text what() returns. code() is 0.
    explicit DriverException(const char* message);
    /// @param message the text what() returns.
    /// @param code the OS error number behind the failure, 0 for none.
    explicit DriverException(const std::string& message, int code = 0);
    ~DriverException() override;
};

/// The board's acknowledgement byte.
constexpr uint8_t REPLY_OK = 0xFF;

/// Request codes of the board protocol, the first byte of every request.
enum VeltraRequest : uint8_t {
    REQ_DISCARD = 0,           ///< ignored by the board; resynchronises the line
    REQ_TEST_ECHO = 1,         ///< echo of one byte
    REQ_BOARD_INFO = 2,        ///< firmware version, time and date
    REQ_TEST_INT = 3,          ///< a word back times three
    REQ_SELF_TEST = 4,         ///< self-test mode
    REQ_DIGITAL_WRITE_0 = 5,   ///< set digital port 0
    REQ_DIGITAL_WRITE_1 = 6,   ///< set digital port 1
    REQ_DIGITAL_READ_0 = 7,    ///< read digital input 0
    REQ_DIGITAL_READ_1 = 8,    ///< read digital input 1
    REQ_DIP_SWITCH = 9,        ///< read the DIP switch
    REQ_ANALOG_WRITE_0 = 10,   ///< set analog output 0
    REQ_ANALOG_WRITE_1 = 11,   ///< set analog output 1
    REQ_ANALOG_READ = 12,      ///< read one analog input
    REQ_ANALOG_SEQUENCE = 13,  ///< a timed analog sequence
};

/// The one access point to the Veltra board. The first getInstance() finds the adapter
/// (VELTRA_DEVICE, else the first /dev/ttyUSB*, else the first /dev/ttyACM*), opens the link
/// at 115200 baud, lets the rest of an earlier reply pass, tests it and prints the firmware.
/// A request that ends by an exception (a signal, a time-out) may leave the rest of its reply
/// on the line; the next request first lets it pass. Every request below throws, beside what
/// it names, the link's exceptions: TimeoutException when the board does not answer in time,
/// USARTException (code() EINTR after a signal, EIO when the line is lost), and
/// DriverException when the rest of an earlier reply does not come to rest.
///
/// Analog values are converter codes, 0 to 1023 for 0 V to the board's reference (5 V nominal).
class Veltra {
public:
    /// The driver object, started on the first call. Once its line was lost (linkLost), a later
    /// call opens the device anew, found as at the first call, in the same object.
    /// @return the one driver object, never nullptr; it lives until the process ends.
    /// @throws DriverException when no adapter is found or the link test fails; USARTException
    /// when the device cannot be opened (code() ENOENT, EACCES, EBUSY, ...); TimeoutException
    /// when the board does not answer.
    static Veltra* getInstance();
    /// The same; the first call starts on device instead of searching, unless it is empty.
    /// @param device the serial device, or "" to search as getInstance().
    /// @return the one driver object.
    /// @throws as getInstance(), and DriverException when the driver is already started on
    /// another device (one process has one link).
    static Veltra* getInstance(const std::string& device);
    /// Where the driver's console lines go (start-up, link repair, warnings of the link), from now on.
    /// @param stream the stream, which must outlive its use; nullptr: nowhere. Standard output until set.
    static void setConsole(std::ostream* stream);
    /// @return the device the link was opened on.
    const std::string& devicePath() const { return path; }
    /// Whether the line to the adapter is gone. Does not block; never throws.
    /// @return true once the line is found gone (hung up, adapter pulled).
    bool linkLost() { return usart.lineLost(); }

    /// Repairs a disturbed line: up to three times discard() and an echo test.
    /// @throws DriverException "Verbindung kann nicht repariert werden" when no test passes.
    void reconnect();
    /// Sends eight discard requests 1 ms apart and empties the input, to bring the board's
    /// request reader back to the start of a request.
    void discard();
    /// Echo test with a random byte.
    /// @return true when the board acknowledged and echoed the byte.
    bool testConnection();
    /// Word test with a random word below 21845.
    /// @return true when the board answered three times the word.
    bool testIntConv();
    /// The firmware's identification.
    /// @return its texts in order: version, time, date (as many as the board sends).
    /// @throws DriverException when the board's status byte is not REPLY_OK.
    std::vector<std::string> getBoardInfo();
    /// Sleeps ms milliseconds, the whole time (resumed after signals). Never throws.
    /// @param ms milliseconds.
    void delay_ms(uint16_t ms);
    /// Sleeps us microseconds, the whole time (resumed after signals). Never throws.
    /// @param us microseconds.
    void delay_us(uint16_t us);
    /// Runs command with /bin/sh -c and reads its standard output to the end; blocks until the
    /// shell ends.
    /// @param command the shell command.
    /// @return what the command wrote to standard output.
    /// @throws DriverException with the OS error number when the shell cannot be started.
    static std::string exec(const std::string& command);
    /// The first device that matches.
    /// @param patterns glob patterns such as "/dev/ttyUSB*", tried in order.
    /// @return the first path, in sorted order, that matches the first of the patterns to match
    /// any; "" when none matches. Never throws.
    static std::string firstDevice(const std::vector<std::string>& patterns);

    /// Switches the board into its self-test mode.
    /// @return true when the board acknowledged the request (REPLY_OK), false when it refused it.
    bool activateSelfTestMode();
    /// Sets digital port 0.
    /// @param value the port's eight bits.
    /// @return true when the board acknowledged, false when it refused.
    bool digitalWrite0(uint8_t value);
    /// Sets digital port 1.
    /// @param value the port's eight bits.
    /// @return true when the board acknowledged, false when it refused.
    bool digitalWrite1(uint8_t value);
    /// Reads digital input 0.
    /// @return its eight bits.
    uint8_t digitalRead0();
    /// Reads digital input 1.
    /// @return its eight bits.
    uint8_t digitalRead1();
    /// Reads the DIP switch.
    /// @return its eight bits.
    uint8_t readDipSwitch();
    /// Sets analog output 0 (the supply of the circuits).
    /// @param value the code, 0 to 1023 (0 V to the reference).
    /// @return true when the board acknowledged, false when it refused (a code out of range).
    bool analogWrite0(uint16_t value);
    /// Sets analog output 1 (the gate or base of the circuits).
    /// @param value the code, 0 to 1023.
    /// @return true when the board acknowledged, false when it refused.
    bool analogWrite1(uint16_t value);
    /// Reads one analog input.
    /// @param channel the input, 0 to 7.
    /// @return its code, 0 to 1023.
    uint16_t analogRead(uint8_t channel);
    /// Runs an analog sequence: output 0 steps from start by delta, count times, and after each
    /// step channelA is read into bufferA[offsetA + i] and channelB into bufferB[offsetB + i]
    /// (codes 0 to 1023). A pair with a value above 1023, which no converter gives, is left as
    /// read, said once on the console ("bad data detected") and its position i noted: the result
    /// is the number of such pairs and flaggedPairs() their positions. Blocks for the reply's
    /// line time: 4 bytes a pair, about 0.35 ms a pair at 115200 baud.
    /// @param channelA the input read into bufferA, 0 to 7.
    /// @param bufferA the first target; at least offsetA + count values long.
    /// @param offsetA where in bufferA the sequence starts.
    /// @param channelB the input read into bufferB, 0 to 7.
    /// @param bufferB the second target; at least offsetB + count values long.
    /// @param offsetB where in bufferB the sequence starts.
    /// @param start the first code of output 0.
    /// @param delta the step of output 0 between two pairs, in codes (negative: downwards).
    /// @param count the number of pairs.
    /// @return the number of pairs flagged as bad data (0 for a clean sequence).
    /// @throws DriverException "Sequenz unterbrochen" when the board ends the sequence without
    /// its acknowledgement (the pairs read until then are in the buffers), and the link's exceptions.
    uint32_t analogSequence(uint8_t channelA, uint16_t* bufferA, uint32_t offsetA, uint8_t channelB, uint16_t* bufferB,
                            uint32_t offsetB, uint16_t start, int16_t delta, uint16_t count);
    /// The pairs the latest analogSequence flagged as bad data. Cleared when the next sequence starts.
    /// @return their positions (0 to count - 1, ascending), empty when it flagged none; valid
    /// until the next analogSequence.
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
    std::string requestedDevice;    // the device the first getInstance named; empty: found by discovery
    std::vector<uint32_t> flagged;  // pairs of the latest sequence above the converter's range
    static Veltra* instance;
    static std::ostream* consoleStream;
};
