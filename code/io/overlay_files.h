#pragma once

#include <string>

#include "curve_records.h"
#include "data_header.h"
#include "overlay_logic.h"

// The file of "--overlay" as the run holds it: its curves and where their files go.
struct OverlayFiles {
    std::string path;
    CurveRecords records;
    PlotOverlay plot;
};

// Reads the file given with "--overlay", if any, and checks its axes against the plot's
// header; writes nothing. Throws KurvixError, naming the option and the path, when the
// file cannot be used.
OverlayFiles readOverlay(const DataHeader& plotHeader);
void writeOverlayFiles(const OverlayFiles& overlay);
