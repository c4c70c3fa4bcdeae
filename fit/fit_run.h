#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture_reading.h"
#include "channel.h"
#include "data_header.h"
#include "family.h"
#include "readings.h"
#include "square_law_fit.h"

// What veltra-fit makes of a measurement file, before anything is written.
struct FitAnalysis {
    DataHeader header;  // of the plain family
    OutputFamily family;
    SquareLawFit fit;
    Readings readings;                  // what was fitted
    bool fromRawReadings = false;       // the raw twin was fitted
    bool fromRecord = false;            // the capture record was fitted
    Channel channel = Channel::N;       // the device; a p-channel one is fitted as its mirror
    std::vector<std::string> warnings;  // reading, twin and fit warnings, German, without line ends
};

// The capture record beside the measurement file at path (captureRecordName), read
// (readCaptureRecord) into record when it exists; record stays empty when there is none. False
// with a German message in error when one is there but cannot be read or is broken.
bool readRecordBeside(const std::string& path, std::optional<CaptureRecordContents>& record, std::string& error);

// Reads the family at path and fits it: through record when one is given (the capture record
// beside it, of an nmos or pmos, see fitsMosfet; it must hold the family's curves, and each
// curve's gate voltage is then the record's), else through its raw twin (rawReadingsPath) when
// that exists and matches the family (the same curves at the same gate voltages; otherwise a
// warning and the family alone), else the family with its zero currents censored. The family's
// curves are then in magnitudes, a pmos's as kennlinie1 draws them. False with a German message
// in error when the file cannot be read, is no family, does not match its record, or the fit fails.
bool analyseMeasurement(const std::string& path, const CaptureRecordContents* record, FitAnalysis& analysis,
                        std::string& error);

// The same with the record beside path, when there is one (readRecordBeside): what veltra-fit
// fits of path.
bool analyseMeasurement(const std::string& path, FitAnalysis& analysis, std::string& error);
