#include "plot_run.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "console.h"
#include "decimation.h"
#include "files_handler.h"
#include "gnuplot_handler.h"
#include "gnuplot_logic.h"
#include "kurvix_error.h"
#include "measurement_file.h"
#include "output_check.h"
#include "overlay_files.h"
#include "plot_layout.h"
#include "plot_output.h"
#include "run_folder.h"

namespace {

Reports warningsOnly(const Reports& reports) {
    Reports warnings;
    for (const Report& report : reports) {
        if (report.stream == Report::Stream::err) {
            warnings.push_back(report);
        }
    }
    return warnings;
}

int noDraw() {
    return 0;
}

// On pngcairo, the least vertical step of a line that gnuplot moves onto the pixel grid: a
// pixel of the frame in raw y units; 0 elsewhere. The frame is estimated as the picture less
// gnuplot's margins at its default font (title, x label and tic labels: 98 pixels), over
// 0 to the reference, or with --legend over the curves' span in round numbers.
unsigned gridStepOf(const PlotTarget& target, const PlotOptions& options, const DataHeader& header,
                    const std::vector<CurveOutline>& curves) {
    if (target.terminal != "pngcairo" || header.getYReference() == 0) {
        return 0;
    }
    Reports unused;
    std::optional<PlotSize> size = plotSize(readOption(options.size, "--size", unused), target.terminal, unused);
    if (!size) {
        size = defaultPlotSize(target.terminal);
    }
    const double frameRows = size->height - 98;
    double span = 1023;
    if (options.legend) {
        const double factor = header.getYReference() / 1023.0;
        double low = 1023, high = 0;
        for (const CurveOutline& curve : curves) {
            if (curve.hasPoints) {
                low = std::min<double>(low, curve.yLow);
                high = std::max<double>(high, curve.yHigh);
            }
        }
        if (low <= high) {
            const AxisSpan round = roundSpan(low * factor, high * factor);
            span = (round.high - round.low) / factor;
        }
    }
    if (frameRows < 1 || span <= 0) {
        return 0;
    }
    return static_cast<unsigned>(std::floor(span / frameRows)) + 1;
}

// With --decimate, the curves thinned to the picture's columns over its frame. Both come
// from the command list, built here once beforehand with its reports and colours unused;
// where it cannot be built, the real build reports why and the curves stay whole.
CurveRecords forThePicture(const DataHeader& header, CurveRecords records, const PlotOptions& options,
                           const std::vector<std::string>& paths) {
    if (!options.decimate) {
        return records;
    }
    Reports unused;
    PlotTarget target;
    const std::vector<CurveOutline> curves = outline(records, options.legend);
    try {
        buildCommandList(header, curves, options, paths, noDraw, unused, &target);
    } catch (const KurvixError&) {
        return records;
    }
    // Two parts per column of the picture: the frame is narrower than the picture, and so
    // each part stays narrower than a pixel of the frame, also where lines are smoothed.
    return decimate(std::move(records), 2 * target.columns, target.xLow, target.xHigh,
                    gridStepOf(target, options, header, curves));
}

// The command list and, for a file terminal, the new output file. The output file is tried
// before gnuplot starts: gnuplot cannot say that it could not open it, and draws to standard
// output instead. Such a run ends before it says which terminal it chose, so that nothing of
// the plot reaches standard output.
std::vector<std::string> commandList(const DataHeader& header, const CurveRecords& records,
                                     const std::vector<std::string>& paths, const PlotOverlay& overlay,
                                     const PlotOptions& options, std::optional<OutputFile>& output,
                                     PlotTarget& target) {
    Reports reports;
    std::vector<std::string> commands;
    try {
        commands = buildCommandList(header, outline(records, options.legend), options, paths, std::rand, reports,
                                    &target, overlay);
    } catch (const KurvixError&) {
        printReports(reports);
        throw;
    }
    if (target.toFile()) {
        try {
            output.emplace(target.output);
        } catch (const KurvixError&) {
            printReports(warningsOnly(reports));
            throw;
        }
    }
    printReports(reports);
    return commands;
}

}  // namespace

void PlotRun::run() {
    const PlotOptions& options = request.options;
    FilesHandler handler(request.input.c_str());
    const DataHeader header = readMeasurementHeader(handler);
    // Declared before gnuplot and the output file, so that it goes after them.
    const RunFolder folder(request.tempParent);
    CurveRecords records = handler.readCurves(header.getFunctionType());
    const std::vector<std::string> paths = curveFilePaths(folder.curvePrefix(), records.curveIndices());
    records = forThePicture(header, std::move(records), options, paths);
    const OverlayFiles overlay = readOverlay(options.overlay, header, folder.curvePrefix());
    handler.writeCurveFiles(records, paths);
    writeOverlayFiles(overlay);
    std::optional<OutputFile> output;
    PlotTarget target;
    const std::vector<std::string> commands =
        commandList(header, records, paths, overlay.plot, options, output, target);
    GnuplotHandler gnuplot;
    gnuplot.setWaitForUser(request.waitForUser);
    gnuplot.writeScript(commands);
    // gnuplot writes a new file, which replaces the output only when it is complete.
    gnuplot.startGnuplot(output ? withOutputFile(commands, target.output, output->newPath()) : commands,
                         target.terminal == "dumb");
    if (output) {
        output->complete(target.terminal);
    }
    handler.removeCurveFiles(records, paths);
}
