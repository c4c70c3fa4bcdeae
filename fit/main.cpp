// veltra-fit: the transistor's parameters from a captured family of output characteristics.
#include <csignal>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "family.h"
#include "fit_json.h"
#include "fit_report.h"
#include "fit_run.h"
#include "kurvixfile.h"
#include "model_card.h"
#include "model_curves.h"
#include "result_set.h"
#include "square_law_fit.h"

namespace {

const char* const usage =
    "Aufruf: veltra-fit [--json] DATEI\n"
    "Passt das quadratische MOSFET-Modell mit Kanallaengenmodulation an eine Schar von\n"
    "Ausgangskennlinien an: x ist U_DS (V oder mV), y ist I_D (mA oder A), der Kurvenparameter\n"
    "ist U_GS (V oder mV). Liegt neben DATEI die Datei DATEI-roh.zmf mit den Rohmesswerten\n"
    "(x die Versorgung, y der Drain jedes Messpunkts), wird sie angepasst; sonst DATEI, wobei\n"
    "ein Strom 0 als Messwert bei oder unter 0 gilt. Angepasst wird der Drain ueber der\n"
    "Versorgung durch die Lastgerade (100 Ohm), jeder Punkt gewichtet mit dem Rauschen beider\n"
    "Messwerte. Gibt U_th, k und lambda mit ihren 95-%-Intervallen, das RMS-Residuum und das\n"
    "Rauschen aus den Messwerten allein aus; beschreibt das Modell die Messung nicht, sagt es\n"
    "eine Warnung, und die Intervalle enthalten die systematische Abweichung. Schreibt als\n"
    "Satz DATEI.lib (SPICE-Modellkarte VELTRA_N), DATEI.json (das Ergebnis fuer Programme)\n"
    "und DATEI-modell.zmf (die Kurven des Modells, fuer kurvix --overlay); eine Endung .zmf\n"
    "von DATEI faellt dabei weg.\n"
    "  --json           das Ergebnis als JSON statt als Text ausgeben\n"
    "  --help, -h       diese Hilfe\n"
    "  --version        Version ausgeben\n";

int fail(const std::string& message) {
    std::cerr << "veltra-fit: " << message << std::endl;
    return 1;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::trunc | std::ios::binary);
    if (!(file << text).flush()) {
        throw std::runtime_error("Schreibfehler");
    }
    file.close();
    if (!file) {
        throw std::runtime_error("Schreibfehler");
    }
}

// The model's curves with the measurement's header, so that kurvix draws them on its axes.
void writeCurves(const std::string& path, const DataHeader& header, const OutputFamily& family,
                 const SquareLawParams& params) {
    KurvixFile file;
    file.setFunctionType(static_cast<FunctionType>(header.getFunctionType()));
    file.setQuadrant(header.getQuadrant());
    file.setRefX(header.getXReference());
    file.setRefY(header.getYReference());
    file.setParaFirstCurve(header.getFirstCurveParameter());
    file.setParaStepWidth(header.getParameterSteps());
    file.setUnitX(header.getXUnit());
    file.setDescX(header.getXLabel());
    file.setUnitY(header.getYUnit());
    file.setDescY(header.getYLabel());
    file.setUnitPara(header.getPUnit());
    file.setDescPara(header.getPLabel());
    for (const RawPoint& point : modelCurves(family, params)) {
        file.addDot(Dot(point.x, point.y, point.curve));
    }
    file.writeToFile(path);
}

int fitFile(const std::string& path, bool json) {
    FitAnalysis analysis;
    std::string error;
    if (!analyseMeasurement(path, analysis, error)) {
        return fail(error);
    }
    const SquareLawFit& fit = analysis.fit;
    const std::string card = modelCardPath(path);
    const std::string curves = modelCurvesPath(path);
    const std::string results = resultJsonPath(path);
    const std::string jsonText = fitJson(fit, analysis.warnings);
    const std::vector<ResultFile> set = {
        {card,
         [&](const std::string& newPath) {
             writeText(newPath, annotatedModelCard(spiceModelCard(fit.params), fit.warnings));
         }},
        {curves, [&](const std::string& newPath) { writeCurves(newPath, analysis.header, analysis.family, fit.params); }},
        {results, [&](const std::string& newPath) { writeText(newPath, jsonText); }},
    };
    if (!writeResultSet(set, error)) {
        return fail(error);
    }
    for (const std::string& warning : analysis.warnings) {
        std::cerr << "veltra-fit: Warnung: " << warning << std::endl;
    }
    if (json) {
        std::cout << jsonText << std::flush;
    } else {
        std::cout << fitReport(fit) << "Modellkarte: " << card << "\nModellkurven: " << curves
                  << "\nErgebnis: " << results << std::endl;
    }
    return std::cout ? 0 : fail("Die Ausgabe kann nicht geschrieben werden.");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << usage;
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "veltra-fit " << VELTRA_VERSION << std::endl;
        return 0;
    }
    const bool json = !args.empty() && args[0] == "--json";
    if (json) {
        args.erase(args.begin());
    }
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::cerr << usage;
        return 2;
    }
    // Beyond a file size limit a write fails and is reported, instead of ending the program
    // in the middle of a file.
    std::signal(SIGXFSZ, SIG_IGN);
    return fitFile(args[0], json);
}
