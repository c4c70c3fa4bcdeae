/*
 * Turns a pending termination signal into an exception: checkStop asks sys::stopSignal() and
 * throws once it is not 0, and Stopped reads the signal again to name it in its text.
 */
#include "stop_signal.h"

#include <signal.h>

#include <string>

#include "termination_signals.h"

const char* stopSignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGPIPE:
        return "SIGPIPE";
    default:
        return "Signal";
    }
}

Stopped::Stopped() : sys::SystemError(std::string("Abgebrochen (") + stopSignalName(sys::stopSignal()) + ")", 0) {}

void checkStop() {
    if (sys::stopSignal() != 0) {
        throw Stopped();
    }
}
