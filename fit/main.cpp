// veltra-fit: the transistor's parameters from a captured family of output characteristics.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "family.h"
#include "fit_json.h"
#include "fit_report.h"
#include "fit_run.h"
#include "gp_program.h"
#include "kurvixfile.h"
#include "level3_fit.h"
#include "level3_results.h"
#include "model_card.h"
#include "model_curves.h"
#include "operating_point.h"
#include "program_options.h"
#include "result_set.h"
#include "square_law_fit.h"
#include "standard_output.h"
#include "termination_signals.h"

namespace {

const char* const usageHead =
    "Aufruf: veltra-fit [--json] [--modell 1|3] [--arbeitspunkt U_GS,U_DS] DATEI\n"
    "       veltra-fit [--json] --modell gp [--arbeitspunkt I_C,U_CE] DATEI [DATEI...]\n"
    "Passt das quadratische MOSFET-Modell mit Kanallängenmodulation an eine Schar von\n"
    "Ausgangskennlinien an: x ist U_DS (V oder mV), y ist I_D (mA oder A), der Kurvenparameter\n"
    "ist U_GS (V oder mV). Liegt neben DATEI die Datei DATEI-roh.zmf mit den Rohmesswerten\n"
    "(x die Versorgung, y der Drain jedes Messpunkts), wird sie angepasst; sonst DATEI, wobei\n"
    "ein Strom 0 als Messwert bei oder unter 0 gilt. Angepasst wird der Drain über der\n"
    "Versorgung durch die Lastgerade (100 Ohm), jeder Punkt gewichtet mit dem Rauschen beider\n"
    "Messwerte. Gibt U_th, k und lambda mit ihren 95-%-Intervallen, das RMS-Residuum und das\n"
    "Rauschen aus den Messwerten allein aus; beschreibt das Modell die Messung nicht, sagt es\n"
    "eine Warnung, und die Intervalle enthalten die systematische Abweichung. Schreibt als\n"
    "Satz DATEI.lib (SPICE-Modellkarte VELTRA_N), DATEI.json (das Ergebnis für Programme)\n"
    "und DATEI-modell.zmf (die Kurven des Modells, für kurvix --overlay); eine Endung .zmf\n"
    "von DATEI fällt dabei weg.\n"
    "Mit --modell 3 wird eine LEVEL=3-Karte für ngspice angepasst (VTO, KP, THETA und\n"
    "davon VMAX, RS, RD, ETA, KAPPA, GAMMA, was die Messung bestimmt), ngspice simuliert dabei\n"
    "die Schaltung des Boards; die Karte gilt für M1 d g s s VELTRA_N ohne L und W.\n"
    "Mit --modell gp wird die Gummel-Poon-Karte eines Bipolartransistors (npn oder pnp) an eine\n"
    "oder mehrere Aufnahmen zugleich angepasst, deren Aufnahme DATEI.aufnahme.json daneben liegt:\n"
    "IS, BF, NF und davon VAF, IKF, ISE mit NE, RB, RE, RC, was die Messung bestimmt, im\n"
    "Vorwärtsbetrieb (|U_CE| ab 0,4 V); ngspice simuliert dabei die Schaltung der Aufnahme.\n"
    "Schreibt die Karte VELTRA_Q, DATEI.json, DATEI-modell.zmf sowie h_FE über I_C als\n"
    "DATEI-hfe.zmf und DATEI-hfe-modell.zmf (x ist lg(I_C/1 nA)), DATEI die erste Aufnahme.\n"
    "\n"
    "Optionen:\n";

struct Options {
    bool json = false;
    int model = 1;  // 1, 3, or gpModel
    bool operatingPointGiven = false;
    double gateVolts = 0;
    double drainVolts = 0;
    std::string path;
    std::vector<std::string> paths;  // --modell gp takes several
};

constexpr int gpModel = 'g';

enum class Alone { None, Help, Version };

// The options table: one row per option, in the order of the help; take stores into options.
std::vector<cli::Option> optionTable(Options& options, std::vector<Alone>& alone) {
    return {
        {"--json", "", "", "das Ergebnis als JSON statt als Text ausgeben",
         [&options](const std::string&) {
             options.json = true;
             return std::string();
         }},
        {"--modell", "", "1|3|gp",
         "1: quadratisches Modell (LEVEL=1, Vorgabe), 3: LEVEL=3,\ngp: Gummel-Poon (Bipolartransistor)",
         [&options](const std::string& value) {
             if (value != "1" && value != "3" && value != "gp") {
                 return std::string("erwartet 1, 3 oder gp");
             }
             options.model = value == "gp" ? gpModel : value == "3" ? 3 : 1;
             return std::string();
         }},
        {"--arbeitspunkt", "", "U_GS,U_DS",
         "I_D, g_m, g_ds und r_ds dort (Volt) und R_DS(on) ausgeben;\n"
         "mit --modell gp I_C,U_CE (A, V): h_FE, g_m, g_o und r_o dort;\n"
         "2.5,1 mit Dezimalpunkt oder 2,5;1 mit Dezimalkomma",
         [&options](const std::string& value) {
             std::string reason;
             const auto pair = cli::parseNumberPair(value, reason);
             if (!pair) {
                 return reason;
             }
             options.gateVolts = pair->first;
             options.drainVolts = pair->second;
             options.operatingPointGiven = true;
             return std::string();
         }},
        {"--help", "-h", "", "diese Hilfe",
         [&alone](const std::string&) {
             alone.push_back(Alone::Help);
             return std::string();
         }},
        {"--version", "", "", "Version ausgeben",
         [&alone](const std::string&) {
             alone.push_back(Alone::Version);
             return std::string();
         }},
    };
}

std::string usage() {
    Options unused;
    std::vector<Alone> unusedAlone;
    return usageHead + cli::optionsText(optionTable(unused, unusedAlone));
}

// False with a message in error when the arguments are no valid call; alone says whether the
// call asks only for the help or the version.
bool parseOptions(const std::vector<std::string>& args, Options& options, Alone& asked, std::string& error) {
    std::vector<Alone> alone;
    const cli::Parsed parsed = cli::parse(optionTable(options, alone), args);
    if (!parsed.error.empty()) {
        error = parsed.error;
        return false;
    }
    if (!alone.empty()) {
        if (args.size() != 1) {
            error = std::string(alone.front() == Alone::Help ? "--help" : "--version") + " steht allein";
            return false;
        }
        asked = alone.front();
        return true;
    }
    std::vector<std::string> words = parsed.words;
    if (parsed.dashes) {
        words.insert(words.end(), parsed.passedOn.begin(), parsed.passedOn.end());
    }
    if (words.size() > 1 && options.model != gpModel) {
        error = "Genau eine DATEI erwartet";
        return false;
    }
    if (words.empty() || words.front().empty()) {
        error = "Keine DATEI angegeben";
        return false;
    }
    options.path = words.front();
    options.paths = words;
    return true;
}

int fail(const std::string& message) {
    std::cerr << "veltra-fit: " << message << std::endl;
    return 1;
}

// The model's curves with the measurement's header, so that kurvix draws them on its axes: the
// measurement file's bytes.
std::string curvesFile(const DataHeader& header, const std::vector<RawPoint>& points) {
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
    for (const RawPoint& point : points) {
        file.addDot(Dot(point.x, point.y, point.curve));
    }
    return file.fileBytes();
}

// The results once written: warnings on standard error, then the text or the JSON.
int report(const std::vector<std::string>& warnings, bool json, const std::string& jsonText, const std::string& text) {
    for (const std::string& warning : warnings) {
        std::cerr << "veltra-fit: Warnung: " << warning << std::endl;
    }
    std::cout << (json ? jsonText : text) << std::flush;
    return std::cout ? 0 : fail("Die Ausgabe kann nicht geschrieben werden.");
}

std::string writtenFiles(const std::string& path) {
    return "Modellkarte: " + modelCardPath(path) + "\nModellkurven: " + modelCurvesPath(path) +
           "\nErgebnis: " + resultJsonPath(path) + "\n";
}

int fitSquareLawFile(const Options& options, FitAnalysis& analysis) {
    const std::string& path = options.path;
    const SquareLawFit& fit = analysis.fit;
    std::vector<std::string> warnings = analysis.warnings;
    std::string members;
    std::string pointText;
    if (options.operatingPointGiven) {
        const OperatingPoint point = operatingPoint(squareLawFittedModel(fit), measuredRanges(analysis.readings),
                                                    options.gateVolts, options.drainVolts);
        if (point.extrapolated) {
            warnings.push_back(point.warning);
        }
        members = operatingPointJson(point);
        pointText = operatingPointReport(point);
    }
    const std::string jsonText = withMembers(fitJson(fit, warnings), members);
    std::string error;
    const std::vector<ResultFile> set = {
        {modelCardPath(path),
         [&](const sys::Sink& sink) { sink(annotatedModelCard(spiceModelCard(fit.params), fit.warnings)); }},
        {modelCurvesPath(path),
         [&](const sys::Sink& sink) { sink(curvesFile(analysis.header, modelCurves(analysis.family, fit.params))); }},
        {resultJsonPath(path), [&](const sys::Sink& sink) { sink(jsonText); }},
    };
    if (!writeResultSet(set, error)) {
        return fail(error);
    }
    return report(warnings, options.json, jsonText, fitReport(fit) + pointText + writtenFiles(path));
}

// The LEVEL=3 card, started from the square-law fit, with ngspice in this process.
int fitLevel3File(const Options& options, FitAnalysis& analysis) {
    const std::string& path = options.path;
    const std::string refused = "Die LEVEL=3-Anpassung an " + path + " ist nicht möglich (";
    const std::string noCard = "); es wird keine Modellkarte geschrieben.";
    try {
        Level3Simulator simulator;
        const Level3Fit fit = fitLevel3(level3Input(analysis.readings, analysis.fit), simulator);
        if (!fit.converged) {
            return fail(refused + fit.failure + noCard);
        }
        std::vector<std::string> warnings = analysis.warnings;
        // The square-law fit's own verdict belongs to the square law, not to the card.
        warnings.resize(warnings.size() - analysis.fit.warnings.size());
        warnings.insert(warnings.end(), fit.warnings.begin(), fit.warnings.end());
        const double noiseAmps = analysis.fit.noiseAmps;
        std::string members;
        std::string pointText;
        std::vector<std::string> printed = warnings;
        std::vector<double> gates;
        size_t codes = 0;
        for (const FamilyCurve& curve : analysis.family.curves) {
            gates.push_back(curve.gateVolts);
            codes = std::max<size_t>(codes, size_t(curve.lastX) + 1);
        }
        if (options.operatingPointGiven) {
            const OperatingPoint point = level3OperatingPoint(fit, simulator, measuredRanges(analysis.readings),
                                                              options.gateVolts, options.drainVolts);
            if (point.extrapolated) {
                printed.push_back(point.warning);
            }
            if (!point.departureWarning.empty()) {
                printed.push_back(point.departureWarning);
            }
            members = operatingPointJson(point);
            pointText = operatingPointReport(point);
        }
        simulator.loadOutputFamily(gates, analysis.family.voltsPerXStep, std::max<size_t>(codes, 2));
        const std::vector<RawPoint> curves =
            simulatedCurves(analysis.family, simulator.outputSweep(fit.variables, fit.fitted));
        const std::string jsonText = level3Json(fit, noiseAmps, printed, members);
        std::vector<std::string> cardNotes;
        for (const std::string& warning : fit.warnings) {
            cardNotes.push_back("Warnung: " + warning);
        }
        std::string error;
        const std::vector<ResultFile> set = {
            {modelCardPath(path),
             [&](const sys::Sink& sink) { sink(level3ModelCard(fit.variables, fit.fitted, cardNotes)); }},
            {modelCurvesPath(path), [&](const sys::Sink& sink) { sink(curvesFile(analysis.header, curves)); }},
            {resultJsonPath(path), [&](const sys::Sink& sink) { sink(jsonText); }},
        };
        if (!writeResultSet(set, error)) {
            return fail(error);
        }
        return report(printed, options.json, jsonText, level3Report(fit, noiseAmps) + pointText + writtenFiles(path));
    } catch (const spice::SpiceError& e) {
        return fail(refused + "ngspice kann die Karte nicht simulieren: " + e.what() + noCard);
    }
}

int fitFile(const Options& options) {
    FitAnalysis analysis;
    std::string error;
    if (!analyseMeasurement(options.path, analysis, error)) {
        return fail(error);
    }
    return options.model == 3 ? fitLevel3File(options, analysis) : fitSquareLawFile(options, analysis);
}

}  // namespace

int main(int argc, char** argv) {
    sys::takeStandardOutput("veltra-fit");
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    Alone asked = Alone::None;
    std::string error;
    if (!parseOptions(args, options, asked, error)) {
        std::cerr << cli::usageError("veltra-fit", error) << std::endl;
        return 2;
    }
    if (asked == Alone::Help) {
        std::cout << usage();
        return 0;
    }
    if (asked == Alone::Version) {
        std::cout << "veltra-fit " << VELTRA_VERSION << std::endl;
        return 0;
    }
    // A signal removes the new files of the set and ends the program; beyond a file size limit
    // a write fails and is reported, instead of ending the program in the middle of a file.
    sys::installTerminationSignals(sys::SignalMode::End);
    sys::ignoreFileSizeSignal();
    if (options.model == gpModel) {
        return runGummelPoonFit(
            {options.json, options.paths, options.operatingPointGiven, options.gateVolts, options.drainVolts});
    }
    return fitFile(options);
}
