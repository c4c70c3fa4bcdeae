#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <new>
#include <string>

#include "argument_handler.h"
#include "display.h"
#include "export_run.h"
#include "global.h"
#include "kurvix_error.h"
#include "plot_run.h"
#include "run_folder.h"
#include "standard_output.h"
#include "termination_signals.h"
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

PlotRequest plotRequest() {
    PlotRequest request;
    request.input = ArgumentHandler::getCmdOption("--in");
    request.options = ArgumentHandler::plotOptions();
    request.options.display = sys::displayAvailable();
    request.waitForUser = !ArgumentHandler::flagGiven("--no-wait");
    request.tempParent = RunFolder::parentFromEnvironment();
    return request;
}

// The table's path is looked up first, so that a refused value is reported before anything else.
ExportRequest exportRequest() {
    ExportRequest request;
    request.out = ArgumentHandler::getCmdOption("--export");
    request.decimalComma = ArgumentHandler::cmdOptionExists("--decimal-comma");
    request.input = ArgumentHandler::getCmdOption("--in");
    return request;
}

}  // namespace

int main(int argc, char** argv) {
    sys::takeStandardOutput("Kurvix");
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
    // A signal ends gnuplot and removes the run's folder and a new output file, then ends
    // kurvix as it would have ended without. A write beyond a file size limit fails instead,
    // and the run reports which file it was.
    sys::ignoreFileSizeSignal();
    sys::installTerminationSignals();
    try {
        if (ArgumentHandler::cmdOptionExists("--export")) {
            runExport(exportRequest());
        } else {
            PlotRun(plotRequest()).run();
        }
        return 0;
    } catch (const KurvixError& error) {
        std::cerr << error.what() << std::flush;
        return error.status();
    } catch (const std::bad_alloc&) {
        std::cerr << "Kurvix: Memory error\n" << std::flush;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "Kurvix: " << error.what() << "\n" << std::flush;
        return 1;
    }
}
