#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include "system_error.h"

/// @file usart.h
/// The serial link to the Veltra board: a raw 8N1 serial device and the wire units of the board
/// protocol (bytes, 16-bit words low byte first, checksummed blocks).
///
/// Threads: a USART object is used from one thread at a time; different objects on different
/// devices may be used from different threads at once. Every call is synchronous: it returns
/// when its bytes are written or read, or throws. The reads wait at most the time-out (tenths of
/// a second, setTimeout) per byte; a signal that arrives during a wait ends it with
/// USARTException and code() EINTR, so a stop request is never held up by the line.

/// Failure of the serial device or of a transfer on it. what() is the German message with the
/// device, the OS's reason and a hint where one helps; code() the OS error number. Like every
/// exception of the library it is a sys::SystemError, a std::runtime_error with code().
class USARTException : public sys::SystemError {
public:
    /// @param message the text what() returns. code() is 0.
    explicit USARTException(const char* message);
    /// @param message the text what() returns.
    /// @param code the OS error number behind the failure (errno), 0 for none: ENOENT for a
    /// missing device, EACCES for one without permission, EBUSY for one another program holds,
    /// EIO for a lost line, EINTR for a wait a signal ended, ...; 0 where the failure has none
    /// (a refused block, a rate without a setting).
    explicit USARTException(const std::string& message, int code = 0);
    ~USARTException() override;
};

/// A byte that did not arrive within the time-out (readByte, readInt and the reads built on
/// them); code() is ETIMEDOUT.
class TimeoutException : public sys::SystemError {
public:
    /// @param message the text what() returns; an empty one is replaced by "Timeout reached (<timeout>)".
    /// @param timeout the time-out in force, in tenths of a second (kept, without an accessor).
    TimeoutException(const std::string& message, int32_t timeout);
    ~TimeoutException() override;

private:
    [[maybe_unused]] int32_t timeout;  // kept with the exception; it has no accessor
};

/// What a look at a serial device found (USART::lookAt): free for the driver, held by another
/// program, or not to be opened.
struct DeviceLook {
    /// Free: openDevice could take it; Busy: another program holds it; Unusable: see error.
    enum class State { Free, Busy, Unusable };
    State state = State::Unusable;  ///< what was found
    int error = 0;                  ///< for Unusable, why, as an errno (ENOENT, EACCES, ENOTTY, ...)
    const char* hint = nullptr;     ///< for Unusable, the hint openDevice would give, or nullptr
};

/// Host end of the serial line to the board: raw 8N1 device, bytes, words and checksummed
/// blocks. The device is held exclusively (flock and TIOCEXCL) while open; it is closed at the
/// latest when the object goes. Movable, not copyable: one object owns one descriptor.
class USART {
public:
    /// A link without a device, at 9600 baud and a time-out of 5 tenths of a second.
    USART() = default;
    /// Closes the device if it is open; never throws.
    ~USART();
    /// Takes over other's device and settings; other is left without a device.
    /// @param other the link to take over.
    USART(USART&& other) noexcept;
    /// Closes this object's device, then takes over other's; other is left without a device.
    /// @param other the link to take over.
    /// @return this object.
    USART& operator=(USART&& other) noexcept;
    /// Not copyable: one object owns one descriptor.
    USART(const USART&) = delete;
    /// Not copyable: one object owns one descriptor.
    /// @return never: deleted.
    USART& operator=(const USART&) = delete;

    /// Opens path as the board's line: raw 8N1 at the baud rate set (setBaudrate), exclusive
    /// (flock, then TIOCEXCL), both buffers emptied. Does not block on a held device: another
    /// holder is a failure at once.
    /// @param path the serial device, e.g. "/dev/ttyUSB0" or a link to a pseudo-terminal.
    /// @throws USARTException "Fehler beim Öffnen des Gerätes" (code() ENOENT, EACCES, EBUSY
    /// for a held device, ...), or for the later steps their own texts (reading or setting the
    /// device parameters, the baud rate, emptying the buffers); nothing stays open then.
    void openDevice(std::string path);
    /// Whether openDevice could take the device: opens it without waiting, tries the lock that
    /// openDevice takes and gives it up at once. Reads nothing and changes no line setting, so a
    /// program that holds the device goes on undisturbed. Never throws; does not block.
    /// @param path the device to look at.
    /// @return Free, Busy, or Unusable with the errno (ENOTTY for a path that is no terminal).
    static DeviceLook lookAt(const std::string& path);
    /// Closes the device and lets go of its lock.
    /// @throws USARTException "Fehler beim Schließen des Gerätes" with code() EBADF when none
    /// is open, or close's errno (the descriptor is gone then all the same).
    void closeDevice();
    /// Discards what was received but not yet read (tcflush TCIFLUSH), the read-ahead and the
    /// reply hint. @throws USARTException "Fehler beim Leeren des Eingangspuffers" with the errno.
    void clearInputBuffer();
    /// Discards what was written but not yet sent (tcflush TCOFLUSH).
    /// @throws USARTException "Fehler beim Leeren des Ausgangspuffers" with the errno.
    void clearOutputBuffer();
    /// Discards input until the line has been quiet for quietMs, for at most limitMs; blocks
    /// that long at most.
    /// @param quietMs milliseconds without a byte that count as quiet.
    /// @param limitMs milliseconds after which it returns in any case.
    /// @throws USARTException with code() EINTR when a signal ends the wait, EIO when the line is lost.
    void discardUntilQuiet(unsigned quietMs, unsigned limitMs);
    /// For the rest of a reply that was not read to its end (a signal, a time-out): discards input
    /// until the line has been quiet for quietMs. It waits until the last hinted reply's deadline
    /// (expectReply) has passed, and at least minimumMs.
    /// @param quietMs milliseconds without a byte that count as quiet.
    /// @param minimumMs the least time it waits, in milliseconds.
    /// @return true when the line came to rest; false when it is still not quiet then.
    /// @throws USARTException when a signal ends the wait (EINTR) or the line is lost (EIO).
    bool discardRestOfReply(unsigned quietMs, unsigned minimumMs);
    /// Whether the line is gone. Never throws; does not block.
    /// @return true when no device is open, or once the line is found gone (hung up, adapter
    /// pulled) by a read or a write or by looking now; the device must then be opened anew.
    bool lineLost();

    /// @return the baud rate set (bits per second).
    uint32_t getBaudrate() const { return baudrate; }
    /// Sets the baud rate for the next openDevice and for writeBlock's timing at once.
    /// @param rate bits per second, e.g. 115200.
    void setBaudrate(uint32_t rate) { baudrate = rate; }
    /// @return the time-out of one byte, in tenths of a second.
    uint8_t getTimeout() const { return timeout; }
    /// Sets the time-out of one byte for the reads from the next call on.
    /// @param tenths tenths of a second; 0: a read times out at once.
    void setTimeout(uint8_t tenths) { timeout = tenths; }

    /// The reply now due is this many bytes long. Reads then take it in pieces, sleeping while
    /// it streams in, never past its end; it must be complete within twice its line time plus
    /// the time-out. Forgotten once it is read, at a time-out and by clearInputBuffer.
    /// @param bytes the length of the reply in bytes.
    void expectReply(uint32_t bytes);

    /// Sends one byte; a short write is told as a warning ("WARNUNG: Fehler beim Senden (...)")
    /// and tried once more after 100 ms.
    /// @param byte the byte.
    /// @throws USARTException "Fehler beim Senden: writeByte()" with the errno when the second
    /// try fails too.
    void writeByte(uint8_t byte);
    /// Sends a 16-bit word, low byte first, in one write.
    /// @param word the word.
    /// @throws USARTException "Fehler beim Senden: writeInt()" with the errno.
    void writeInt(uint16_t word);
    /// Receives one byte; blocks until it comes, at most the time-out.
    /// @return the byte.
    /// @throws TimeoutException "Verbindung unterbrochen." when none comes in time;
    /// USARTException with EINTR when a signal ends the wait, with EIO when the line is lost.
    uint8_t readByte();
    /// Receives a 16-bit word, low byte first, as two readByte calls.
    /// @return the word. @throws as readByte.
    uint16_t readInt();
    /// Reads exactly count bytes into array[offset...] within timeoutUs microseconds.
    /// @param array the target, with room for offset + count bytes.
    /// @param offset where in array the bytes go.
    /// @param count how many bytes.
    /// @param timeoutUs the limit in microseconds; 0: nothing is read.
    /// @return count when all came in time, else 0 (what came is not kept apart). Never throws.
    int32_t read_timeout(uint8_t* array, uint16_t offset, uint8_t count, uint32_t timeoutUs);
    /// Writes the count bytes array[offset...] within timeoutUs microseconds, each try from the first.
    /// @param array the source, offset + count bytes long.
    /// @param offset where in array the bytes start.
    /// @param count how many bytes.
    /// @param timeoutUs the limit in microseconds; 0: nothing is written.
    /// @return count when all went out; else the result of the last write (-1, 0 or short), -1
    /// for a limit of 0. Never throws.
    int32_t write_timeout(uint8_t* array, uint16_t offset, uint8_t count, uint32_t timeoutUs);
    /// Receives one checksummed block (length, data, checksum) into array[offset...] and answers
    /// it (0xFF accepted, 0xFE rejected).
    /// @param array the target, with room for offset + 255 bytes.
    /// @param offset where in array the data go.
    /// @return true when a block came and its checksum held; false for a rejected block or one
    /// whose data did not come within the time-out ("block timeout: " on the console).
    /// @throws TimeoutException when its length byte does not come; USARTException with EINTR
    /// or EIO as readByte.
    bool readBlock(uint8_t* array, uint16_t offset);
    /// Sends one checksummed block and waits until the board accepts it, sending it anew after a
    /// rejection ("block failed, retry") and the end byte again while no answer comes
    /// ("WARNING: read error (...)", at most 255 times). Blocks for as long as that takes.
    /// @param array the data, offset + length bytes long; not changed.
    /// @param offset where in array the data start.
    /// @param length data bytes, at most 64.
    /// @throws USARTException for a block over 64 bytes, "fatal (send): N" when the frame does
    /// not go out, "fatal: 0" when the board never answers, and as clearOutputBuffer.
    void writeBlock(uint8_t* array, uint16_t offset, uint8_t length);
    /// Prints one line on standard output: blocks sent, accepted and rejected (writeBlock).
    void printStatistics();
    /// Where the link's warnings and statistics go, from now on.
    /// @param stream the stream, which must outlive its use; nullptr: nowhere. Standard output until set.
    void setConsole(std::ostream* stream) { console = stream; }

private:
    static constexpr size_t maxBlockData = 64;
    static constexpr size_t readAheadSize = 4096;

    void fillReadAhead();
    size_t takeReadAhead(uint8_t* target, size_t count);
    void forgetReply();
    [[noreturn]] void fail(const char* message, int error, const char* hint = nullptr, int code = -1) const;
    [[noreturn]] void replyTooSlow();
    [[noreturn]] void failLost(int error);
    [[noreturn]] void failSend(const char* message, int error);
    void release() noexcept;
    void printLine(const std::string& line) const;

    int32_t descriptor = -1;  // owned here; closed through sys::UniqueFd (the header stays self-contained)
    uint32_t baudrate = 9600;
    uint8_t timeout = 5;
    uint8_t frame[maxBlockData + 3] = {};
    uint32_t blocksTotal = 0;
    uint32_t blocksFailed = 0;

    bool isOpen = false;
    std::ostream* console = &std::cout;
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
