// The plot run's entry points: the options from the option store, the curve files under
// the run's prefix, the gnuplot process and the script file.
#include "gnuplot_logic.h"

#include <cstdlib>
#include <utility>

#include "argument_handler.h"
#include "console.h"
#include "file_logic.h"
#include "gnuplot_handler.h"
#include "measurement_file.h"

namespace {

std::vector<std::string> pathsOf(const std::vector<CurveOutline>& curves) {
    std::vector<std::string> paths;
    for (const CurveOutline& curve : curves) {
        paths.push_back(curveFilePath(FileLogic::TMP_PATH, curve.curveIndex));
    }
    return paths;
}

}  // namespace

void GnuplotLogic::init(DataHeader& fileHeader, DataBody& fileData) {
    init(fileHeader, DataBody(fileData));
}

void GnuplotLogic::init(DataHeader& fileHeader, DataBody&& fileData) {
    data = std::move(fileData);
    const std::vector<CurveOutline> plotCurves = outline(data);
    try {
        build(fileHeader, plotCurves, ArgumentHandler::plotOptions(), pathsOf(plotCurves), std::rand);
    } catch (const KurvixError&) {
        printReports(reports);
        throw;
    }
    printReports(reports);
}

void GnuplotLogic::start(bool createScript) {
    GnuplotHandler handler;
    if (createScript) {
        handler.writeScript(commands);
    }
    handler.startGnuplot(commands);
}

void GnuplotLogic::writeScript() {
    GnuplotHandler().writeScript(commands);
}
