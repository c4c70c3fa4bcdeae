/*
 * Reads the second measurement file of a plot in one step and writes its curves in another.
 * readOverlay() fills an OverlayFiles with the path, the records and the names of the curve files;
 * writeOverlayFiles() later writes them, or nothing when no overlay is set.
 */
#include "overlay_files.h"

#include "console.h"
#include "file_logic.h"
#include "files_handler.h"
#include "measurement_file.h"

namespace {

// The reader's error, with the option and the path in front of its text.
KurvixError aboutOverlay(const KurvixError& error, const std::string& path) {
    const std::string head = "Kurvix: ";
    std::string text = error.what();
    // The head is cut off before it is put in front again, so "Kurvix: x" becomes "Kurvix:
    // --overlay path: x" with a single head.
    if (text.compare(0, head.size(), head) == 0) {
        text.erase(0, head.size());
    }
    return KurvixError(head + "--overlay " + path + ": " + text, error.status());
}

}  // namespace

OverlayFiles readOverlay(const OptionValue& option, const DataHeader& plotHeader, const std::string& curvePrefix) {
    OverlayFiles overlay;
    if (option.refused) {
        printReports({refusalReport("--overlay")});
    }
    overlay.path = option.value;
    if (overlay.path.empty()) {
        return overlay;
    }
    FilesHandler handler(overlay.path.c_str());
    DataHeader header;
    try {
        header = readMeasurementHeader(handler);
    } catch (const KurvixError& error) {
        throw aboutOverlay(error, overlay.path);
    }
    // Needs the header only, so axes that do not fit end the run before the curves are read.
    checkOverlayAxes(plotHeader, header, overlay.path);
    try {
        overlay.records = handler.readCurves(header.getFunctionType());
    } catch (const KurvixError& error) {
        throw aboutOverlay(error, overlay.path);
    }
    overlay.plot.curveIndices = overlay.records.curveIndices();
    overlay.plot.curvePaths = curveFilePaths(curvePrefix + "overlay", overlay.plot.curveIndices);
    return overlay;
}

void writeOverlayFiles(const OverlayFiles& overlay) {
    if (overlay.plot.isSet()) {
        FilesHandler(overlay.path.c_str()).writeCurveFiles(overlay.records, overlay.plot.curvePaths);
    }
}
