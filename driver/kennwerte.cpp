#include "kennwerte.h"

#include <unistd.h>

#include <iostream>
#include <stdexcept>

#include "capture_file.h"
#include "captured_family.h"
#include "demo_options.h"
#include "kurvixfile.h"
#include "partial_capture.h"
#include "program_search.h"
#include "raw_readings.h"
#include "safe_state.h"
#include "stop_signal.h"
#include "termination_signals.h"
#include "veltra.h"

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
            std::string& stillOn) {
    std::cout << "Erfasse Ausgangskennlinien..." << std::endl;
    bool complete = true;
    try {
        captureOutputFamily(board, family, raw);
    } catch (const std::exception& e) {
        complete = false;
        std::cout << eraseLine << std::flush;
        // A signal may also end a wait of the driver, which then reports that wait: a stop is no error.
        if (sys::stopSignal() == 0) {
            std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        }
    }
    if (complete) {
        std::cout << eraseLine << std::flush;
    }
    stillOn = setSafeState(board);
    if (complete && sys::stopSignal() == 0) {
        return 0;
    }
    keepPartialCapture(family, partialName(measurementFile), sys::stopSignal(), outputFamilyCurves);
    keepPartialReadings(family, raw, measurementFile);
    if (!stillOn.empty()) {
        std::cerr << "[Veltra] Fehler: " << stillOn << std::endl;
        return 1;
    }
    return sys::stopSignal() != 0 ? 128 + sys::stopSignal() : 1;
}


// Runs veltra-fit on the file and waits for it; it prints the values and writes the results.
// Found as kurvix is: ./veltra-fit, then the one beside the running program, then the first
// on PATH.
void runFit(const std::string& file) {
    runFoundProgram("veltra-fit", {"veltra-fit", file});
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
    sys::installTerminationSignals(sys::SignalMode::Stop);
    try {
        CapturedFamily family = outputFamily();
        RawReadings raw;
        std::string stillOn;
        const int captured = capture(*Veltra::getInstance(command.device), family, raw, measurementFile, stillOn);
        if (captured != 0) {
            return captured;
        }
        KurvixFile file = family.file();
        writeCapture(file, measurementFile, std::cout);
        writeRawReadings(raw, file, rawReadingsName(measurementFile));
        // A board that may still be on is told at once, not after a fit and a plot.
        if (!stillOn.empty()) {
            std::cerr << "[Veltra] Fehler: " << stillOn << std::endl;
            return 1;
        }
        runFit(measurementFile);
        std::vector<std::string> options = {"--overlay", modelFileOf(measurementFile)};
        options.insert(options.end(), command.kurvixOptions.begin(), command.kurvixOptions.end());
        file.startKurvix(measurementFile, options);
        return sys::stopSignal() != 0 ? 128 + sys::stopSignal() : 0;
    } catch (const std::exception& e) {
        std::cout << std::flush;
        if (sys::stopSignal() != 0) {
            std::cerr << "[Veltra] Abgebrochen (" << stopSignalName(sys::stopSignal()) << ")" << std::endl;
            return 128 + sys::stopSignal();
        }
        std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        return 1;
    }
}
