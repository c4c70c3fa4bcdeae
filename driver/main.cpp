// veltra-demo: starts the board driver and runs the self-test, or captures a family of
// transistor characteristics and plots it with kurvix.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "calibration.h"
#include "calibration_store.h"
#include "capture_calibration.h"
#include "capture_file.h"
#include "capture_record.h"
#include "capture_routine.h"
#include "capture_setup.h"
#include "captured_family.h"
#include "circuit.h"
#include "circuit_family.h"
#include "circuit_sweep.h"
#include "demo_options.h"
#include "device_list.h"
#include "impossible_reading.h"
#include "kalibrieren.h"
#include "kennwerte.h"
#include "kurvix_options.h"
#include "kurvixfile.h"
#include "live_plot.h"
#include "program_options.h"
#include "raw_readings.h"
#include "standard_output.h"
#include "stop_signal.h"
#include "termination_signals.h"
#include "transfer_point.h"
#include "veltra.h"

namespace {

constexpr uint16_t samplesPerCurve = 1024;
const char* const defaultPlotFile = "test_plot";
const char* const eraseLine = "\x1b[1K\r";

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

// The gate setting of a sequence as a user reads it, "U_GS 2,15 V": calibrated from output 1's
// line, else nominal.
std::string gateLabel(uint16_t gate, const BoardCalibration* calibration) {
    const double volts = calibration != nullptr ? calibration->output1.volts(gate) : codeToMillivolt(gate) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "U_GS %.2f V", volts);
    std::string label = text;
    std::replace(label.begin(), label.end(), '.', ',');
    return label;
}

// Sets the gate and runs one sequence into samples. A sequence with a reading the converter
// cannot give ends the capture, naming it as sequence, before any of it becomes a point.
void captureSequence(Veltra& board, uint16_t gate, Samples& samples, const std::string& sequence) {
    checkStop();
    requireAcknowledged(board.analogWrite1(gate), "analogWrite1", gate);
    checkStop();
    runCheckedSequence(board, 0, samples.input0, 1, samples.input1, samplesPerCurve, sequence,
                       "die Sequenz wird verworfen");
}

void showProgress(double percent) {
    std::cout << eraseLine << percent << "%" << std::flush;
}

// What the driver said of the board's firmware when it started ("1.4.2 um 14:32:07 Uhr (Veltra
// Rev. C)"), for the capture record: taken from its console, so that no request is added.
std::string firmwareLine;

// The driver's console: passed on to standard output as it comes, and kept.
class KeepingConsole : public std::streambuf {
public:
    std::string kept;

protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            kept.push_back(static_cast<char>(c));
            std::cout.put(static_cast<char>(c));
        }
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        kept.append(text, static_cast<size_t>(count));
        std::cout.write(text, count);
        return count;
    }
    int sync() override {
        std::cout.flush();
        return 0;
    }
};

// The firmware's part of the driver's start-up lines, or "" when they name none.
std::string firmwareOf(const std::string& console) {
    const std::string head = "Firmware Version: ";
    const size_t at = console.find(head);
    if (at == std::string::npos) {
        return "";
    }
    const size_t end = console.find('\n', at);
    return console.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
}

// How a routine makes its family's settings and captures it, keeping every sequence in the
// record when one is given.
using MakeFamily = std::function<CapturedFamily(const BoardCalibration* calibration)>;
using CaptureFamily = std::function<void(Veltra& board, CapturedFamily& family, const BoardCalibration* calibration,
                                         CaptureRecord* record)>;

// Captures a family, writes it as the plot file, with the record of the calibration found for
// the board and the capture record beside it, and plots it (the shared capture path: the outputs
// go to the safe state on every way out, the finished curves and their record are kept after an
// error or a stop, a board that may still be on ends the routine with 1 and is not plotted).
// Returns the exit status.
int runCurveRoutine(Veltra& board, const char* announcement, const MakeFamily& makeFamily,
                    const CaptureFamily& captureFamily, size_t totalCurves, const DemoCommand& command,
                    const RecordPlan& plan, std::vector<KurvixOption> demoKurvixOptions = {{"--legend", {}}},
                    const std::function<std::vector<KurvixOption>()>& plotOptions = {}) {
    const std::string plotFile = command.output.empty() ? defaultPlotFile : command.output;
    if (refuseUnwritableTarget(plotFile) != 0) {
        return 1;
    }
    const std::vector<std::string> kurvixOptions = kurvixArguments(demoKurvixOptions, command.kurvixOptions);
    const std::unique_ptr<LivePlot> live = drawWhileMeasured(command.live, kurvixOptions);
    CaptureCalibration calibration;
    std::optional<CaptureRecord> record;
    const CaptureRoutine routine{announcement,
                                 totalCurves,
                                 [&](Veltra& veltra, CapturedFamily& family) {
                                     calibration =
                                         findCaptureCalibration(veltra, command.device, command.calibration, std::cout);
                                     record.emplace(
                                         recordSetup(plan, command, calibration, veltra.devicePath(), firmwareLine));
                                     family.startOver(makeFamily(calibration.get()));
                                     captureFamily(veltra, family, calibration.get(), &*record);
                                 },
                                 [&](const KurvixFile&, const std::string& path) {
                                     writeCalibrationRecord(calibration, path);
                                     record->write(captureRecordName(path), true);
                                 },
                                 {},
                                 &calibration,
                                 [&](const std::string& partialFile) {
                                     if (!record) {
                                         return;
                                     }
                                     try {
                                         record->write(captureRecordName(partialFile), false);
                                     } catch (const std::exception& e) {
                                         std::cerr << "[Veltra] Aufnahme der Teilmessung nicht gesichert: " << e.what()
                                                   << std::endl;
                                     }
                                 },
                                 plan.safeCode};
    CapturedFamily family = makeFamily(nullptr);
    if (live) {
        live->follow(family);
    }
    const int captured = captureToFile(board, routine, family, plotFile);
    if (captured != 0) {
        return captured;
    }
    return afterCapture([&] {
        if (live) {
            live->close();
        }
        // What the capture found may set the plot's options; the live plot had the first ones.
        family.file().startKurvix(plotFile,
                                  plotOptions ? kurvixArguments(plotOptions(), command.kurvixOptions) : kurvixOptions);
    });
}

// Output characteristics: drain current over drain-source voltage, one curve per gate setting.
constexpr uint16_t firstGate = historicFirstGate;
constexpr uint16_t gateStep = historicGateStep;
constexpr uint8_t outputCurves = outputFamilyCurves;

// Transfer characteristics: one curve per drain reading, a multiple of the drain step, over a
// gate grid fine enough that the curves end, and kurvix labels them, at distinct currents.
constexpr uint16_t drainStep = 100;
constexpr uint16_t firstTransferGate = 300;
constexpr uint16_t lastTransferGate = 700;
constexpr uint16_t transferGateStep = 10;
// Curves of a complete transfer family: one per multiple of the drain step up to full scale.
constexpr size_t transferCurves = 1023 / drainStep;

// The writer settings the two families share: the drain current in mA over descX in V, curves
// labelled with descPara; calibrated, x is in mV and the references (referenceX for x) hold
// every reading.
KurvixFile familySettings(uint8_t quadrant, const char* descX, const char* descPara,
                          const BoardCalibration* calibration, uint16_t CalibratedReferences::*referenceX) {
    KurvixFile settings;
    settings.setQuadrant(quadrant);
    settings.setUnitX(calibration != nullptr ? "mV" : "V");
    settings.setUnitY("mA");
    settings.setDescX(descX);
    settings.setDescY("I_D");
    settings.setDescPara(descPara);
    settings.setRefX(5);
    settings.setRefY(50);
    if (calibration != nullptr) {
        const CalibratedReferences references = calibratedReferences(*calibration);
        settings.setRefX(references.*referenceX);
        settings.setRefY(references.currentMilliamps);
    }
    return settings;
}

}  // namespace

// The writer settings of the output family; the curves are labelled with the gate voltage in mV.
// Calibrated, the drain is in mV and the references hold every reading.
CapturedFamily outputFamily(const BoardCalibration* calibration) {
    const KurvixFile settings =
        familySettings(1, "U_{DS}", "U_{GS}", calibration, &CalibratedReferences::drainMillivolts);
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
// into raw, when record is given, every sequence into it), with the progress line; a curve
// reaches family only once its sequence is complete.
void captureOutputCurves(Veltra& board, CapturedFamily& family, RawReadings* raw, const BoardCalibration* calibration,
                         CaptureRecord* record = nullptr) {
    const KurvixFile settings = family.file();
    Samples samples;
    for (uint8_t curve = 0; curve < outputCurves; ++curve) {
        const uint16_t gate = static_cast<uint16_t>(firstGate + gateStep * curve);
        captureSequence(board, gate, samples,
                        "Kurve " + std::to_string(curve + 1) + " (" + gateLabel(gate, calibration) + ")");
        std::vector<Dot> dots;
        dots.reserve(samplesPerCurve);
        for (uint16_t j = 0; j < samplesPerCurve; ++j) {
            dots.push_back(outputDot(samples.input0[j], samples.input1[j], curve, calibration, settings));
        }
        family.add(dots);
        if (raw != nullptr) {
            raw->add(samples.input0, samples.input1, samplesPerCurve);
        }
        if (record != nullptr) {
            record->add({curve, 0, gate, 0, 1, std::vector<uint16_t>(samples.input0, samples.input0 + samplesPerCurve),
                         std::vector<uint16_t>(samples.input1, samples.input1 + samplesPerCurve)});
        }
        showProgress((gate - firstGate) * 100.0 / (gateStep * (outputCurves - 1)));
    }
}

}  // namespace

void captureOutputFamily(Veltra& board, CapturedFamily& family, const BoardCalibration* calibration) {
    captureOutputCurves(board, family, nullptr, calibration);
}

void captureOutputFamily(Veltra& board, CapturedFamily& family, RawReadings& raw, const BoardCalibration* calibration,
                         CaptureRecord* record) {
    captureOutputCurves(board, family, &raw, calibration, record);
}

// The writer settings of the transfer family; the curves are labelled with the drain voltage in
// mV. Calibrated, the gate is in mV and the references hold every reading.
CapturedFamily transferFamily(const BoardCalibration* calibration) {
    const KurvixFile settings =
        familySettings(2, "U_{GS}", "U_{DS}", calibration, &CalibratedReferences::gateMillivolts);
    return CapturedFamily(settings, 0, drainStep);
}

// Captures the transfer family: for each gate setting, one dot on each drain step's curve that
// the sweep reaches, with the current at that drain reading estimated from the samples around
// it (a single noisy sample that happens to read the step would draw noise as conduction).
// Calibrated, curve k lies where the drain is at k times the step's nominal voltage, so its
// label stays true, and gate and current are requantised to the file's references.
void captureTransferFamily(Veltra& board, CapturedFamily& family, const BoardCalibration* calibration,
                           CaptureRecord* record) {
    Samples samples;
    const KurvixFile settings = family.file();
    for (uint16_t gate = firstTransferGate; gate <= lastTransferGate; gate += transferGateStep) {
        const int run = (gate - firstTransferGate) / transferGateStep + 1;
        captureSequence(board, gate, samples,
                        "Messlauf " + std::to_string(run) + " (" + gateLabel(gate, calibration) + ")");
        if (record != nullptr) {
            record->add({static_cast<unsigned>(run - 1), 0, gate, 0, 1,
                         std::vector<uint16_t>(samples.input0, samples.input0 + samplesPerCurve),
                         std::vector<uint16_t>(samples.input1, samples.input1 + samplesPerCurve)});
        }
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

void testFunktionen(Veltra& board) {
    board.activateSelfTestMode();
}

int kennlinieErsterQuadrant(Veltra& board, const DemoCommand& command) {
    circuit::Circuit chosen;
    circuit::findCircuit(command.circuit, chosen);
    if (historicOutputFamily(chosen, command)) {
        // The family the demo has always measured, calibrated in its own way (R_D: drainOhms).
        const RecordPlan record{"kennlinie1",
                                chosen,
                                chosen.names.controlVoltage,
                                "V",
                                gateVolts(firstGate, gateStep, outputCurves),
                                0,
                                1,
                                0};
        return runCurveRoutine(
            board, "Erfasse Kennlinie erster Quadrant...", outputFamily,
            [](Veltra& veltra, CapturedFamily& family, const BoardCalibration* calibration, CaptureRecord* kept) {
                captureOutputCurves(veltra, family, nullptr, calibration, kept);
            },
            outputCurves, command, record);
    }
    const RecordPlan record = circuitRecordPlan("kennlinie1", chosen, command);
    return runCurveRoutine(
        board, "Erfasse Kennlinie erster Quadrant...",
        [&](const BoardCalibration* calibration) {
            return circuitFamily(circuitCapture(chosen, command, calibration), calibration);
        },
        [&](Veltra& veltra, CapturedFamily& family, const BoardCalibration* calibration, CaptureRecord* kept) {
            captureCircuitFamily(veltra, circuitCapture(chosen, command, calibration), family, kept, calibration);
        },
        record.values.size(), command, record);
}

// The transfer characteristic of pmos, npn and pnp (I_D over U_GS; the Gummel plot, I_C and I_B
// over U_BE on a logarithmic current axis).
int transferCharacteristic(Veltra& board, const DemoCommand& command, const circuit::Circuit& chosen) {
    const TransferPlan nominal = planTransfer(chosen, 5.0);
    const bool gummel = chosen.kind != circuit::Kind::Pmos;
    RecordPlan record{"kennlinie2",
                      chosen,
                      nominal.stepped,
                      "V",
                      nominal.values,
                      nominal.output0,
                      0,
                      static_cast<uint16_t>(chosen.sweepsDown ? 1023 : 0)};
    record.count = nominal.samples;
    const auto capture = [&command, chosen](const BoardCalibration* calibration) {
        const circuit::Resistors resistors =
            captureResistors(chosen, command.resistors, command.rDrainGiven, command.rBaseGiven, calibration).values;
        return TransferCapture{chosen, resistors, planTransfer(chosen, railVoltsOf(calibration)), command.average,
                               command.settleMs};
    };
    // The key names the curves; the Gummel plot's y axis reads in currents, not in their logarithm,
    // over the decades its points span.
    const circuit::Resistors resistors =
        captureResistors(chosen, command.resistors, command.rDrainGiven, command.rBaseGiven, nullptr).values;
    const auto gummelOptions = [chosen, resistors](const GummelLeftOut* drawn) {
        return std::vector<KurvixOption>{{"--legend", {}},
                                         {"--names", gummelCurveNames(chosen, drawn)},
                                         {"--gp", gummelCommands(chosen, gummelDecades(resistors, 5.0), drawn)}};
    };
    const std::vector<KurvixOption> kurvixOptions =
        gummel ? gummelOptions(nullptr)
               : std::vector<KurvixOption>{{"--legend", {}}, {"--names", transferCurveName(chosen, false)}};
    auto found = std::make_shared<GummelLeftOut>();
    return runCurveRoutine(
        board, "Erfasse Übertragungskennlinie...",
        [capture](const BoardCalibration* calibration) {
            return circuitTransferFamily(capture(calibration), calibration);
        },
        [capture, gummel, found](Veltra& veltra, CapturedFamily& family, const BoardCalibration* calibration,
                                 CaptureRecord* kept) {
            const TransferCapture transfer = capture(calibration);
            *found = captureCircuitTransfer(veltra, transfer, family, kept, calibration);
            if (gummel) {
                std::cout << eraseLine << gummelLeftOutLine(*found, transfer, railVoltsOf(calibration)) << std::endl;
            }
        },
        gummel ? 2 : 1, command, record, kurvixOptions,
        [gummel, gummelOptions, found, kurvixOptions] { return gummel ? gummelOptions(found.get()) : kurvixOptions; });
}

int kennlinieZweiterQuadrant(Veltra& board, const DemoCommand& command) {
    circuit::Circuit chosen;
    circuit::findCircuit(command.circuit, chosen);
    if (chosen.kind != circuit::Kind::Nmos) {
        return transferCharacteristic(board, command, chosen);
    }
    const RecordPlan record{"kennlinie2",
                            chosen,
                            chosen.names.controlVoltage,
                            "V",
                            gateVolts(firstTransferGate, transferGateStep,
                                      (lastTransferGate - firstTransferGate) / transferGateStep + 1),
                            0,
                            1,
                            0};
    return runCurveRoutine(board, "Erfasse Kennlinie zweiter Quadrant...", transferFamily, captureTransferFamily,
                           transferCurves, command, record);
}

int main(int argc, char** argv) {
    sys::takeStandardOutput("veltra-demo");
    const DemoCommand command = parseDemoCommand(std::vector<std::string>(argv + 1, argv + argc));
    if (!command.error.empty()) {
        std::cerr << cli::usageError("veltra-demo", command.error) << std::endl;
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
    // A file size limit then fails the write with a message instead of killing the program;
    // kurvix and veltra-fit get the signal's default action back.
    sys::ignoreFileSizeSignal();
    const bool takesStops = command.routine == "kennlinie1" || command.routine == "kennlinie2" ||
                            command.routine == "kennwerte" || command.routine == "kalibrieren";
    if (takesStops) {
        // Taken before the board's start, so that a stop then is one too.
        sys::installTerminationSignals(sys::SignalMode::Stop);
    }
    Veltra* board = nullptr;
    KeepingConsole console;
    std::ostream keeping(&console);
    Veltra::setConsole(&keeping);
    try {
        board = Veltra::getInstance(command.device);
    } catch (const std::exception& e) {
        Veltra::setConsole(&std::cout);
        return failedStatus(e);
    }
    Veltra::setConsole(&std::cout);
    firmwareLine = firmwareOf(console.kept);
    if (command.routine == "kennlinie1") {
        return kennlinieErsterQuadrant(*board, command);
    }
    if (command.routine == "kennlinie2") {
        return kennlinieZweiterQuadrant(*board, command);
    }
    if (command.routine == "kennwerte") {
        return kennwerte(*board, command, firmwareLine);
    }
    if (command.routine == "kalibrieren") {
        return kalibrieren(*board, command);
    }
    try {
        testFunktionen(*board);
        std::cout << "Schluss." << std::endl;
    } catch (const std::exception& e) {
        return failedStatus(e);
    }
    return 0;
}
