// veltra-sim: a virtual Veltra board on a pseudo-terminal, answering the driver's requests
// as the board's firmware would.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "board.h"
#include "firmware.h"
#include "link_claim.h"
#include "program_options.h"
#include "pty_line.h"
#include "sim_files.h"
#include "sim_options.h"
#include "spice_device.h"
#include "standard_output.h"
#include "termination_signals.h"

namespace {

void sleepMs(unsigned ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the remaining time back into pause, so the loop sleeps only
    // the rest, unless a stop signal came in.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR && sys::stopSignal() == 0) {
    }
}

// Serves requests until stopped or hung up.
void serve(PtyLine& line, Firmware& firmware, const SimOptions& options) {
    unsigned replies = 0;
    while (sys::stopSignal() == 0) {
        pollfd entries[] = {{line.descriptor(), POLLIN, 0}, {line.closeWatch(), POLLIN, 0}};
        // The timeout bounds how long a stop can go unnoticed to half a second; a timeout and an
        // interrupted poll both lead back to the loop's condition.
        if (::poll(entries, 2, 500) <= 0) {
            continue;
        }
        if (entries[1].revents & POLLIN) {
            line.deviceClosed();
        }
        // Any event goes on to the read, not just POLLIN, so a hangup or error shows up there as a
        // failed read.
        if (entries[0].revents == 0) {
            continue;
        }
        unsigned char buffer[4096];
        const ssize_t received = ::read(line.descriptor(), buffer, sizeof buffer);
        if (received <= 0) {
            // Without this pause a condition that poll keeps reporting would make the loop spin.
            sleepMs(10);
            continue;
        }
        // Paced replies take their byte times from this moment, so it is stamped before the
        // firmware works on the bytes.
        line.requestArrived();
        for (ssize_t i = 0; i < received; ++i) {
            // One read may hold part of a request or several; the firmware keeps an incomplete one
            // until later bytes complete it.
            const std::string reply = firmware.feed(buffer[i]);
            if (reply.empty()) {
                continue;
            }
            if (options.delayMs > 0) {
                sleepMs(options.delayMs);
                // The stamp is renewed after the delay. With the old one, a 50 ms delay would
                // leave the first 576 or so paced bytes already due, and they would go out in one
                // burst.
                line.requestArrived();
            }
            // Replies are counted only while trickling is configured. With trickleFrom at 3 the
            // first two go out normally and the third and later ones are spaced; 0 or 1 spaces
            // them all.
            const bool trickle = options.trickleMs > 0 && ++replies >= options.trickleFrom;
            if (!(trickle ? line.sendSpaced(reply, options.trickleMs * 1000000L) : line.send(reply, options.pace))) {
                // False means that the line's byte budget is used up and it has hung up, so there
                // is nothing left to serve.
                return;
            }
        }
    }
}

}  // namespace

// Every failure ends with a message and status 1, none as an uncaught exception.
int main(int argc, char** argv) try {
    sys::takeStandardOutput("veltra-sim");
    SimOptions options;
    std::string error;
    switch (parseSimOptions(argc, argv, options, error)) {
    case SimCall::Wrong:
        std::cerr << cli::usageError("veltra-sim", error) << std::endl;
        return 2;
    case SimCall::Help:
        std::cout << simUsage;
        return 0;
    case SimCall::Version:
        std::cout << "veltra-sim " VELTRA_VERSION "\n";
        return 0;
    case SimCall::Run:
        break;
    }
    // The device is built before the log, the terminal and the link exist, so a model that cannot
    // be loaded ends the program with none of them to tidy up.
    std::unique_ptr<Device> device;
    try {
        const BoardSetup& setup = options.board;
        if (options.spicePath.empty()) {
            device = std::make_unique<BuiltInDevice>(setup.circuit,
                                                     BuiltInModels{setup.mosfet, setup.diode, setup.bjt, setup.rBase},
                                                     setup.errors);
        } else {
            // Held by its concrete type until the warnings are read, then handed over as a plain
            // Device.
            auto spice =
                std::make_unique<SpiceDevice>(options.spicePath, options.spiceModel, circuit::circuitOf(setup.circuit),
                                              setup.resistors(), options.verbose, setup.errors);
            for (const std::string& warning : spice->cardWarnings()) {
                std::cerr << "veltra-sim: Warnung: " << warning << "\n";
            }
            if (!options.verbose && !spice->warnings().empty()) {
                std::cerr << "veltra-sim: Warnung: ngspice zum Modell " << spice->modelName() << " aus "
                          << options.spicePath << ":\n";
                for (const std::string& warning : spice->warnings()) {
                    std::cerr << "  " << warning << "\n";
                }
            }
            device = std::move(spice);
        }
    } catch (const std::runtime_error& e) {
        std::cerr << "veltra-sim: " << e.what() << std::endl;
        return 2;
    }
    LogFile logFile;
    if (!options.logPath.empty() && !logFile.open(options.logPath, error)) {
        std::cerr << "veltra-sim: " << error << std::endl;
        return 1;
    }
    // A termination signal stops the serving (a second one of the same kind ends the program).
    sys::installTerminationSignals(sys::SignalMode::Stop);
    // The line keeps a reference to the stop flag, so a write waiting for a reader to make room
    // gives up on a stop too.
    PtyLine line(sys::stopFlag());
    line.setHangupAfter(options.hangupAfter);
    if (options.unplugAfter >= 0) {
        line.setUnplugAfter(options.unplugAfter);
    }
    line.setAdapterLatency(options.adapterLatencyMs);
    // Held to the end: while this sim runs, no other one takes its link.
    LinkClaim linkClaim;
    if (!options.linkPath.empty()) {
        std::string error;
        // The claim comes first: placing the link takes over a stale one, which is only right once
        // no other running sim can hold the path.
        if (!linkClaim.claim(options.linkPath, error) || !placeLink(options.linkPath, line.devicePath(), error)) {
            std::cerr << "veltra-sim: " << error << std::endl;
            return 1;
        }
    }
    Board board(options.board, std::move(device));
    // The firmware keeps a reference to the board and a bare pointer to the log stream, so both
    // must outlive it; the order of declaration sees to that.
    Firmware firmware(board, options.faults, logFile.isOpen() ? &logFile.stream() : nullptr);
    // Printed after the link is in place and flushed at once, so whoever waits for this line can
    // use either path.
    std::cout << line.devicePath() << std::endl;
    int status = 0;
    // Caught here and not by the handler around main, so that the final log line is still written
    // and the link removed after a failure.
    try {
        if (std::cout) {  // a board whose device line was lost cannot be found
            serve(line, firmware, options);
        }
    } catch (const std::runtime_error& e) {  // a SPICE model that fails at a new output-1 code
        std::cerr << "veltra-sim: " << e.what() << std::endl;
        status = 1;
    }
    // Must come before the log is finished, as it writes the last line to it.
    firmware.logState();
    if (logFile.isOpen() && !logFile.finish(error)) {
        std::cerr << "veltra-sim: " << error << std::endl;
        status = 1;
    }
    if (!options.linkPath.empty()) {
        // The claim is still held at this point, so no other sim can have put its own link at this
        // path in the meantime.
        removeLink(options.linkPath, line.devicePath());
    }
    return status;
} catch (const std::exception& e) {
    std::cerr << "veltra-sim: " << e.what() << std::endl;
    return 1;
}
