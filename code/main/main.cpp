#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "argument_handler.h"
#include "atomic_file.h"
#include "clear_temp_files.h"
#include "console.h"
#include "file_logic.h"
#include "files_handler.h"
#include "global.h"
#include "gnuplot_handler.h"
#include "gnuplot_logic.h"
#include "kurvix_error.h"
#include "measurement_file.h"
#include "output_check.h"
#include "overlay_files.h"
#include "plot_output.h"
#include "run_folder.h"
#include "table_export.h"
#include "usage.h"

namespace {

void warnUnknownOptions() {
    for (const std::string& option : ArgumentHandler::unknownOptions()) {
        std::cerr << "Kurvix: Warnung: unbekannte Option " << option << " wird ignoriert." << std::endl;
    }
}

// A file named without --in is most likely the one meant.
void hintAtStrayFile() {
    for (const std::string& word : ArgumentHandler::strayWords()) {
        struct stat info {};
        if (::stat(word.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            std::cerr << "Kurvix: meinten Sie --in " << word << "?" << std::endl;
            return;
        }
    }
}

// The curve files go into a folder of the run's own, which is removed on every way out.
void makeRunFolder() {
    const std::string parent = RunFolder::parentFromEnvironment();
    if (!RunFolder::create(parent)) {
        throw KurvixError("Kurvix: Im Ordner fuer temporaere Dateien " + parent +
                              " (TMPDIR) kann kein Ordner fuer diesen Lauf angelegt werden: " + std::strerror(errno) +
                              "\n",
                          1);
    }
    FileLogic::TMP_DIR = RunFolder::path();
    FileLogic::TMP_PATH = FileLogic::TMP_DIR + "/tempfile";
}

bool displayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

Reports warningsOnly(const Reports& reports) {
    Reports warnings;
    for (const Report& report : reports) {
        if (report.stream == Report::Stream::err) {
            warnings.push_back(report);
        }
    }
    return warnings;
}

// The output file is tried before gnuplot starts: gnuplot cannot say that it could not
// open it, and draws to standard output instead. Such a run ends before it says which
// terminal it chose, so that nothing of the plot reaches standard output.
std::vector<std::string> commandList(const DataHeader& header, const CurveRecords& records,
                                     const std::vector<std::string>& paths, const PlotOverlay& overlay,
                                     OutputCheck& output, PlotTarget& target) {
    PlotOptions options = ArgumentHandler::plotOptions();
    options.display = displayAvailable();
    Reports reports;
    std::vector<std::string> commands;
    try {
        commands = buildCommandList(header, outline(records), options, paths, std::rand, reports, &target, overlay);
    } catch (const KurvixError&) {
        printReports(reports);
        throw;
    }
    if (target.toFile()) {
        output = prepareOutputFile(target.output);
    }
    if (!output.refusal.empty()) {
        printReports(warningsOnly(reports));
        throw KurvixError(output.refusal, 1);
    }
    printReports(reports);
    return commands;
}

// The points stay in the curve files' form from decoding to writing; nothing else of the
// body is held.
int runPlot() {
    FilesHandler handler(ArgumentHandler::getCmdOption("--in").c_str());
    const DataHeader header = FileLogic::getHeader(handler);
    makeRunFolder();
    const CurveRecords records = handler.readCurves(header.getFunctionType());
    const std::vector<std::string> paths = curveFilePaths(FileLogic::TMP_PATH, records.curveIndices());
    const OverlayFiles overlay = readOverlay(header);
    handler.writeCurveFiles(records, paths);
    writeOverlayFiles(overlay);
    OutputCheck output;
    PlotTarget target;
    const std::vector<std::string> commands = commandList(header, records, paths, overlay.plot, output, target);
    GnuplotHandler gnuplot;
    gnuplot.setWaitForUser(!ArgumentHandler::flagGiven("--no-wait"));
    gnuplot.writeScript(commands);
    // gnuplot writes a new file, which replaces the output only when it is complete.
    gnuplot.startGnuplot(output.pending.empty() ? commands : withOutputFile(commands, target.output, output.pending),
                         target.terminal == "dumb");
    if (!output.pending.empty()) {
        const std::string failure = completeOutputFile(output, target.terminal);
        if (!failure.empty()) {
            throw KurvixError(failure, 1);
        }
    }
    removeCurveFiles(paths);
    removeCurveFiles(overlay.plot.curvePaths);
    RunFolder::removeNow();
    return 0;
}

// kurvix --export OUT: the measurement as a table instead of a plot. Every failure ends with
// status 1, and an existing OUT stays as it was.
int runExport() {
    const std::string& out = ArgumentHandler::getCmdOption("--export");
    const std::optional<TableStyle> style = tableStyleFor(out, ArgumentHandler::cmdOptionExists("--decimal-comma"));
    if (!style) {
        throw KurvixError(
            "Kurvix: Export nach \"" + out + "\" nicht moeglich: die Zieldatei muss auf .csv oder .tsv enden.\n", 1);
    }
    try {
        FilesHandler handler(ArgumentHandler::getCmdOption("--in").c_str());
        const DataHeader header = FileLogic::getHeader(handler);
        const CurveRecords records = handler.readCurves(header.getFunctionType());
        const std::string failure =
            writeFileAtomically(out, [&](const auto& sink) { writeTable(header, records, *style, sink); });
        if (!failure.empty()) {
            throw KurvixError("Kurvix: Export fehlgeschlagen: " + failure + "\n", 1);
        }
    } catch (const KurvixError& error) {
        throw KurvixError(error.what(), 1);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ArgumentHandler::init(argc, argv);
    if (ArgumentHandler::flagGiven("--help") || ArgumentHandler::flagGiven("-h")) {
        std::cout << usageText() << std::flush;
        return 0;
    }
    if (ArgumentHandler::flagGiven("--version")) {
        std::cout << versionText() << std::flush;
        return 0;
    }
    std::cout << "PROGRAMMVERSION: " << PROGR_VERSION << std::endl;
    warnUnknownOptions();
    if (ArgumentHandler::getCmdOption("--in").empty()) {
        std::cerr << "Kurvix: Bitte geben Sie den Pfad zur Datendatei an." << std::endl;
        hintAtStrayFile();
        return 1;
    }
    // Returning from main, also after an error, removes the run's folder (RunFolder).
    try {
        return ArgumentHandler::cmdOptionExists("--export") ? runExport() : runPlot();
    } catch (const KurvixError& error) {
        std::cerr << error.what() << std::flush;
        return error.status();
    } catch (const std::bad_alloc&) {
        std::cerr << "Kurvix: Memory error\n" << std::flush;
        return 2;
    }
}
