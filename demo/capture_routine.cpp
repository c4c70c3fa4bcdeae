/*
 * Carries one capture from the target check to the exit status: check the files, take the stop
 * signals, capture, switch the outputs off, write. A complete family goes to the requested file,
 * while an error, a stop or a failed write leads to the partial file. The outputs are switched
 * before the file work, but a message that the board may still be on waits until the files are
 * done and then decides the status. The remaining functions turn exceptions and stops into the
 * same statuses for later steps.
 */
#include "capture_routine.h"

#include <exception>
#include <iostream>

#include "capture_file.h"
#include "partial_capture.h"
#include "safe_state.h"
#include "stop_signal.h"
#include "termination_signals.h"

namespace {

// ESC[1K clears from the start of the line to the cursor and the carriage return goes back to
// column 0, so the next text replaces the progress percentage.
const char* const eraseLine = "\x1b[1K\r";

void reportError(const std::string& text) {
    // Flushed first so that earlier output comes before the error when both streams share a
    // terminal.
    std::cout << std::flush;
    std::cerr << "[Veltra] Fehler: " << text << std::endl;
}

// The status of a routine whose board may still be on (stillOn not empty), told first: 1.
bool reportStillOn(const std::string& stillOn) {
    if (stillOn.empty()) {
        return false;
    }
    reportError(stillOn);
    return true;
}

}  // namespace

int refuseUnwritableTarget(const std::string& path) {
    try {
        checkCaptureTarget(path);
        return 0;
    } catch (const std::exception& e) {
        reportError(e.what());
        return 1;
    }
}

int captureToFile(Veltra& board, const CaptureRoutine& routine, CapturedFamily& family, const std::string& path) {
    if (refuseUnwritableTarget(path) != 0) {
        return 1;
    }
    sys::installTerminationSignals(sys::SignalMode::Stop);
    std::cout << routine.announcement << std::endl;
    bool complete = true;
    try {
        routine.capture(board, family);
    } catch (const std::exception& e) {
        complete = false;
        std::cout << eraseLine << std::flush;
        // A signal may also end a wait of the driver, which then reports that wait: a stop is no error.
        if (sys::stopSignal() == 0) {
            reportError(e.what());
        }
    }
    if (complete) {
        std::cout << eraseLine << std::flush;
    }
    // Reached by complete and failed captures alike, and before any file work that could take time
    // or throw.
    const std::string stillOn = setSafeState(board, routine.safeCode);
    if (complete && sys::stopSignal() == 0) {
        try {
            KurvixFile file = family.file();
            reportLeftOut(family, path);
            writeCapture(file, path, std::cout);
            try {
                if (routine.writeBeside) {
                    routine.writeBeside(file, path);
                }
            } catch (const std::exception& e) {
                // The main file is already written here, so the routine returns instead of also
                // keeping a partial one.
                reportError(e.what());
                reportStillOn(stillOn);
                return 1;
            }
            if (reportStillOn(stillOn)) {
                return 1;
            }
            // A stop while the file was written: the file is complete, the routine ends.
            return afterCapture([] {});
        } catch (const std::exception& e) {
            // No return here: a family that could not be written goes on to the partial file
            // below.
            reportError(e.what());
        }
    }
    // Read once, so that the partial capture's message and the exit status speak of the same
    // signal.
    const int stop = sys::stopSignal();
    const std::string kept =
        keepPartialCapture(family, partialName(path), stop, routine.totalCurves, routine.calibration);
    // A capture kept under another name, in the temporary folder, gets no companion files here.
    if (routine.keepBesidePartial && kept == partialName(path)) {
        routine.keepBesidePartial(kept);
    }
    if (routine.keepBeside && family.plottedCurves() > 0) {
        routine.keepBeside(family, path);
    }
    if (reportStillOn(stillOn)) {
        return 1;
    }
    // SIGINT, number 2, gives 130.
    return stop != 0 ? 128 + stop : 1;
}

int failedStatus(const std::exception& e) {
    std::cout << std::flush;
    const int stop = sys::stopSignal();
    if (stop != 0) {
        std::cerr << "[Veltra] " << Stopped().what() << std::endl;
        return 128 + stop;
    }
    std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
    return 1;
}

int afterCapture(const std::function<void()>& steps) {
    try {
        steps();
        checkStop();
        return 0;
    } catch (const std::exception& e) {
        return failedStatus(e);
    }
}
