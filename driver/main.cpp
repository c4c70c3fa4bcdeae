// veltra-demo: starts the board driver and runs the self-test, or captures a family of
// transistor characteristics and plots it with kurvix.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "kennwerte.h"
#include "kurvixfile.h"
#include "veltra.h"

namespace {

constexpr uint16_t samplesPerCurve = 1024;
const char* const plotFile = "test_plot";
const char* const eraseLine = "\x1b[1K\r";

const char* const usage =
    "Aufruf: veltra-demo [selbsttest | kennlinie1 | kennlinie2 | kennwerte [-- KURVIX-OPTIONEN...]]\n"
    "  ohne Argument  Treiber starten, Selbsttest-Modus anfordern\n"
    "  selbsttest     dasselbe\n"
    "  kennlinie1     Ausgangskennlinien (erster Quadrant) erfassen und zeichnen\n"
    "  kennlinie2     Uebertragungskennlinien (zweiter Quadrant) erfassen und zeichnen\n"
    "  kennwerte      Ausgangskennlinien erfassen, Transistorkennwerte anpassen, Modell einzeichnen\n"
    "Optionen nach \"--\" gehen an kurvix, z. B.:\n"
    "  veltra-demo kennlinie1 -- --terminal pngcairo --out k1.png\n";

struct Samples {
    uint16_t input0[samplesPerCurve];
    uint16_t input1[samplesPerCurve];
};

void captureSequence(Veltra& board, uint16_t gate, Samples& samples) {
    board.analogWrite1(gate);
    board.analogSequence(0, samples.input0, 0, 1, samples.input1, 0, 0, 1, samplesPerCurve);
}

void showProgress(double percent) {
    std::cout << eraseLine << percent << "%" << std::flush;
}

void writeAndPlot(KurvixFile& file, const std::vector<std::string>& kurvixOptions) {
    std::cout << eraseLine << std::flush;
    file.writeToFile(plotFile);
    file.startKurvix(plotFile, kurvixOptions);
}

}  // namespace

void testFunktionen() {
    Veltra::getInstance()->activateSelfTestMode();
}

// Output characteristics: drain current over drain-source voltage, one curve per gate voltage.
void kennlinieErsterQuadrant(const std::vector<std::string>& kurvixOptions = {}) {
    Veltra& board = *Veltra::getInstance();
    KurvixFile file;
    file.setUnitX("V");
    file.setUnitY("mA");
    file.setUnitPara("V");
    file.setDescX("U_{DS}");
    file.setDescY("I_D");
    file.setDescPara("U_{GS}");
    file.setRefX(5);
    file.setRefY(50);
    file.setParaFirstCurve(440);
    file.setParaStepWidth(20);
    std::cout << "Erfasse Kennlinie erster Quadrant..." << std::endl;
    Samples samples;
    for (uint8_t curve = 0; curve < 9; ++curve) {
        const uint16_t gate = static_cast<uint16_t>(440 + 20 * curve);
        captureSequence(board, gate, samples);
        for (uint16_t j = 0; j < samplesPerCurve; ++j) {
            const uint16_t supply = samples.input0[j];
            const uint16_t drain = samples.input1[j];
            // Near zero current the drain can read above the supply; that is no negative current.
            const uint16_t current = drain > supply ? 0 : static_cast<uint16_t>(supply - drain);
            file.addDot(Dot(drain, current, curve));
        }
        showProgress((gate - 440) * 100.0 / 160);
    }
    writeAndPlot(file, kurvixOptions);
}

// Transfer characteristics: drain current over gate-source voltage, one curve per drain
// voltage in steps of 50.
void kennlinieZweiterQuadrant(const std::vector<std::string>& kurvixOptions = {}) {
    Veltra& board = *Veltra::getInstance();
    KurvixFile file;
    file.setQuadrant(2);
    file.setUnitX("V");
    file.setUnitY("mA");
    file.setUnitPara("V");
    file.setDescX("U_{GS}");
    file.setDescY("I_D");
    file.setDescPara("U_{DS}");
    file.setRefX(5);
    file.setRefY(50);
    file.setParaFirstCurve(300);
    file.setParaStepWidth(25);
    std::cout << "Erfasse Kennlinie zweiter Quadrant..." << std::endl;
    Samples samples;
    for (uint16_t gate = 300; gate <= 700; gate += 25) {
        captureSequence(board, gate, samples);
        for (uint16_t j = 0; j < samplesPerCurve; ++j) {
            const uint16_t supply = samples.input0[j];
            const uint16_t drain = samples.input1[j];
            if (drain < supply && drain % 50 == 0 && drain != 0) {
                file.addDot(Dot(gate, static_cast<uint16_t>(supply - drain), static_cast<uint8_t>(drain / 50)));
            }
        }
        showProgress((gate - 300) * 100.0 / 400);
    }
    writeAndPlot(file, kurvixOptions);
}

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string routine = args.empty() ? "" : args[0];
    const bool plots = routine == "kennlinie1" || routine == "kennlinie2" || routine == "kennwerte";
    const bool known = args.empty() || routine == "selbsttest" || plots;
    const bool optionsOk = args.size() <= 1 || (plots && args[1] == "--");
    if (!known || !optionsOk) {
        std::cerr << usage;
        return 2;
    }
    try {
        if (routine == "kennlinie1") {
            kennlinieErsterQuadrant({args.begin() + std::min<size_t>(2, args.size()), args.end()});
        } else if (routine == "kennlinie2") {
            kennlinieZweiterQuadrant({args.begin() + std::min<size_t>(2, args.size()), args.end()});
        } else if (routine == "kennwerte") {
            kennwerte({args.begin() + std::min<size_t>(2, args.size()), args.end()});
        } else {
            testFunktionen();
            std::cout << "Schluss." << std::endl;
        }
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "[Veltra] Fehler: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
