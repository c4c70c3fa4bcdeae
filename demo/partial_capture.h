#pragma once

#include <cstddef>
#include <string>

#include "captured_family.h"

struct CaptureCalibration;

// After a capture that did not end: writes the finished curves to partialFile (never over the
// complete file beside it; a partial file it replaces is named), or, when that fails, to a new
// file in TMPDIR (writeKeptCapture, capture_file.h), and says on standard error in one line how
// far the capture got and where it went, "N von M Kurven" with totalCurves as M. stopSignal is
// the signal that stopped the capture, or 0 after an error (whose message the caller has
// printed). With calibration, the record of the calibration the curves were captured with goes
// beside the file written. Returns the path written, or "" when nothing was.
std::string keepPartialCapture(const CapturedFamily& family, const std::string& partialFile, int stopSignal,
                               size_t totalCurves, const CaptureCalibration* calibration = nullptr);

// Tells that a family's file leaves out the dots above a curve without dots, if it does: kurvix
// labels curves by their place, so the file ends its curves below such a curve.
void reportLeftOut(const CapturedFamily& family, const std::string& fileName);
