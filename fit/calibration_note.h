#pragma once

#include <string>

#include "capture_reading.h"

// Which calibration a fitted capture was taken with, as the results say it: the JSON member and
// the model card's comment line. Pure: no I/O.

// What is known of the calibration of a capture.
struct CalibrationNote {
    enum class Kind { Calibrated, Uncalibrated, Unknown };
    Kind kind = Kind::Unknown;
    std::string source;   // the calibration file the capture applied ("" when not known)
    std::string created;  // when that calibration was made, ISO 8601 UTC
};

// From a capture record: the calibration it applied (its file, "quelle", and date) or none.
CalibrationNote calibrationNoteOf(const CaptureRecordContents& record);

// The result file's member, without braces around it:
//   "calibration": {"calibrated": true, "source": "/home/lab/.config/veltra/x.json", "created": "2027-..."}
//   "calibration": {"calibrated": false, "note": "unkalibriert: jeder Code steht für 5 V / 1023"}
// and nothing (no member) where it is not known: a measurement file without record keeps the
// result it has always had.
std::string calibrationMember(const CalibrationNote& note);

// The comment line that ends the model card, with its line end:
//   "* Gemessen mit der Kalibrierung /home/lab/.config/veltra/x.json vom 2027-01-05T03:30:48Z\n"
//   "* Gemessen unkalibriert (jeder Code steht für 5 V / 1023)\n"
// and nothing where it is not known (a measurement file without record: the card stays as such
// cards have always been).
std::string calibrationCardLine(const CalibrationNote& note);
