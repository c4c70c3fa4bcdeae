#include "kennwerte.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <stdexcept>

#include "kurvixfile.h"
#include "veltra.h"

extern char** environ;

namespace {

constexpr uint16_t samplesPerCurve = 1024;
constexpr uint16_t firstGate = 440;
constexpr uint16_t gateStep = 20;
constexpr uint8_t curveCount = 9;
const char* const measurementFile = "kennwerte.zmf";
const char* const modelFile = "kennwerte-modell.zmf";
const char* const eraseLine = "\x1b[1K\r";

// Millivolts of an analog code at 5 V full scale.
uint16_t millivolts(uint16_t code) {
    return static_cast<uint16_t>(std::lround(code * 5000.0 / 1023.0));
}

KurvixFile captureOutputFamily(Veltra& board) {
    KurvixFile file;
    file.setUnitX("V");
    file.setUnitY("mA");
    file.setUnitPara("mV");
    file.setDescX("U_{DS}");
    file.setDescY("I_D");
    file.setDescPara("U_{GS}");
    file.setRefX(5);
    file.setRefY(50);
    file.setParaFirstCurve(millivolts(firstGate));
    file.setParaStepWidth(millivolts(gateStep));
    std::cout << "Erfasse Ausgangskennlinien..." << std::endl;
    std::vector<uint16_t> supply(samplesPerCurve);
    std::vector<uint16_t> drain(samplesPerCurve);
    for (uint8_t curve = 0; curve < curveCount; ++curve) {
        const uint16_t gate = static_cast<uint16_t>(firstGate + gateStep * curve);
        board.analogWrite1(gate);
        board.analogSequence(0, supply.data(), 0, 1, drain.data(), 0, 0, 1, samplesPerCurve);
        for (uint16_t j = 0; j < samplesPerCurve; ++j) {
            // Near zero current the drain can read above the supply; that is no negative current.
            const uint16_t current = drain[j] > supply[j] ? 0 : static_cast<uint16_t>(supply[j] - drain[j]);
            file.addDot(Dot(drain[j], current, curve));
        }
        std::cout << eraseLine << (gate - firstGate) * 100.0 / (gateStep * (curveCount - 1)) << "%" << std::flush;
    }
    std::cout << eraseLine << std::flush;
    return file;
}

// Runs ./veltra-fit on the file, found beside the demo like kurvix, and waits for it.
void runFit(const std::string& file) {
    std::string program = "./veltra-fit";
    std::vector<char*> argv = {program.data(), const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    int status = 0;
    bool ended = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
    while (ended && ::waitpid(pid, &status, 0) < 0) {
        ended = errno == EINTR;
    }
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("Fehler beim Aufruf von veltra-fit");
    }
}

}  // namespace

void kennwerte(const std::vector<std::string>& kurvixOptions) {
    KurvixFile file = captureOutputFamily(*Veltra::getInstance());
    file.writeToFile(measurementFile);
    runFit(measurementFile);
    std::vector<std::string> options = {"--overlay", modelFile};
    options.insert(options.end(), kurvixOptions.begin(), kurvixOptions.end());
    file.startKurvix(measurementFile, options);
}
