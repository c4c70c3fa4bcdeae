#pragma once

#include <string>
#include <vector>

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
    std::vector<std::string> warnings;  // reading, twin and fit warnings, German, without line ends
};

// Reads the family at path and fits it: through its raw twin (rawReadingsPath) when that
// exists and matches the family (the same curves at the same gate voltages; otherwise a warning
// and the family alone), else the family with its zero currents censored. False with a German
// message in error when the file cannot be read, is no family, or the fit fails.
bool analyseMeasurement(const std::string& path, FitAnalysis& analysis, std::string& error);
