#include <cstdlib>
#include <iostream>
#include <new>

#include "argument_handler.h"
#include "clear_temp_files.h"
#include "console.h"
#include "file_logic.h"
#include "files_handler.h"
#include "global.h"
#include "gnuplot_handler.h"
#include "gnuplot_logic.h"
#include "kurvix_error.h"
#include "measurement_file.h"
#include "overlay_files.h"

namespace {

void setTempPath() {
    const char* tmpdir = std::getenv("TMPDIR");
    FileLogic::TMP_DIR = tmpdir != nullptr ? tmpdir : "/tmp";
    FileLogic::TMP_PATH = FileLogic::TMP_DIR + "/tempfile";
}

std::vector<std::string> commandList(const DataHeader& header, const CurveRecords& records,
                                     const std::vector<std::string>& paths, const PlotOverlay& overlay) {
    Reports reports;
    try {
        std::vector<std::string> commands = buildCommandList(header, outline(records), ArgumentHandler::plotOptions(),
                                                             paths, std::rand, reports, overlay);
        printReports(reports);
        return commands;
    } catch (const KurvixError&) {
        printReports(reports);
        throw;
    }
}

// The points stay in the curve files' form from decoding to writing; nothing else of the
// body is held.
int runPlot() {
    FilesHandler handler(ArgumentHandler::getCmdOption("--in").c_str());
    const DataHeader header = FileLogic::getHeader(handler);
    const CurveRecords records = handler.readCurves(header.getFunctionType());
    const std::vector<std::string> paths = curveFilePaths(FileLogic::TMP_PATH, records.curveIndices());
    const OverlayFiles overlay = readOverlay(header);
    handler.writeCurveFiles(records, paths);
    writeOverlayFiles(overlay);
    const std::vector<std::string> commands = commandList(header, records, paths, overlay.plot);
    GnuplotHandler gnuplot;
    gnuplot.writeScript(commands);
    gnuplot.startGnuplot(commands);
    removeCurveFiles(paths);
    removeCurveFiles(overlay.plot.curvePaths);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::cout << "PROGRAMMVERSION: " << PROGR_VERSION << std::endl;
    setTempPath();
    ArgumentHandler::init(argc, argv);
    if (ArgumentHandler::getCmdOption("--in").empty()) {
        std::cerr << "Kurvix: Bitte geben Sie den Pfad zur Datendatei an." << std::endl;
        return 1;
    }
    try {
        return runPlot();
    } catch (const KurvixError& error) {
        std::cerr << error.what() << std::flush;
        return error.status();
    } catch (const std::bad_alloc&) {
        std::cerr << "Kurvix: Memory error" << std::flush;
        return 2;
    }
}
