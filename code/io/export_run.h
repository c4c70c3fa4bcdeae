#pragma once

#include <string>

// What kurvix --export is asked to do.
struct ExportRequest {
    std::string input;          // the measurement file (--in)
    std::string out;            // the table to write (--export); its extension chooses the style
    bool decimalComma = false;  // --decimal-comma
};

// The measurement as a table instead of a plot, replacing out only when complete. Throws
// KurvixError with status 1 for every failure; an existing out then stays as it was.
void runExport(const ExportRequest& request);
