// veltra-sim: a virtual Veltra board on a pseudo-terminal, answering the driver's requests
// as the board's firmware would.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "board.h"
#include "firmware.h"
#include "pty_line.h"
#include "sim_options.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void sleepMs(unsigned ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR && !stopRequested) {
    }
}

// Serves requests until stopped or hung up.
void serve(PtyLine& line, Firmware& firmware, const SimOptions& options) {
    while (!stopRequested) {
        pollfd entry{line.descriptor(), POLLIN, 0};
        if (::poll(&entry, 1, 500) <= 0) {
            continue;
        }
        unsigned char buffer[4096];
        const ssize_t received = ::read(line.descriptor(), buffer, sizeof buffer);
        if (received <= 0) {
            sleepMs(10);
            continue;
        }
        for (ssize_t i = 0; i < received; ++i) {
            const std::string reply = firmware.feed(buffer[i]);
            if (reply.empty()) {
                continue;
            }
            sleepMs(options.delayMs);
            if (!line.send(reply, options.pace)) {
                return;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::cout << simUsage;
        return 0;
    }
    if (argc == 2 && first == "--version") {
        std::cout << "veltra-sim " VELTRA_VERSION "\n";
        return 0;
    }
    SimOptions options;
    std::string error;
    if (!parseSimOptions(argc, argv, options, error)) {
        std::cerr << "veltra-sim: " << error << "\n" << simUsage;
        return 2;
    }
    installStopHandlers();
    PtyLine line(stopRequested);
    line.setHangupAfter(options.hangupAfter);
    if (!options.linkPath.empty()) {
        ::unlink(options.linkPath.c_str());
        if (::symlink(line.devicePath().c_str(), options.linkPath.c_str()) != 0) {
            std::cerr << "veltra-sim: Link " << options.linkPath << " konnte nicht angelegt werden." << std::endl;
            return 1;
        }
    }
    std::ofstream logFile;
    if (!options.logPath.empty()) {
        logFile.open(options.logPath, std::ios::trunc);
    }
    Board board(options.board);
    Firmware firmware(board, options.faults, logFile.is_open() ? &logFile : nullptr);
    std::cout << line.devicePath() << std::endl;
    serve(line, firmware, options);
    firmware.logState();
    if (!options.linkPath.empty()) {
        ::unlink(options.linkPath.c_str());
    }
    return 0;
}
