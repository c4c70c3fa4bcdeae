#pragma once

#include <time.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "unique_fd.h"

// The board's end of the line: the master side of a pseudo-terminal whose slave the
// driver opens as its serial device.
class PtyLine {
public:
    // Sending gives up as soon as stop is set, even while the reader takes nothing. Throws
    // sys::SystemError with a German message, the reason and its errno when no pseudo-terminal can be had.
    explicit PtyLine(const volatile std::sig_atomic_t& stop);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& devicePath() const { return slavePath; }
    int descriptor() const { return master.get(); }
    // Readable when a program has closed the device.
    int closeWatch() const { return watch.get(); }
    // A real adapter's terminal ends with its last close, and its exclusive mode with it; this
    // one lives on, so the mode is lifted here, for a driver that ended without lifting it.
    void deviceClosed();

    // Sends bytes; paced, each takes one byte time of 115200 8N1. Returns false once the
    // byte budget is spent and the line has been hung up.
    bool send(const std::string& bytes, bool pace);
    // Sends bytes one every gapNs nanoseconds (0: all at once).
    bool sendSpaced(const std::string& bytes, long gapNs);
    // The request now read came in at this moment: the next paced reply keeps its pace from
    // here, as a board that sends while it measures would, so the time the model takes to
    // compute the reply does not stretch it.
    void requestArrived();
    void setHangupAfter(long bytes) { budget = bytes; }
    // Like a pulled plug: after this many bytes the line drops at once, with no time to drain.
    void setUnplugAfter(long bytes) {
        budget = bytes;
        unplug = true;
    }
    // Models a USB adapter's latency timer: bytes reach the host in packets of 62, and a part
    // packet only once the line has been quiet for ms milliseconds (-1: no model, byte by byte).
    void setAdapterLatency(int ms) { latencyMs = ms; }
    void hangUp();

private:
    sys::UniqueFd master;
    sys::UniqueFd slaveHold;  // keeps the line up while the driver closes and reopens it
    sys::UniqueFd watch;
    timespec arrival{};  // of the request being answered; zero once its reply is sent
    std::string slavePath;
    long budget = -1;
    bool unplug = false;
    int latencyMs = -1;
    std::string packet;  // bytes the adapter model holds back
    const volatile std::sig_atomic_t& stop;

    bool writeAll(const char* data, size_t size);
    bool forward(const char* data, size_t size);
    bool flushPacket(bool afterQuiet);
};
