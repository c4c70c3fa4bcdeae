#include "kennwerte.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "captured_family.h"
#include "kurvixfile.h"
#include "veltra.h"

extern char** environ;

// The demo's output family and its capture, as kennlinie1 takes it (main.cpp).
CapturedFamily outputFamily();
void captureOutputFamily(Veltra& board, CapturedFamily& family);

namespace {

const char* const measurementFile = "kennwerte.zmf";
const char* const partialFile = "kennwerte.zmf.teil";
const char* const modelFile = "kennwerte-modell.zmf";
const char* const eraseLine = "\x1b[1K\r";

volatile std::sig_atomic_t stopSignal = 0;

void noteStopSignal(int signal) {
    stopSignal = signal;
}

// SIGINT and SIGTERM end the capture at the driver's next wait; a second one ends the program.
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

constexpr int switchOffAttempts = 5;
constexpr uint16_t switchOffRetryMs = 100;

// The rest of an interrupted sequence may still stream in, and a request sent meanwhile reads
// those bytes as its reply; so a refusal is tried again once the stream has had time to end.
bool switchOff(Veltra& board, bool (Veltra::*write)(uint16_t)) {
    for (int attempt = 0; attempt < switchOffAttempts; ++attempt) {
        if ((board.*write)(0)) {
            return true;
        }
        board.delay_ms(switchOffRetryMs);
    }
    return false;
}

// Gate first, so that the transistor stops drawing current, then the supply. Best effort.
void switchOutputsOff(Veltra& board) {
    try {
        const bool gateOff = switchOff(board, &Veltra::analogWrite1);
        const bool supplyOff = switchOff(board, &Veltra::analogWrite0);
        if (!gateOff || !supplyOff) {
            std::cerr << "[Veltra] Warnung: Das Board hat das Abschalten der Analogausgaenge abgelehnt." << std::endl;
        }
    } catch (const std::exception& e) {
        std::cerr << "[Veltra] Warnung: Analogausgaenge nicht abgeschaltet: " << e.what() << std::endl;
    }
}

// The finished curves of a capture that did not end, beside the measurement file.
void keepPartialCapture(const CapturedFamily& family) {
    if (family.plottedCurves() == 0) {
        std::cerr << "[Veltra] Keine Kurve fertig, nichts gesichert." << std::endl;
        return;
    }
    try {
        family.file().writeToFile(partialFile);
        std::cerr << "[Veltra] Teilmessung mit " << family.plottedCurves() << " Kurven gesichert in " << partialFile
                  << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "[Veltra] Teilmessung nicht gesichert: " << e.what() << std::endl;
    }
}

std::string stopText() {
    return stopSignal == SIGINT ? "Abgebrochen (SIGINT)" : "Abgebrochen (SIGTERM)";
}

// The capture with the outputs switched off after it; false, with the finished curves kept,
// when it failed or was stopped.
bool capture(Veltra& board, CapturedFamily& family) {
    std::cout << "Erfasse Ausgangskennlinien..." << std::endl;
    try {
        captureOutputFamily(board, family);
    } catch (const std::exception& e) {
        std::cout << eraseLine << std::flush;
        if (stopSignal != 0) {
            std::cerr << "[Veltra] " << stopText() << std::endl;
        }
        std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        switchOutputsOff(board);
        keepPartialCapture(family);
        return false;
    }
    std::cout << eraseLine << std::flush;
    switchOutputsOff(board);
    if (stopSignal != 0) {
        std::cerr << "[Veltra] " << stopText() << std::endl;
        keepPartialCapture(family);
        return false;
    }
    return true;
}

bool isProgram(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The folder of the running program, from /proc/self/exe; empty when it cannot be read.
std::string ownFolder() {
    std::vector<char> target(4096);
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        return "";
    }
    const std::string path(target.data(), static_cast<size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

// Found as kurvix is: ./veltra-fit, then the one beside the running program, then the first
// on PATH.
std::string findFitProgram() {
    std::vector<std::string> candidates = {"./veltra-fit"};
    const std::string folder = ownFolder();
    if (!folder.empty()) {
        candidates.push_back(folder + "veltra-fit");
    }
    const char* searchPath = std::getenv("PATH");
    std::string rest = searchPath == nullptr ? "" : searchPath;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        if (colon != 0) {
            candidates.push_back(rest.substr(0, colon) + "/veltra-fit");
        }
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    for (const std::string& candidate : candidates) {
        if (isProgram(candidate)) {
            return candidate;
        }
    }
    throw std::runtime_error("Fehler beim Aufruf von veltra-fit: kein Programm veltra-fit gefunden, gesucht in "
                             "./veltra-fit" +
                             (folder.empty() ? std::string() : ", " + folder + "veltra-fit") + " und im Suchpfad PATH");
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
        if (!capture(*Veltra::getInstance(), family)) {
            return stopSignal != 0 ? 128 + stopSignal : 1;
        }
        KurvixFile file = family.file();
        file.writeToFile(measurementFile);
        runFit(measurementFile);
        std::vector<std::string> options = {"--overlay", modelFile};
        options.insert(options.end(), kurvixOptions.begin(), kurvixOptions.end());
        // kurvix gets the default action back, as it has no way to report a file size limit.
        std::signal(SIGXFSZ, SIG_DFL);
        file.startKurvix(measurementFile, options);
        return stopSignal != 0 ? 128 + stopSignal : 0;
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        return stopSignal != 0 ? 128 + stopSignal : 1;
    }
}
