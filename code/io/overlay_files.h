#pragma once

#include <string>

#include "curve_records.h"
#include "data_header.h"
#include "overlay_logic.h"
#include "plot_options.h"

// The file of "--overlay" as the run holds it: its curves and where their files go.
struct OverlayFiles {
    std::string path;
    CurveRecords records;
    PlotOverlay plot;
};

// Reads the file given with "--overlay" (option; a refused value is reported on standard error
// and counts as none), if any, and checks its axes against the plot's header; its curve files
// are named with curvePrefix followed by "overlay" and the curve index. Writes nothing. Throws
// KurvixError, naming the option and the path, when the file cannot be used.
OverlayFiles readOverlay(const OptionValue& option, const DataHeader& plotHeader, const std::string& curvePrefix);
void writeOverlayFiles(const OverlayFiles& overlay);
