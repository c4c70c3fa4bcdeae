#pragma once

#include <stdexcept>

// The demo's capture routines take the termination signals in the system layer's stop mode
// (sys::installTerminationSignals(sys::SignalMode::Stop)): SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGPIPE only mark a stop (sys::stopSignal()), which a routine takes between two board requests
// (a signal also ends a wait of the driver). A second signal of the same kind ends the program.

// The name of a stop signal ("SIGINT"), for messages; "Signal" for any other.
const char* stopSignalName(int signal);

// Raised between two board requests once a stop signal has arrived: "Abgebrochen (SIGINT)".
class Stopped : public std::runtime_error {
public:
    Stopped();
};

// Throws Stopped once a stop signal has arrived.
void checkStop();
