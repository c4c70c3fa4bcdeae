#include "kennwerte.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "capture_calibration.h"
#include "capture_file.h"
#include "captured_family.h"
#include "demo_options.h"
#include "fit_note.h"
#include "kurvix_options.h"
#include "kurvixfile.h"
#include "live_plot.h"
#include "partial_capture.h"
#include "program_search.h"
#include "raw_readings.h"
#include "safe_state.h"
#include "stop_signal.h"
#include "veltra.h"

extern char** environ;

namespace {

const char* const defaultMeasurementFile = "kennwerte.zmf";
const char* const eraseLine = "\x1b[1K\r";

// The raw readings of the capture whose file is capture, beside it under name. When they cannot
// be written, a twin of an earlier capture is removed, so that none stands beside the new file.
void writeRawReadings(const RawReadings& raw, const KurvixFile& capture, const std::string& name) {
    try {
        raw.file(capture).writeToFile(name);
    } catch (const std::exception&) {
        ::unlink(name.c_str());
        throw;
    }
}

// The raw readings of the finished curves of a capture that did not end, beside its partial file.
void keepPartialReadings(const CapturedFamily& family, const RawReadings& raw, const std::string& measurementFile) {
    if (family.plottedCurves() == 0) {
        return;
    }
    const std::string name = rawReadingsName(measurementFile) + ".teil";
    try {
        writeRawReadings(raw, family.file(), name);
        std::cerr << "[Veltra] Rohwerte der Teilmessung gesichert in " << name << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "[Veltra] Rohwerte der Teilmessung nicht gesichert: " << e.what() << std::endl;
    }
}

// The capture with the outputs switched off after it: 0 when it is complete, else the exit
// status, with the finished curves and their raw readings kept. stillOn says what may still be
// on; it is reported here when the capture did not end, and the status is then 1.
int capture(Veltra& board, CapturedFamily& family, RawReadings& raw, const std::string& measurementFile,
            std::string& stillOn, const CaptureCalibration& calibration) {
    std::cout << "Erfasse Ausgangskennlinien..." << std::endl;
    bool complete = true;
    try {
        captureOutputFamily(board, family, raw, calibration.get());
    } catch (const std::exception& e) {
        complete = false;
        std::cout << eraseLine << std::flush;
        // A signal may also end a wait of the driver, which then reports that wait: a stop is no error.
        if (stopSignal() == 0) {
            std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        }
    }
    if (complete) {
        std::cout << eraseLine << std::flush;
    }
    stillOn = setSafeState(board);
    if (complete && stopSignal() == 0) {
        return 0;
    }
    keepPartialCapture(family, partialName(measurementFile), stopSignal(), outputFamilyCurves, &calibration);
    keepPartialReadings(family, raw, measurementFile);
    if (!stillOn.empty()) {
        std::cerr << "[Veltra] Fehler: " << stillOn << std::endl;
        return 1;
    }
    return stopSignal() != 0 ? 128 + stopSignal() : 1;
}


// Found as kurvix is: ./veltra-fit, then the one beside the running program, then the first
// on PATH.
std::string findFitProgram() {
    std::string searched;
    const std::string program = findProgram("veltra-fit", searched);
    if (program.empty()) {
        throw std::runtime_error("Fehler beim Aufruf von veltra-fit: kein Programm veltra-fit gefunden, gesucht in " +
                                 searched);
    }
    return program;
}

// Runs veltra-fit on the file and waits for it; it prints the values and writes the results.
void runFit(const std::string& file) {
    const std::string program = findFitProgram();
    std::string name = "veltra-fit";
    std::vector<char*> argv = {name.data(), const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    int status = 0;
    bool ended = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
    while (ended && ::waitpid(pid, &status, 0) < 0) {
        ended = errno == EINTR;
    }
    if (!ended || !WIFEXITED(status)) {
        throw std::runtime_error("Fehler beim Aufruf von veltra-fit: " + program +
                                 " liess sich nicht starten oder endete durch ein Signal");
    }
    if (WEXITSTATUS(status) != 0) {
        throw std::runtime_error("Fehler beim Aufruf von veltra-fit: " + program + " endete mit Status " +
                                 std::to_string(WEXITSTATUS(status)));
    }
}

// The fitted values for the plot, from the result veltra-fit wrote beside the measurement. The
// values are already on the console, so a result that cannot be read costs only the note.
std::optional<std::string> fittedValues(const std::string& measurementFile) {
    const std::string path = fitResultOf(measurementFile);
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::runtime_error(std::strerror(errno));
        }
        std::ostringstream text;
        text << in.rdbuf();
        return fitNote(text.str());
    } catch (const std::exception& e) {
        std::cerr << "[Veltra] Warnung: Kennwerte nicht ins Bild geschrieben: " << path << ": " << e.what()
                  << std::endl;
        return std::nullopt;
    }
}

// The calibration to apply; one that does not match ends the routine before anything is set,
// with the outputs at 0 as on every way out.
CaptureCalibration calibratedOrRefused(Veltra& board, const std::string& device, const std::string& chosenFile) {
    try {
        return findCaptureCalibration(board, device, chosenFile, std::cout);
    } catch (const std::exception& e) {
        const std::string stillOn = setSafeState(board);
        if (stillOn.empty()) {
            throw;
        }
        throw std::runtime_error(std::string(e.what()) + "\n[Veltra] Fehler: " + stillOn);
    }
}

}  // namespace

std::string modelFileOf(const std::string& measurementFile) {
    const std::string suffix = ".zmf";
    const bool hasSuffix = measurementFile.size() > suffix.size() &&
                           measurementFile.compare(measurementFile.size() - suffix.size(), suffix.size(), suffix) == 0;
    return measurementFile.substr(0, measurementFile.size() - (hasSuffix ? suffix.size() : 0)) + "-modell.zmf";
}

int kennwerte(const DemoCommand& command) {
    const std::string measurementFile = command.output.empty() ? defaultMeasurementFile : command.output;
    catchStopSignals();
    try {
        // Before the board is opened, so that the plotter holds none of its descriptors.
        const std::unique_ptr<LivePlot> live =
            drawWhileMeasured(command.live, kurvixArguments({{"--legend", {}}}, command.kurvixOptions));
        Veltra& board = *Veltra::getInstance(command.device);
        const CaptureCalibration calibration =
            calibratedOrRefused(board, command.device, command.calibration);
        CapturedFamily family = outputFamily(calibration.get());
        if (live) {
            live->follow(family);
        }
        RawReadings raw;
        if (calibration.get() != nullptr) {
            raw.calibrate(*calibration.get());
        }
        std::string stillOn;
        const int captured = capture(board, family, raw, measurementFile, stillOn, calibration);
        if (captured != 0) {
            return captured;
        }
        KurvixFile file = family.file();
        writeCapture(file, measurementFile, std::cout);
        writeRawReadings(raw, file, rawReadingsName(measurementFile));
        writeCalibrationRecord(calibration, measurementFile);
        // A board that may still be on is told at once, not after a fit and a plot.
        if (!stillOn.empty()) {
            std::cerr << "[Veltra] Fehler: " << stillOn << std::endl;
            return 1;
        }
        runFit(measurementFile);
        std::vector<KurvixOption> own = {{"--legend", {}}, {"--overlay", modelFileOf(measurementFile)}};
        if (const std::optional<std::string> note = fittedValues(measurementFile)) {
            own.push_back({"--note", *note});
        }
        const std::vector<std::string> options = kurvixArguments(own, command.kurvixOptions);
        // kurvix gets the default action back, as it has no way to report a file size limit.
        std::signal(SIGXFSZ, SIG_DFL);
        if (live) {
            live->close();
        }
        file.startKurvix(measurementFile, options);
        return stopSignal() != 0 ? 128 + stopSignal() : 0;
    } catch (const std::exception& e) {
        std::cout << std::flush;
        if (stopSignal() != 0) {
            std::cerr << "[Veltra] Abgebrochen (" << stopSignalName(stopSignal()) << ")" << std::endl;
            return 128 + stopSignal();
        }
        std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        return 1;
    }
}
