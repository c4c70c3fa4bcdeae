#include "overlay_files.h"

#include "argument_handler.h"
#include "console.h"
#include "file_logic.h"
#include "files_handler.h"
#include "measurement_file.h"

namespace {

// The curve files of the overlay beside the plot's, under a prefix of their own.
std::string overlayPrefix() {
    return FileLogic::TMP_PATH + "overlay";
}

// The reader's error, with the option and the path in front of its text.
KurvixError aboutOverlay(const KurvixError& error, const std::string& path) {
    const std::string head = "Kurvix: ";
    std::string text = error.what();
    if (text.compare(0, head.size(), head) == 0) {
        text.erase(0, head.size());
    }
    return KurvixError(head + "--overlay " + path + ": " + text, error.status());
}

}  // namespace

OverlayFiles readOverlay(const DataHeader& plotHeader) {
    OverlayFiles overlay;
    overlay.path = ArgumentHandler::getCmdOption("--overlay");
    if (overlay.path.empty()) {
        return overlay;
    }
    FilesHandler handler(overlay.path.c_str());
    DataHeader header;
    try {
        const std::vector<uint8_t> bytes = handler.readHeader();
        Reports reports;
        header = FileLogic::decodeHeader(bytes.data(), bytes.size(), reports);
        printReports(reports);
    } catch (const KurvixError& error) {
        throw aboutOverlay(error, overlay.path);
    }
    checkOverlayAxes(plotHeader, header, overlay.path);
    try {
        overlay.records = handler.readCurves(header.getFunctionType());
    } catch (const KurvixError& error) {
        throw aboutOverlay(error, overlay.path);
    }
    overlay.plot.curveIndices = overlay.records.curveIndices();
    overlay.plot.curvePaths = curveFilePaths(overlayPrefix(), overlay.plot.curveIndices);
    return overlay;
}

void writeOverlayFiles(const OverlayFiles& overlay) {
    if (overlay.plot.isSet()) {
        FilesHandler(overlay.path.c_str()).writeCurveFiles(overlay.records, overlay.plot.curvePaths);
    }
}
