#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "captured_family.h"

class Veltra;
struct CaptureCalibration;

// What one of the demo's capture routines (kennlinie1, kennlinie2, kennwerte) does around the
// path that all of them share.
struct CaptureRoutine {
    // Printed before the capture: "Erfasse Ausgangskennlinien...".
    const char* announcement;
    // Curves of a complete family, the M of "N von M Kurven".
    size_t totalCurves;
    // Captures into the family, a curve at a time; throws on an error and Stopped on a stop.
    std::function<void(Veltra& board, CapturedFamily& family)> capture;
    // Optional: what goes beside the complete file at path once it is written (the raw
    // readings); throws on a failure, which ends the routine with 1 but keeps the file.
    std::function<void(const KurvixFile& file, const std::string& path)> writeBeside;
    // Optional: what goes beside the partial file after a capture that did not end, when it
    // finished a curve; says on standard error what it kept and throws nothing.
    std::function<void(const CapturedFamily& family, const std::string& path)> keepBeside;
    // Optional: the calibration the curves are captured with; its record goes beside the
    // partial file (beside the complete one, writeBeside writes it).
    const CaptureCalibration* calibration = nullptr;
    // Optional: what goes beside the partial file when it was written as path.teil (not in
    // TMPDIR); says on standard error only what it could not keep and throws nothing.
    std::function<void(const std::string& partialFile)> keepBesidePartial;
    // The code the outputs go to on every way out (setSafeState): 1023 for pmos and pnp.
    uint16_t safeCode = 0;
};

// The shared capture path. First makes sure that path and path.teil can be written
// (refuseUnwritableTarget) and ends with 1 before the board is touched when they cannot. Takes
// the stop signals (a stop ends the capture between two board
// requests), announces and runs routine.capture on board into family, switches the board's
// outputs off on every way out (setSafeState) and writes the family as path, with the progress
// line erased and a replaced file named on standard output.
// Returns 0 when the capture is complete, written and the board off: the routine goes on (fit,
// plot). Otherwise the exit status, with everything said on standard error: after an error or a
// stop during the capture, or a failed write of path, the finished curves go to path.teil with
// one line "N von M Kurven" (keepPartialCapture), or to a file in TMPDIR when path.teil cannot
// be written either; a board that may still be on is named and gives 1; a stop gives 128 + the
// signal, an error 1.
int captureToFile(Veltra& board, const CaptureRoutine& routine, CapturedFamily& family, const std::string& path);

// Before a routine sets the board: whether a capture to path can be written, with its partial
// file path.teil (checkCaptureTarget, capture_file.h). Returns 0 when it can; otherwise says why
// on standard error ("[Veltra] Fehler: Messung nicht begonnen: PATH kann nicht geschrieben
// werden: REASON. ...") and returns 1. A routine calls it before anything else it starts (a
// live plot, the calibration's look-up); captureToFile calls it too.
int refuseUnwritableTarget(const std::string& path);

// The status of a routine step that threw e, said on standard error: 128 + the signal after a
// stop ("[Veltra] Abgebrochen (SIGINT)": a signal also ends a wait of the driver, which then
// reports that wait), else 1 ("[Veltra] Fehler: WHAT").
int failedStatus(const std::exception& e);

// The steps of a routine after its complete capture (the fit, the plot): 0 once they are done
// and no stop came; 128 + the signal after a stop ("[Veltra] Abgebrochen (SIGINT)"), 1 after
// an error ("[Veltra] Fehler: ..."), each said on standard error.
int afterCapture(const std::function<void()>& steps);
