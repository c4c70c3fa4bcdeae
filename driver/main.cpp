// veltra-demo: starts the board driver and runs the self-test, or captures a family of
// transistor characteristics and plots it with kurvix.
#include <signal.h>

#include <csignal>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "captured_family.h"
#include "kennwerte.h"
#include "kurvixfile.h"
#include "partial_capture.h"
#include "safe_state.h"
#include "stop_signal.h"
#include "veltra.h"

namespace {

constexpr uint16_t samplesPerCurve = 1024;
const char* const plotFile = "test_plot";
const char* const partialFile = "test_plot.teil";
const char* const eraseLine = "\x1b[1K\r";

const char* const usage =
    "Aufruf: veltra-demo [selbsttest | kennlinie1 | kennlinie2 | kennwerte [-- KURVIX-OPTIONEN...]]\n"
    "  ohne Argument  Treiber starten, Selbsttest-Modus anfordern\n"
    "  selbsttest     dasselbe\n"
    "  kennlinie1     Ausgangskennlinien (erster Quadrant) erfassen und zeichnen\n"
    "  kennlinie2     Uebertragungskennlinien (zweiter Quadrant) erfassen und zeichnen\n"
    "  kennwerte      Ausgangskennlinien erfassen, Transistorkennwerte anpassen, Modell einzeichnen\n"
    "  -h, --help     diese Hilfe ausgeben\n"
    "  --version      Version ausgeben\n"
    "Die Kennlinien gehen in die Datei test_plot. Bei einem Fehler oder Abbruch (SIGINT, SIGTERM,\n"
    "SIGHUP, SIGQUIT, SIGPIPE) kommen die fertigen Kurven nach test_plot.teil; Status 1, nach einem\n"
    "Signal 128 + Signalnummer (SIGINT 130, SIGTERM 143).\n"
    "Nach jeder Kennlinie, auch nach Fehler oder Abbruch, setzt veltra-demo beide Analogausgaenge auf 0;\n"
    "bestaetigt das Board das nicht, endet es mit Status 1 und nennt, was noch eingeschaltet sein kann.\n"
    "Optionen nach \"--\" gehen an kurvix, z. B.:\n"
    "  veltra-demo kennlinie1 -- --terminal pngcairo --out k1.png\n";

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

using Capture = void (*)(Veltra&, CapturedFamily&);

// Captures a family, writes it as the plot file and plots it. The board's analog outputs go to 0
// on every way out; on an error or a stop the finished curves are kept. A board that may still
// be on ends the routine with 1, after a stop too, and is not plotted. Returns the exit status.
int runCurveRoutine(const char* announcement, CapturedFamily family, Capture capture, size_t totalCurves,
                    const std::vector<std::string>& kurvixOptions) {
    catchStopSignals();
    Veltra* board = nullptr;
    bool capturing = false;
    std::string stillOn;
    try {
        board = Veltra::getInstance();
        std::cout << announcement << std::endl;
        capturing = true;
        capture(*board, family);
        std::cout << eraseLine << std::flush;
        stillOn = setSafeState(*board);
        board = nullptr;
        KurvixFile file = family.file();
        reportLeftOut(family, plotFile);
        file.writeToFile(plotFile);
        capturing = false;
        if (!stillOn.empty()) {
            std::cerr << "[Veltra] Fehler: " << stillOn << std::endl;
            return 1;
        }
        checkStop();
        // kurvix gets the default action back, as it has no way to report a file size limit.
        std::signal(SIGXFSZ, SIG_DFL);
        file.startKurvix(plotFile, kurvixOptions);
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
            keepPartialCapture(family, partialFile, stop, totalCurves);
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

// Captures the output family into family, with the progress line; a curve reaches family
// only once its sequence is complete.
void captureOutputFamily(Veltra& board, CapturedFamily& family) {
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
        showProgress((gate - firstGate) * 100.0 / (gateStep * (outputCurves - 1)));
    }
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

// Captures the transfer family: for each gate setting, the samples whose drain reading is a
// multiple of the drain step add one dot to that reading's curve.
void captureTransferFamily(Veltra& board, CapturedFamily& family) {
    Samples samples;
    for (uint16_t gate = firstTransferGate; gate <= lastTransferGate; gate += transferGateStep) {
        captureSequence(board, gate, samples);
        std::vector<Dot> dots;
        for (uint16_t j = 0; j < samplesPerCurve; ++j) {
            const uint16_t supply = samples.input0[j];
            const uint16_t drain = samples.input1[j];
            if (drain < supply && drain % drainStep == 0 && drain != 0) {
                dots.emplace_back(gate, static_cast<uint16_t>(supply - drain), static_cast<uint8_t>(drain / drainStep));
            }
        }
        family.add(dots);
        showProgress((gate - firstTransferGate) * 100.0 / (lastTransferGate - firstTransferGate));
    }
}

void testFunktionen() {
    Veltra::getInstance()->activateSelfTestMode();
}

int kennlinieErsterQuadrant(const std::vector<std::string>& kurvixOptions) {
    return runCurveRoutine("Erfasse Kennlinie erster Quadrant...", outputFamily(), captureOutputFamily, outputCurves,
                           kurvixOptions);
}

int kennlinieZweiterQuadrant(const std::vector<std::string>& kurvixOptions) {
    return runCurveRoutine("Erfasse Kennlinie zweiter Quadrant...", transferFamily(), captureTransferFamily,
                           transferCurves, kurvixOptions);
}

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string routine = args.empty() ? "" : args[0];
    if (args.size() == 1 && (routine == "--help" || routine == "-h")) {
        std::cout << usage;
        return 0;
    }
    if (args.size() == 1 && routine == "--version") {
        std::cout << "veltra-demo " VELTRA_VERSION << std::endl;
        return 0;
    }
    const bool plots = routine == "kennlinie1" || routine == "kennlinie2" || routine == "kennwerte";
    const bool known = args.empty() || routine == "selbsttest" || plots;
    const bool optionsOk = args.size() <= 1 || (plots && args[1] == "--");
    if (!known || !optionsOk) {
        std::cerr << usage;
        return 2;
    }
    // A file size limit then fails the write with a message instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> kurvixOptions(args.begin() + (args.size() > 2 ? 2 : args.size()), args.end());
    if (routine == "kennlinie1") {
        return kennlinieErsterQuadrant(kurvixOptions);
    }
    if (routine == "kennlinie2") {
        return kennlinieZweiterQuadrant(kurvixOptions);
    }
    if (routine == "kennwerte") {
        return kennwerte(kurvixOptions);
    }
    try {
        testFunktionen();
        std::cout << "Schluss." << std::endl;
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
