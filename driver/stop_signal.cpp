#include "stop_signal.h"

#include <signal.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t noted = 0;

void noteStopSignal(int signal) {
    noted = signal;
}

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int stopSignal() {
    return noted;
}
