#pragma once

// The calibration a capture applies and the record it leaves beside its file.

#include <optional>
#include <ostream>
#include <string>

#include "calibration.h"
#include "circuit.h"

class Veltra;

struct CaptureCalibration {
    std::optional<BoardCalibration> calibration;  // none: the capture keeps the board's nominal codes
    std::string adapter;                          // the adapter as the user names it ("" when it has no stable name)
    std::string path;                             // the file it came from, or where none was found ("": not looked)

    const BoardCalibration* get() const { return calibration ? &*calibration : nullptr; }
};

// The calibration for the board: the file chosen (--calibration, which must exist), else the
// adapter's stored one when there is one. One applied is announced on out: "[Veltra]
// Kalibrierung: PATH (vom CREATED)". Throws sys::SystemError (German, with the errno as readCalibration gives it; 0 for
// a mismatch) when the file cannot be read, is corrupt, holds values no board has, may come from another user (see
// readCalibration), is a link that leads nowhere, or was made for another adapter or another
// board: such a calibration is never applied, nor silently replaced by none, and the capture
// does not start.
CaptureCalibration findCaptureCalibration(Veltra& board, const std::string& device, const std::string& chosenFile,
                                          std::ostream& out);

// Writes the record of the calibration (or of its absence) beside captureFile, as
// FILE.kalibrierung.json. When that fails, an earlier record of that name is removed, so that
// none stands beside the new capture, and the error (sys::SystemError, with the errno of the
// failed replacement) is thrown.
void writeCalibrationRecord(const CaptureCalibration& calibration, const std::string& captureFile);

// The resistor values a capture on circuit uses and where each came from: the option given
// (--rdrain, --rbase: "option"), else the value stored with the calibration under the circuit's
// name of that resistor (R_D, R_C, R, R_B: "kalibrierung"), else the default ("vorgabe").
struct CaptureResistors {
    circuit::Resistors values;            // Ohm
    std::string drainSource = "vorgabe";  // of values.rDrain
    std::string baseSource = "vorgabe";   // of values.rBase
};

// The resistors of a capture on circuit: options holds the values of the command line (the
// defaults where not given), drainGiven and baseGiven whether --rdrain and --rbase were given;
// calibration the one applied, or nullptr.
CaptureResistors captureResistors(const circuit::Circuit& circuit, const circuit::Resistors& options, bool drainGiven,
                                  bool baseGiven, const BoardCalibration* calibration);
