#include "kennwerte.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <stdexcept>

#include "captured_family.h"
#include "kurvixfile.h"
#include "partial_capture.h"
#include "program_search.h"
#include "safe_state.h"
#include "stop_signal.h"
#include "veltra.h"

extern char** environ;

namespace {

const char* const measurementFile = "kennwerte.zmf";
const char* const partialFile = "kennwerte.zmf.teil";
const char* const modelFile = "kennwerte-modell.zmf";
const char* const eraseLine = "\x1b[1K\r";

// The capture with the outputs switched off after it: 0 when it is complete, else the exit
// status, with the finished curves kept. stillOn says what may still be on; it is reported here
// when the capture did not end, and the status is then 1.
int capture(Veltra& board, CapturedFamily& family, std::string& stillOn) {
    std::cout << "Erfasse Ausgangskennlinien..." << std::endl;
    bool complete = true;
    try {
        captureOutputFamily(board, family);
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
    keepPartialCapture(family, partialFile, stopSignal(), outputFamilyCurves);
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

}  // namespace

int kennwerte(const std::vector<std::string>& kurvixOptions) {
    catchStopSignals();
    try {
        CapturedFamily family = outputFamily();
        std::string stillOn;
        const int captured = capture(*Veltra::getInstance(), family, stillOn);
        if (captured != 0) {
            return captured;
        }
        KurvixFile file = family.file();
        file.writeToFile(measurementFile);
        // A board that may still be on is told at once, not after a fit and a plot.
        if (!stillOn.empty()) {
            std::cerr << "[Veltra] Fehler: " << stillOn << std::endl;
            return 1;
        }
        runFit(measurementFile);
        std::vector<std::string> options = {"--overlay", modelFile};
        options.insert(options.end(), kurvixOptions.begin(), kurvixOptions.end());
        // kurvix gets the default action back, as it has no way to report a file size limit.
        std::signal(SIGXFSZ, SIG_DFL);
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
