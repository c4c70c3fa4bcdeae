#include "kennwerte.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <stdexcept>

#include "capture_file.h"
#include "captured_family.h"
#include "demo_options.h"
#include "kurvixfile.h"
#include "program_search.h"
#include "raw_readings.h"
#include "safe_state.h"
#include "stop_signal.h"
#include "veltra.h"

extern char** environ;

namespace {

const char* const defaultMeasurementFile = "kennwerte.zmf";
const char* const eraseLine = "\x1b[1K\r";

// The finished curves of a capture that did not end, beside the measurement file.
void keepPartialCapture(const CapturedFamily& family, const std::string& partialFile) {
    if (family.plottedCurves() == 0) {
        std::cerr << "[Veltra] Keine Kurve fertig, nichts gesichert." << std::endl;
        return;
    }
    try {
        KurvixFile file = family.file();
        writeCapture(file, partialFile, std::cerr);
        std::cerr << "[Veltra] Teilmessung mit " << family.plottedCurves() << " Kurven gesichert in " << partialFile
                  << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "[Veltra] Teilmessung nicht gesichert: " << e.what() << std::endl;
    }
}

std::string stopText() {
    return stopSignal() == SIGINT ? "Abgebrochen (SIGINT)" : "Abgebrochen (SIGTERM)";
}

// The capture with the outputs switched off after it; false, with the finished curves kept,
// when it failed or was stopped.
bool capture(Veltra& board, CapturedFamily& family, RawReadings& raw, const std::string& partialFile) {
    std::cout << "Erfasse Ausgangskennlinien..." << std::endl;
    try {
        captureOutputFamily(board, family, raw);
    } catch (const std::exception& e) {
        std::cout << eraseLine << std::flush;
        if (stopSignal() != 0) {
            std::cerr << "[Veltra] " << stopText() << std::endl;
        }
        std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        setSafeState(board);
        keepPartialCapture(family, partialFile);
        return false;
    }
    std::cout << eraseLine << std::flush;
    setSafeState(board);
    if (stopSignal() != 0) {
        std::cerr << "[Veltra] " << stopText() << std::endl;
        keepPartialCapture(family, partialFile);
        return false;
    }
    return true;
}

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

// Runs veltra-fit on the file (with --modell model unless empty) and waits for it; it prints
// the values and writes the results.
void runFit(const std::string& file, const std::string& model) {
    const std::string program = findFitProgram();
    std::string name = "veltra-fit";
    std::string modelOption = "--modell";
    std::string modelValue = model;
    std::vector<char*> argv = {name.data()};
    if (!model.empty()) {
        argv.push_back(modelOption.data());
        argv.push_back(modelValue.data());
    }
    argv.push_back(const_cast<char*>(file.c_str()));
    argv.push_back(nullptr);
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
        CapturedFamily family = outputFamily();
        RawReadings raw;
        if (!capture(*Veltra::getInstance(command.device), family, raw, partialName(measurementFile))) {
            keepPartialReadings(family, raw, measurementFile);
            return stopSignal() != 0 ? 128 + stopSignal() : 1;
        }
        KurvixFile file = family.file();
        writeCapture(file, measurementFile, std::cout);
        writeRawReadings(raw, file, rawReadingsName(measurementFile));
        runFit(measurementFile, command.model);
        std::vector<std::string> options = {"--overlay", modelFileOf(measurementFile)};
        options.insert(options.end(), command.kurvixOptions.begin(), command.kurvixOptions.end());
        // kurvix gets the default action back, as it has no way to report a file size limit.
        std::signal(SIGXFSZ, SIG_DFL);
        file.startKurvix(measurementFile, options);
        return stopSignal() != 0 ? 128 + stopSignal() : 0;
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        return stopSignal() != 0 ? 128 + stopSignal() : 1;
    }
}
