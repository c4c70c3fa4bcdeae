// veltra-fit: the transistor's parameters from a captured family of output characteristics.
#include <csignal>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "family.h"
#include "fit_files.h"
#include "fit_report.h"
#include "kurvixfile.h"
#include "measurement_reading.h"
#include "model_card.h"
#include "model_curves.h"
#include "square_law_fit.h"

namespace {

const char* const usage =
    "Aufruf: veltra-fit DATEI\n"
    "Passt das quadratische MOSFET-Modell mit Kanallaengenmodulation an eine Schar von\n"
    "Ausgangskennlinien an: x ist U_DS (V oder mV), y ist I_D (mA oder A), der Kurvenparameter\n"
    "ist U_GS (V oder mV). Gibt U_th, k und lambda mit ihren 95-%-Intervallen und das\n"
    "RMS-Residuum aus und schreibt DATEI.lib (SPICE-Modellkarte VELTRA_N) und\n"
    "DATEI-modell.zmf (die Kurven des Modells, fuer kurvix --overlay); eine Endung .zmf\n"
    "von DATEI faellt dabei weg.\n"
    "  --help, -h       diese Hilfe\n"
    "  --version        Version ausgeben\n";

int fail(const std::string& message) {
    std::cerr << "veltra-fit: " << message << std::endl;
    return 1;
}

void writeCard(const std::string& path, const SquareLawParams& params) {
    std::ofstream file(path, std::ios::trunc);
    if (!(file << spiceModelCard(params)).flush()) {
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

int fitFile(const std::string& path) {
    DataHeader header;
    DataBody body;
    std::string error;
    if (!readMeasurement(path, header, body, error)) {
        return fail(error);
    }
    OutputFamily family;
    if (!familyFromFile(header, body, family, error)) {
        return fail(path + " ist keine Schar von Ausgangskennlinien: " + error);
    }
    const SquareLawFit fit = fitSquareLaw(family);
    if (!fit.converged) {
        return fail("Die Anpassung an " + path + " konvergiert nicht (" + fit.failure +
                    "); es werden keine Werte ausgegeben.");
    }
    std::cout << fitReport(fit);
    const std::string card = modelCardPath(path);
    const std::string curves = modelCurvesPath(path);
    if (!replaceFile(card, [&](const std::string& newPath) { writeCard(newPath, fit.params); }, error) ||
        !replaceFile(curves, [&](const std::string& newPath) { writeCurves(newPath, header, family, fit.params); },
                     error)) {
        return fail(error);
    }
    std::cout << "Modellkarte: " << card << "\nModellkurven: " << curves << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::cout << usage;
        return 0;
    }
    if (argc == 2 && first == "--version") {
        std::cout << "veltra-fit " << VELTRA_VERSION << std::endl;
        return 0;
    }
    if (argc != 2 || first.empty() || first[0] == '-') {
        std::cerr << usage;
        return 2;
    }
    // Beyond a file size limit a write fails and is reported, instead of ending the program
    // in the middle of a file.
    std::signal(SIGXFSZ, SIG_IGN);
    return fitFile(first);
}
