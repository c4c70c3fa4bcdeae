/*
 * Records the first stop signal in a flag that the program polls through stopSignal(); the handler
 * does nothing else, as little more is allowed in signal context.
 */
#include "stop_signal.h"

#include <signal.h>

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t noted = 0;

void noteStopSignal(int signal) {
    if (noted == 0) {
        noted = signal;
    }
}

// A signal the program was started to ignore (nohup, a pipeline that ignores SIGPIPE) stays ignored.
void catchSignal(int signal, int flags) {
    // With a null action, sigaction only reports the present setting, so an ignored signal is left
    // as it was.
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void catchStopSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // SA_RESETHAND restores the default action on first delivery, so a second SIGINT kills the
        // process.
        catchSignal(signal, SA_RESETHAND);
    }
    catchSignal(SIGPIPE, 0);
}

int stopSignal() {
    return noted;
}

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
