// veltra-demo: starts the board driver and runs the self-test, or captures a family of
// transistor characteristics and plots it with kurvix.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture_file.h"
#include "captured_family.h"
#include "demo_options.h"
#include "device_list.h"
#include "kennwerte.h"
#include "kurvixfile.h"
#include "raw_readings.h"
#include "safe_state.h"
#include "stop_signal.h"
#include "transfer_point.h"
#include "veltra.h"

namespace {

constexpr uint16_t samplesPerCurve = 1024;
const char* const defaultPlotFile = "test_plot";
const char* const eraseLine = "\x1b[1K\r";

// Raised between two board requests once SIGINT or SIGTERM has arrived.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error(stopSignal() == SIGINT ? "Abgebrochen (SIGINT)" : "Abgebrochen (SIGTERM)") {}
};

void checkStop() {
    if (stopSignal() != 0) {
        throw Stopped();
    }
}

// A write request that the board does not acknowledge ends the routine.
void requireAcknowledged(bool acknowledged, const char* request, uint16_t value) {
    if (!acknowledged) {
        throw std::runtime_error(std::string("Anfrage ") + request + "(" + std::to_string(value) +
                                 ") vom Board abgelehnt");
    }
}

struct Samples {
    uint16_t input0[samplesPerCurve];
    uint16_t input1[samplesPerCurve];
};

void captureSequence(Veltra& board, uint16_t gate, Samples& samples) {
    checkStop();
    requireAcknowledged(board.analogWrite1(gate), "analogWrite1", gate);
    checkStop();
    board.analogSequence(0, samples.input0, 0, 1, samples.input1, 0, 0, 1, samplesPerCurve);
}

void showProgress(double percent) {
    std::cout << eraseLine << percent << "%" << std::flush;
}

// kurvix labels curves by their place, so a file ends its curves below one without dots.
void reportLeftOut(const CapturedFamily& family, const std::string& fileName) {
    if (family.leftOutDots() > 0) {
        std::cout << "[Veltra] Hinweis: eine Kurve ohne Messpunkte; " << family.leftOutDots()
                  << " Punkte der Kurven darueber fehlen in " << fileName << "." << std::endl;
    }
}

std::string curveCount(size_t curves) {
    return std::to_string(curves) + (curves == 1 ? " Kurve" : " Kurven");
}

// The finished curves go beside the plot file, never over a complete one.
void keepPartialCapture(const CapturedFamily& family, const std::string& partialFile) {
    if (family.plottedCurves() == 0) {
        std::cerr << "[Veltra] Keine Kurve fertig, nichts gesichert." << std::endl;
        return;
    }
    try {
        reportLeftOut(family, partialFile);
        KurvixFile file = family.file();
        writeCapture(file, partialFile, std::cerr);
        std::cerr << "[Veltra] Teilmessung mit " << curveCount(family.plottedCurves()) << " gesichert in "
                  << partialFile << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "[Veltra] Teilmessung nicht gesichert: " << e.what() << std::endl;
    }
}


using Capture = void (*)(Veltra&, CapturedFamily&);

// Captures a family, writes it as the plot file and plots it. The board's analog outputs go to 0
// on every way out; on an error or a stop the finished curves are kept. Returns the exit status.
int runCurveRoutine(const char* announcement, CapturedFamily family, Capture capture, const DemoCommand& command) {
    const std::string plotFile = command.output.empty() ? defaultPlotFile : command.output;
    const std::vector<std::string>& kurvixOptions = command.kurvixOptions;
    catchStopSignals();
    Veltra* board = nullptr;
    bool capturing = false;
    try {
        board = Veltra::getInstance(command.device);
        std::cout << announcement << std::endl;
        capturing = true;
        capture(*board, family);
        std::cout << eraseLine << std::flush;
        setSafeState(*board);
        board = nullptr;
        KurvixFile file = family.file();
        reportLeftOut(family, plotFile);
        writeCapture(file, plotFile, std::cout);
        capturing = false;
        checkStop();
        // kurvix gets the default action back, as it has no way to report a file size limit.
        std::signal(SIGXFSZ, SIG_DFL);
        file.startKurvix(plotFile, kurvixOptions);
        checkStop();
        return 0;
    } catch (const std::exception& e) {
        std::cout << (capturing ? eraseLine : "") << std::flush;
        // A signal may also end a wait of the driver, which then reports that wait.
        if (stopSignal() != 0) {
            std::cerr << "[Veltra] " << Stopped().what() << std::endl;
        }
        if (dynamic_cast<const Stopped*>(&e) == nullptr) {
            std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        }
        if (capturing) {
            keepPartialCapture(family, partialName(plotFile));
        }
        if (board != nullptr) {
            setSafeState(*board);
        }
        return stopSignal() != 0 ? 128 + stopSignal() : 1;
    }
}

// Output characteristics: drain current over drain-source voltage, one curve per gate setting.
constexpr uint16_t firstGate = 440;
constexpr uint16_t gateStep = 20;
constexpr uint8_t outputCurves = 9;

// Transfer characteristics: one curve per drain reading, a multiple of the drain step, over a
// gate grid fine enough that the curves end, and kurvix labels them, at distinct currents.
constexpr uint16_t drainStep = 100;
constexpr uint16_t firstTransferGate = 300;
constexpr uint16_t lastTransferGate = 700;
constexpr uint16_t transferGateStep = 10;

}  // namespace

// The writer settings of the output family; the curves are labelled with the gate voltage in mV.
CapturedFamily outputFamily() {
    KurvixFile settings;
    settings.setUnitX("V");
    settings.setUnitY("mA");
    settings.setDescX("U_{DS}");
    settings.setDescY("I_D");
    settings.setDescPara("U_{GS}");
    settings.setRefX(5);
    settings.setRefY(50);
    return CapturedFamily(settings, firstGate, gateStep);
}

namespace {

// Captures the output family into family (and, when raw is given, every sequence's readings
// into raw), with the progress line; a curve reaches family only once its sequence is complete.
void captureOutputCurves(Veltra& board, CapturedFamily& family, RawReadings* raw) {
    Samples samples;
    for (uint8_t curve = 0; curve < outputCurves; ++curve) {
        const uint16_t gate = static_cast<uint16_t>(firstGate + gateStep * curve);
        captureSequence(board, gate, samples);
        std::vector<Dot> dots;
        dots.reserve(samplesPerCurve);
        for (uint16_t j = 0; j < samplesPerCurve; ++j) {
            const uint16_t supply = samples.input0[j];
            const uint16_t drain = samples.input1[j];
            // Near zero current the drain can read above the supply; that is no negative current.
            const uint16_t current = drain > supply ? 0 : static_cast<uint16_t>(supply - drain);
            dots.emplace_back(drain, current, curve);
        }
        family.add(dots);
        if (raw != nullptr) {
            raw->add(samples.input0, samples.input1, samplesPerCurve);
        }
        showProgress((gate - firstGate) * 100.0 / (gateStep * (outputCurves - 1)));
    }
}

}  // namespace

void captureOutputFamily(Veltra& board, CapturedFamily& family) {
    captureOutputCurves(board, family, nullptr);
}

void captureOutputFamily(Veltra& board, CapturedFamily& family, RawReadings& raw) {
    captureOutputCurves(board, family, &raw);
}

// The writer settings of the transfer family; the curves are labelled with the drain reading in mV.
CapturedFamily transferFamily() {
    KurvixFile settings;
    settings.setQuadrant(2);
    settings.setUnitX("V");
    settings.setUnitY("mA");
    settings.setDescX("U_{GS}");
    settings.setDescY("I_D");
    settings.setDescPara("U_{DS}");
    settings.setRefX(5);
    settings.setRefY(50);
    return CapturedFamily(settings, 0, drainStep);
}

// Captures the transfer family: for each gate setting, one dot on each drain step's curve that
// the sweep reaches, with the current at that drain reading estimated from the samples around
// it (a single noisy sample that happens to read the step would draw noise as conduction).
void captureTransferFamily(Veltra& board, CapturedFamily& family) {
    Samples samples;
    for (uint16_t gate = firstTransferGate; gate <= lastTransferGate; gate += transferGateStep) {
        captureSequence(board, gate, samples);
        std::vector<Dot> dots;
        for (uint8_t curve = 1; curve * drainStep < 1024; ++curve) {
            const std::optional<double> current =
                currentAtDrainReading(samples.input0, samples.input1, samplesPerCurve, curve * drainStep);
            if (current) {
                // A current at or below zero is stored as 0; a file holds no negative values.
                const long code = std::clamp(std::lround(*current), 0L, 1023L);
                dots.emplace_back(gate, static_cast<uint16_t>(code), curve);
            }
        }
        family.add(dots);
        showProgress((gate - firstTransferGate) * 100.0 / (lastTransferGate - firstTransferGate));
    }
}

void testFunktionen(const std::string& device) {
    Veltra::getInstance(device)->activateSelfTestMode();
}

int kennlinieErsterQuadrant(const DemoCommand& command) {
    return runCurveRoutine("Erfasse Kennlinie erster Quadrant...", outputFamily(), captureOutputFamily, command);
}

int kennlinieZweiterQuadrant(const DemoCommand& command) {
    return runCurveRoutine("Erfasse Kennlinie zweiter Quadrant...", transferFamily(), captureTransferFamily, command);
}

int main(int argc, char** argv) {
    const DemoCommand command = parseDemoCommand(std::vector<std::string>(argv + 1, argv + argc));
    if (!command.error.empty()) {
        std::cerr << "veltra-demo: " << command.error << "\n\n" << demoUsage();
        return 2;
    }
    switch (command.action) {
    case DemoCommand::Action::Help:
        std::cout << demoUsage();
        return 0;
    case DemoCommand::Action::Version:
        std::cout << "veltra-demo " VELTRA_VERSION << std::endl;
        return 0;
    case DemoCommand::Action::ListDevices:
        return listDevices(command.device, std::cout, std::cerr);
    case DemoCommand::Action::Run:
        break;
    }
    // A file size limit then fails the write with a message instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    if (command.routine == "kennlinie1") {
        return kennlinieErsterQuadrant(command);
    }
    if (command.routine == "kennlinie2") {
        return kennlinieZweiterQuadrant(command);
    }
    if (command.routine == "kennwerte") {
        return kennwerte(command);
    }
    try {
        testFunktionen(command.device);
        std::cout << "Schluss." << std::endl;
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
