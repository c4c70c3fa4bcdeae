#pragma once

#include <string>
#include <vector>

#include "capture_reading.h"
#include "diode_fit.h"

// veltra-fit --modell diode: diode captures read with their records, fitted together, the
// results written as one set and reported.

// The call: the captures, the temperature of the fit and whether JSON is printed.
struct DiodeCall {
    std::vector<std::string> paths;  // each a capture whose record lies beside it
    double celsius = 25;             // °C, for U_T
    bool json = false;
};

// The lowest and highest temperature --temperature takes, °C: just above absolute zero, and far
// beyond what a diode survives.
constexpr double lowestCelsius = -273;
constexpr double highestCelsius = 1000;

// The fit's input from a record of the diode circuit: channel 0's and channel 1's mean codes of
// the one curve, their volts through the record's calibration, and R. name names the capture.
// Throws sys::SystemError (code 0) with a German message naming name when the record is not one
// of the diode or has no curve.
DiodeReadings diodeReadingsFromRecord(const CaptureRecordContents& record, const std::string& name);

// The files the results go to, named after the first capture (a trailing .zmf left out):
// FILE.lib, FILE.json, FILE-modell.zmf (the model over the first capture's axes), FILE-log.zmf
// (every capture with lg(|I| / 1 nA) as y) and FILE-log-modell.zmf (the model on that axis).
struct DiodeResultPaths {
    std::string card, json, curves, logCurves, logModel;
};
DiodeResultPaths diodeResultPaths(const std::string& firstCapture);

// The SPICE card of a fit: comment lines (the temperature, what the data did not determine,
// each warning) and ".model VELTRA_D D(IS=... N=... RS=... TNOM=...)" with a line end.
std::string diodeModelCard(const DiodeFit& fit, double celsius);

// The result for programs, one JSON object and a line end (docs/veltra-fit.md).
std::string diodeFitJson(const DiodeFit& fit, double celsius, const std::vector<std::string>& warnings);

// The text on standard output: the values with their intervals, the temperature, each
// capture's residual and noise, the verdict.
std::string diodeFitReport(const DiodeFit& fit, double celsius);

// Runs the call: reads, fits, writes the set, prints. Returns the program's status: 0 when the
// results are written and printed, 1 with a message on standard error otherwise.
int fitDiodeCaptures(const DiodeCall& call);
