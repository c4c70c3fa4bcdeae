#pragma once

#include <csignal>
#include <cstdint>
#include <string>

// The board's end of the line: the master side of a pseudo-terminal whose slave the
// driver opens as its serial device.
class PtyLine {
public:
    // Sending gives up as soon as stop is set, even while the reader takes nothing.
    explicit PtyLine(const volatile std::sig_atomic_t& stop);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& devicePath() const { return slavePath; }
    int descriptor() const { return master; }

    // Sends bytes; paced, each takes one byte time of 115200 8N1. Returns false once the
    // byte budget is spent and the line has been hung up.
    bool send(const std::string& bytes, bool pace);
    void setHangupAfter(long bytes) { budget = bytes; }
    void hangUp();

private:
    int master = -1;
    int slaveHold = -1;  // keeps the line up while the driver closes and reopens it
    std::string slavePath;
    long budget = -1;
    const volatile std::sig_atomic_t& stop;

    bool writeAll(const char* data, size_t size);
};
