// veltra-demo: starts the board driver and runs the self-test, or captures a family of
// transistor characteristics and plots it with kurvix.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration.h"
#include "capture_calibration.h"
#include "capture_file.h"
#include "captured_family.h"
#include "demo_options.h"
#include "device_list.h"
#include "kalibrieren.h"
#include "kennwerte.h"
#include "kurvix_options.h"
#include "kurvixfile.h"
#include "live_plot.h"
#include "partial_capture.h"
#include "raw_readings.h"
#include "safe_state.h"
#include "stop_signal.h"
#include "transfer_point.h"
#include "veltra.h"

namespace {

constexpr uint16_t samplesPerCurve = 1024;
const char* const defaultPlotFile = "test_plot";
const char* const eraseLine = "\x1b[1K\r";

// Raised between two board requests once a stop signal has arrived.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error(std::string("Abgebrochen (") + stopSignalName(stopSignal()) + ")") {}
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

using Capture = std::function<void(Veltra&, CapturedFamily&)>;

// Captures a family, writes it as the plot file, with the record of the calibration that
// capture found beside it, and plots it. The board's analog outputs go to 0 on every way out;
// on an error or a stop the finished curves are kept. A board that may still be on ends the
// routine with 1, after a stop too, and is not plotted. Returns the exit status.
int runCurveRoutine(const char* announcement, CapturedFamily family, const Capture& capture, size_t totalCurves,
                    const CaptureCalibration& calibration, const DemoCommand& command) {
    const std::string plotFile = command.output.empty() ? defaultPlotFile : command.output;
    const std::vector<std::string>& kurvixOptions = command.kurvixOptions;
    catchStopSignals();
    Veltra* board = nullptr;
    bool capturing = false;
    std::string stillOn;
    // Before the board is opened, so that the plotter holds none of its descriptors.
    const std::unique_ptr<LivePlot> live =
        drawWhileMeasured(command.live, kurvixArguments({{"--legend", {}}}, kurvixOptions));
    if (live) {
        live->follow(family);
    }
    try {
        board = Veltra::getInstance(command.device);
        std::cout << announcement << std::endl;
        capturing = true;
        capture(*board, family);
        std::cout << eraseLine << std::flush;
        stillOn = setSafeState(*board);
        board = nullptr;
        KurvixFile file = family.file();
        reportLeftOut(family, plotFile);
        writeCapture(file, plotFile, std::cout);
        writeCalibrationRecord(calibration, plotFile);
        capturing = false;
        if (!stillOn.empty()) {
            std::cerr << "[Veltra] Fehler: " << stillOn << std::endl;
            return 1;
        }
        checkStop();
        // kurvix gets the default action back, as it has no way to report a file size limit.
        std::signal(SIGXFSZ, SIG_DFL);
        if (live) {
            live->close();
        }
        file.startKurvix(plotFile, kurvixArguments({{"--legend", {}}}, kurvixOptions));
        checkStop();
        return 0;
    } catch (const std::exception& e) {
        std::cout << (capturing ? eraseLine : "") << std::flush;
        // A signal may also end a wait of the driver, which then reports that wait: a stop is no error.
        const int stop = stopSignal();
        if (stop == 0) {
            std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        }
        if (board != nullptr) {
            stillOn = setSafeState(*board);
        }
        if (capturing) {
            keepPartialCapture(family, partialName(plotFile), stop, totalCurves, &calibration);
        } else if (stop != 0) {
            std::cerr << "[Veltra] " << Stopped().what() << std::endl;
        }
        if (!stillOn.empty()) {
            std::cerr << "[Veltra] Fehler: " << stillOn << std::endl;
            return 1;
        }
        return stop != 0 ? 128 + stop : 1;
    }
}

// Output characteristics: drain current over drain-source voltage, one curve per gate setting.
constexpr uint16_t firstGate = 440;
constexpr uint16_t gateStep = 20;
constexpr uint8_t outputCurves = outputFamilyCurves;

// Transfer characteristics: one curve per drain reading, a multiple of the drain step, over a
// gate grid fine enough that the curves end, and kurvix labels them, at distinct currents.
constexpr uint16_t drainStep = 100;
constexpr uint16_t firstTransferGate = 300;
constexpr uint16_t lastTransferGate = 700;
constexpr uint16_t transferGateStep = 10;
// Curves of a complete transfer family: one per multiple of the drain step up to full scale.
constexpr size_t transferCurves = 1023 / drainStep;

}  // namespace

// The writer settings of the output family; the curves are labelled with the gate voltage in mV.
// Calibrated, the drain is in mV and the references hold every reading.
CapturedFamily outputFamily(const BoardCalibration* calibration) {
    KurvixFile settings;
    settings.setUnitX(calibration != nullptr ? "mV" : "V");
    settings.setUnitY("mA");
    settings.setDescX("U_{DS}");
    settings.setDescY("I_D");
    settings.setDescPara("U_{GS}");
    settings.setRefX(5);
    settings.setRefY(50);
    if (calibration != nullptr) {
        const CalibratedReferences references = calibratedReferences(*calibration);
        settings.setRefX(references.drainMillivolts);
        settings.setRefY(references.currentMilliamps);
    }
    CapturedFamily family(settings, firstGate, gateStep);
    if (calibration != nullptr) {
        family.labelWith(calibration->output1);
    }
    return family;
}

namespace {

// The dot of one sample: the drain reading and the current as supply minus drain in codes, or,
// calibrated, the drain in mV and the current in mA, requantised to the file's references.
Dot outputDot(uint16_t supply, uint16_t drain, uint8_t curve, const BoardCalibration* calibration,
              const KurvixFile& settings) {
    if (calibration == nullptr) {
        // Near zero current the drain can read above the supply; that is no negative current.
        const uint16_t current = drain > supply ? 0 : static_cast<uint16_t>(supply - drain);
        return Dot(drain, current, curve);
    }
    return Dot(requantised(calibration->channel1.volts(drain) * 1000, settings.getRefX()),
               requantised(drainCurrentAmps(*calibration, supply, drain) * 1000, settings.getRefY()), curve);
}

// Captures the output family into family (and, when raw is given, every sequence's readings
// into raw), with the progress line; a curve reaches family only once its sequence is complete.
void captureOutputCurves(Veltra& board, CapturedFamily& family, RawReadings* raw, const BoardCalibration* calibration) {
    const KurvixFile settings = family.file();
    Samples samples;
    for (uint8_t curve = 0; curve < outputCurves; ++curve) {
        const uint16_t gate = static_cast<uint16_t>(firstGate + gateStep * curve);
        captureSequence(board, gate, samples);
        std::vector<Dot> dots;
        dots.reserve(samplesPerCurve);
        for (uint16_t j = 0; j < samplesPerCurve; ++j) {
            dots.push_back(outputDot(samples.input0[j], samples.input1[j], curve, calibration, settings));
        }
        family.add(dots);
        if (raw != nullptr) {
            raw->add(samples.input0, samples.input1, samplesPerCurve);
        }
        showProgress((gate - firstGate) * 100.0 / (gateStep * (outputCurves - 1)));
    }
}

}  // namespace

void captureOutputFamily(Veltra& board, CapturedFamily& family, const BoardCalibration* calibration) {
    captureOutputCurves(board, family, nullptr, calibration);
}

void captureOutputFamily(Veltra& board, CapturedFamily& family, RawReadings& raw, const BoardCalibration* calibration) {
    captureOutputCurves(board, family, &raw, calibration);
}

// The writer settings of the transfer family; the curves are labelled with the drain voltage in
// mV. Calibrated, the gate is in mV and the references hold every reading.
CapturedFamily transferFamily(const BoardCalibration* calibration) {
    KurvixFile settings;
    settings.setQuadrant(2);
    settings.setUnitX(calibration != nullptr ? "mV" : "V");
    settings.setUnitY("mA");
    settings.setDescX("U_{GS}");
    settings.setDescY("I_D");
    settings.setDescPara("U_{DS}");
    settings.setRefX(5);
    settings.setRefY(50);
    if (calibration != nullptr) {
        const CalibratedReferences references = calibratedReferences(*calibration);
        settings.setRefX(references.gateMillivolts);
        settings.setRefY(references.currentMilliamps);
    }
    return CapturedFamily(settings, 0, drainStep);
}

// Captures the transfer family: for each gate setting, one dot on each drain step's curve that
// the sweep reaches, with the current at that drain reading estimated from the samples around
// it (a single noisy sample that happens to read the step would draw noise as conduction).
// Calibrated, curve k lies where the drain is at k times the step's nominal voltage, so its
// label stays true, and gate and current are requantised to the file's references.
void captureTransferFamily(Veltra& board, CapturedFamily& family, const BoardCalibration* calibration) {
    Samples samples;
    const KurvixFile settings = family.file();
    for (uint16_t gate = firstTransferGate; gate <= lastTransferGate; gate += transferGateStep) {
        captureSequence(board, gate, samples);
        std::vector<Dot> dots;
        for (uint8_t curve = 1; curve * drainStep < 1024; ++curve) {
            const double target = calibration == nullptr
                                      ? curve * drainStep
                                      : calibration->channel1.code(codeToMillivolt(curve * drainStep) / 1000);
            const std::optional<double> current =
                currentAtDrainReading(samples.input0, samples.input1, samplesPerCurve, target);
            if (current && calibration == nullptr) {
                // A current at or below zero is stored as 0; a file holds no negative values.
                const long code = std::clamp(std::lround(*current), 0L, 1023L);
                dots.emplace_back(gate, static_cast<uint16_t>(code), curve);
            } else if (current) {
                const double amps = drainCurrentAmps(*calibration, *current + target, target);
                dots.emplace_back(requantised(calibration->output1.volts(gate) * 1000, settings.getRefX()),
                                  requantised(amps * 1000, settings.getRefY()), curve);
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
    CaptureCalibration calibration;
    const Capture capture = [&](Veltra& board, CapturedFamily& family) {
        calibration = findCaptureCalibration(board, command.device, command.calibration, std::cout);
        family.startOver(outputFamily(calibration.get()));
        captureOutputFamily(board, family, calibration.get());
    };
    return runCurveRoutine("Erfasse Kennlinie erster Quadrant...", outputFamily(), capture, outputCurves, calibration,
                           command);
}

int kennlinieZweiterQuadrant(const DemoCommand& command) {
    CaptureCalibration calibration;
    const Capture capture = [&](Veltra& board, CapturedFamily& family) {
        calibration = findCaptureCalibration(board, command.device, command.calibration, std::cout);
        family.startOver(transferFamily(calibration.get()));
        captureTransferFamily(board, family, calibration.get());
    };
    return runCurveRoutine("Erfasse Kennlinie zweiter Quadrant...", transferFamily(nullptr), capture, transferCurves,
                           calibration, command);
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
    if (command.routine == "kalibrieren") {
        return kalibrieren(command);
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
