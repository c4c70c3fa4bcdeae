#pragma once

#include "system_error.h"

// The demo's capture routines take the termination signals in the system layer's stop mode
// (sys::installTerminationSignals(sys::SignalMode::Stop)): SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGPIPE only mark a stop (sys::stopSignal()), which a routine takes between two board requests
// (a signal also ends a wait of the driver). A second signal of the same kind ends the program.

// The name of a stop signal ("SIGINT"), for messages; "Signal" for any other.
const char* stopSignalName(int signal);

// Raised between two board requests once a stop signal has arrived: "Abgebrochen (SIGINT)".
// A sys::SystemError with code 0: the stop is the user's, no failure of a call.
class Stopped : public sys::SystemError {
public:
    Stopped();
};

// Throws Stopped once a stop signal has arrived.
void checkStop();
