// veltra-fit: the transistor's parameters from a captured family of output characteristics.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "diode_program.h"
#include "family.h"
#include "fit_json.h"
#include "fit_report.h"
#include "fit_run.h"
#include "gp_program.h"
#include "header_file.h"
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

// Ends with the heading for the options, so usage() can append the table's own text directly
// behind it.
const char* const usageHead =
    "Aufruf: veltra-fit [--json] [--modell 1|3] [--arbeitspunkt U_GS,U_DS] DATEI\n"
    "  oder: veltra-fit [--json] --modell gp [--arbeitspunkt I_C,U_CE] DATEI [DATEI...]\n"
    "  oder: veltra-fit [--json] --modell diode [--temperature °C] DATEI [DATEI...]\n"
    "Passt das quadratische MOSFET-Modell mit Kanallängenmodulation an eine Schar von\n"
    "Ausgangskennlinien an: x ist U_DS (V oder mV), y ist I_D (mA oder A), der Kurvenparameter\n"
    "ist U_GS (V oder mV). Liegt neben DATEI die Aufnahme DATEI.aufnahme.json (von veltra-demo\n"
    "kennlinie1 oder kennwerte), wird sie angepasst: Versorgung und Drain jedes Messpunkts aus\n"
    "den Rohcodes, über die Wiederholungen gemittelt, U_GS aus dem Code von Ausgang 1, jeweils\n"
    "durch die Kalibrierung der Aufnahme, und ihr R_D; eine Aufnahme der Schaltung pmos gibt eine\n"
    "PMOS-Karte (VTO negativ). Sonst die Datei DATEI-roh.zmf mit den Rohmesswerten (x die\n"
    "Versorgung, y der Drain jedes Messpunkts, R_D = 100 Ohm), sonst DATEI, wobei ein Strom 0\n"
    "als Messwert bei oder unter 0 gilt. Angepasst wird der Drain über der Versorgung durch die\n"
    "Lastgerade, jeder Punkt gewichtet mit dem Rauschen beider Messwerte. Gibt U_th, k und\n"
    "lambda mit ihren 95-%-Intervallen, das RMS-Residuum und das Rauschen aus den Messwerten\n"
    "allein aus; beschreibt das Modell die Messung nicht, sagt es eine Warnung, und die\n"
    "Intervalle enthalten die systematische Abweichung. Schreibt als Satz DATEI.lib\n"
    "(SPICE-Modellkarte VELTRA_N, für pmos VELTRA_P), DATEI.json (das Ergebnis für Programme)\n"
    "und DATEI-modell.zmf (die Kurven des Modells, für kurvix --overlay); eine Endung .zmf\n"
    "von DATEI fällt dabei weg.\n"
    "Mit --modell 3 wird eine LEVEL=3-Karte für ngspice angepasst (VTO, KP, THETA und\n"
    "davon VMAX, RS, RD, ETA, KAPPA, GAMMA, was die Messung bestimmt), ngspice simuliert dabei\n"
    "die Schaltung des Boards; die Karte gilt für M1 d g s s VELTRA_N (VELTRA_P) ohne L und W.\n"
    "Mit --modell gp wird die Gummel-Poon-Karte eines Bipolartransistors (npn oder pnp) an eine\n"
    "oder mehrere Aufnahmen zugleich angepasst, deren Aufnahme DATEI.aufnahme.json daneben liegt:\n"
    "IS, BF, NF und davon VAF, IKF, ISE mit NE, RB, RE, RC, was die Messung bestimmt, im\n"
    "Vorwärtsbetrieb (|U_CE| ab 0,4 V); ngspice simuliert dabei die Schaltung der Aufnahme.\n"
    "Schreibt die Karte VELTRA_Q, DATEI.json, DATEI-modell.zmf sowie h_FE über I_C als\n"
    "DATEI-hfe.zmf und DATEI-hfe-modell.zmf (x ist lg(I_C/1 nA)), DATEI die erste Aufnahme.\n"
    "Mit --modell diode wird das Shockley-Gesetz mit Idealitätsfaktor und Serienwiderstand,\n"
    "I = IS·(exp((U − I·RS)/(N·U_T)) − 1), an Aufnahmen der Diode angepasst (veltra-demo\n"
    "--circuit diode kennlinie1; neben jeder DATEI liegt DATEI.aufnahme.json). Mehrere Aufnahmen\n"
    "desselben Bauteils mit verschiedenen Widerständen (100 Ohm für die mA, --rdrain 10000 für\n"
    "die µA) werden zusammen angepasst. Gibt IS, N und RS mit 95-%-Intervallen aus (IS als Faktor\n"
    "×/÷), was die Messung nicht bestimmt als \"nicht bestimmt\"; schreibt DATEI.lib (VELTRA_D),\n"
    "DATEI.json, DATEI-modell.zmf, DATEI-log.zmf und DATEI-log-modell.zmf (y = lg(|I|/1 nA))\n"
    "nach der ersten DATEI.\n"
    "\n"
    "Optionen:\n";

// Filled by the option table and parseOptions, then read by main and the fit functions. The Given
// flags separate an option that was passed from a default, since 25 °C or 0 V could just as well
// have been typed.
struct Options {
    bool json = false;
    int model = 1;  // 1, 3, or gpModel
    bool diode = false;
    bool temperatureGiven = false;
    double celsius = 25;
    bool operatingPointGiven = false;
    // With --modell gp this pair carries I_C in A and U_CE in V instead; main passes both on in
    // that order.
    double gateVolts = 0;
    double drainVolts = 0;
    // The first entry of paths, for the fits that take a single file.
    std::string path;
    std::vector<std::string> paths;  // --modell diode and gp take several
};

// A character code as the model number, which cannot collide with the levels 1 and 3 held in the
// same field.
constexpr int gpModel = 'g';

// None means that the call asks for a fit; the other two end the program after printing.
enum class Alone { None, Help, Version };

// The options table: one row per option, in the order of the help; take stores into options.
std::vector<cli::Option> optionTable(Options& options, std::vector<Alone>& alone) {
    // The lambdas keep references to options and alone, so both must outlive the table. A lambda
    // returns an empty string when it accepts the value and otherwise the reason for refusing it.
    return {
        {"--json", "", "", "das Ergebnis als JSON statt als Text ausgeben",
         [&options](const std::string&) {
             options.json = true;
             return std::string();
         }},
        {"--modell", "", "1|3|diode|gp",
         "1: quadratisches Modell (LEVEL=1, Vorgabe), 3: LEVEL=3,\ndiode: Shockley mit N und RS,\ngp: Gummel-Poon "
         "(Bipolartransistor)",
         [&options](const std::string& value) {
             if (value != "1" && value != "3" && value != "diode" && value != "gp") {
                 return std::string("erwartet 1, 3, diode oder gp");
             }
             // A diode call leaves model at 1 and is told apart by the flag alone, so code that
             // tests model must have dealt with diode before. Both fields are assigned together,
             // so they never mix two choices.
             options.model = value == "gp" ? gpModel : value == "3" ? 3 : 1;
             options.diode = value == "diode";
             return std::string();
         }},
        {"--temperature", "", "°C", "mit --modell diode: die Temperatur der Messung für U_T = k·T/q (25)",
         [&options](const std::string& value) {
             // Remembered apart from the value so that parseOptions can refuse the option without
             // --modell diode, even when 25 was given.
             options.temperatureGiven = true;
             return cli::takeNumber(value, lowestCelsius, highestCelsius, options.celsius);
         }},
        {"--arbeitspunkt", "", "U_GS,U_DS",
         "I_D, g_m, g_ds und r_ds dort (Volt) und R_DS(on) ausgeben;\n"
         "mit --modell gp I_C,U_CE (A, V): h_FE, g_m, g_o und r_o dort;\n"
         "2.5,1 mit Dezimalpunkt oder 2,5;1 mit Dezimalkomma;\n"
         "für pmos negativ wie in SPICE: -2.5,-1",
         [&options](const std::string& value) {
             std::string reason;
             const auto pair = cli::parseNumberPair(value, reason);
             // The pair is stored after it has parsed as a whole, so a refused value leaves the
             // voltages and the flag untouched.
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
             // Noted rather than acted on, because whether the option stands alone is known once
             // all arguments are parsed.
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
    // The table needs objects to refer to; nothing reads them afterwards.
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
        // Counts all arguments, not just options, so "--help DATEI" and "--help --version" are
        // both refused.
        if (args.size() != 1) {
            error = std::string(alone.front() == Alone::Help ? "--help" : "--version") + " steht allein";
            return false;
        }
        asked = alone.front();
        return true;
    }
    // File names from parsed.words come first and those in passedOn follow, so the first of the
    // joined list decides the path and with it the names of the results.
    std::vector<std::string> words = parsed.words;
    if (parsed.dashes) {
        words.insert(words.end(), parsed.passedOn.begin(), parsed.passedOn.end());
    }
    // The combinations are checked after parsing, so the order of the options on the command line
    // does not matter: --temperature may stand before --modell diode.
    if (options.temperatureGiven && !options.diode) {
        error = "--temperature gilt nur zusammen mit --modell diode";
        return false;
    }
    if (options.diode && options.operatingPointGiven) {
        error = "--arbeitspunkt gilt nicht für --modell diode";
        return false;
    }
    // The square-law and LEVEL=3 fits read options.path alone; further files would be dropped
    // without a word if they were not refused here.
    if (words.size() > 1 && !options.diode && options.model != gpModel) {
        error = "Genau eine DATEI erwartet";
        return false;
    }
    // any_of is false for an empty list, so the empty case needs its own test. Both must be ruled
    // out before words.front() is used below.
    if (words.empty() || std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.empty(); })) {
        error = "Keine DATEI angegeben";
        return false;
    }
    options.path = words.front();
    options.paths = words;
    return true;
}

// Returns 1, the exit status for a fit or file that failed; a wrong call ends with 2 instead.
// Callers can thus report and leave in one statement.
int fail(const std::string& message) {
    std::cerr << "veltra-fit: " << message << std::endl;
    return 1;
}

// The model's curves with the measurement's header, so that kurvix draws them on its axes: the
// measurement file's bytes.
std::string curvesFile(const DataHeader& header, const std::vector<RawPoint>& points) {
    // Taking over the measurement's header makes the raw steps of the points mean the same volts
    // and amperes as in the measurement, so points must be in steps of those axes.
    KurvixFile file = fileWithHeader(header);
    for (const RawPoint& point : points) {
        file.addDot(Dot(point.x, point.y, point.curve));
    }
    return file.fileBytes();
}

// The results once written: warnings on standard error, then the text or the JSON.
int report(const std::vector<std::string>& warnings, bool json, const std::string& jsonText, const std::string& text) {
    // Warnings go to standard error even with --json, so standard output holds nothing but the
    // JSON text and can be piped on.
    for (const std::string& warning : warnings) {
        std::cerr << "veltra-fit: Warnung: " << warning << std::endl;
    }
    // Flushed before the stream is tested, since a full disk or a closed pipe may not show until
    // the buffered text is written out.
    std::cout << (json ? jsonText : text) << std::flush;
    return std::cout ? 0 : fail("Die Ausgabe kann nicht geschrieben werden.");
}

// Uses the same path functions as the result sets, so the names printed are the names written.
std::string writtenFiles(const std::string& path) {
    return "Modellkarte: " + modelCardPath(path) + "\nModellkurven: " + modelCurvesPath(path) +
           "\nErgebnis: " + resultJsonPath(path) + "\n";
}

// The operating point asked for as the fit's n-channel device sees it (see channel.h), and back.
double mirrored(Channel channel, double volts) {
    // The factor is its own inverse, so the same function converts both ways: for P, -2.5 V
    // becomes 2.5 V for the fit.
    return channelSign(channel) * volts;
}
OperatingPoint withChannelSigns(Channel channel, const OperatingPoint& point) {
    return channel == Channel::P ? mirroredOperatingPoint(point) : point;
}

// Prepares all texts first, then writes the set of files and prints last. The operating point is
// computed between two changes of sign: its voltages are mirrored for the n-channel fit and its
// results mirrored back for the reader.
int fitSquareLawFile(const Options& options, FitAnalysis& analysis) {
    const std::string& path = options.path;
    const SquareLawFit& fit = analysis.fit;
    const Channel channel = analysis.channel;
    std::vector<std::string> warnings = analysis.warnings;
    std::string members;
    std::string pointText;
    if (options.operatingPointGiven) {
        const OperatingPoint point =
            withChannelSigns(channel, operatingPoint(squareLawFittedModel(fit), measuredRanges(analysis.readings),
                                                     mirrored(channel, options.gateVolts),
                                                     mirrored(channel, options.drainVolts)));
        // The warning has to join the list before fitJson is called below, or it would be printed
        // but missing from the JSON.
        if (point.extrapolated) {
            warnings.push_back(point.warning);
        }
        members = operatingPointJson(point);
        pointText = operatingPointReport(point);
    }
    // The operating point is inserted first and the calibration behind it. Either text may be
    // empty, in which case withMembers returns its input unchanged.
    const std::string jsonText =
        withMembers(withMembers(fitJson(fit, warnings, channel), members), calibrationMember(analysis.calibration));
    std::string error;
    // The lambdas capture by reference and are called while writeResultSet runs, so the locals
    // they use must live until it returns.
    const std::vector<ResultFile> set = {
        {modelCardPath(path),
         [&](const sys::Sink& sink) {
             // The card carries the fit's own warnings; those about the reading of the measurement
             // or an extrapolated operating point appear in the JSON and on standard error.
             sink(annotatedModelCard(spiceModelCard(fit.params, channel), fit.warnings) +
                  calibrationCardLine(analysis.calibration));
         }},
        {modelCurvesPath(path),
         [&](const sys::Sink& sink) { sink(curvesFile(analysis.header, modelCurves(analysis.family, fit.params))); }},
        {resultJsonPath(path), [&](const sys::Sink& sink) { sink(jsonText); }},
    };
    // Nothing has been printed on standard output yet, so a failed write does not leave a report
    // naming files that are not there.
    if (!writeResultSet(set, error)) {
        return fail(error);
    }
    return report(warnings, options.json, jsonText, fitReport(fit, channel) + pointText + writtenFiles(path));
}

// The LEVEL=3 card, started from the square-law fit, with ngspice in this process.
int fitLevel3File(const Options& options, FitAnalysis& analysis) {
    const std::string& path = options.path;
    // The two halves enclose the reason in parentheses, so a fit that did not converge and an
    // error from ngspice give the same kind of message.
    const std::string refused = "Die LEVEL=3-Anpassung an " + path + " ist nicht möglich (";
    const std::string noCard = "); es wird keine Modellkarte geschrieben.";
    try {
        // Created inside the try block because anything done with it may throw SpiceError, which
        // the handler at the end turns into a message and status 1.
        Level3Simulator simulator;
        const Level3Fit fit = fitLevel3(level3Input(analysis.readings, analysis.fit), simulator);
        if (!fit.converged) {
            return fail(refused + fit.failure + noCard);
        }
        // Relies on analysis.warnings ending with those of analysis.fit, since resize cuts from
        // the end: of three warnings with one from the fit, the first two stay. A change to the
        // order in which analyseMeasurement collects them would drop the wrong ones.
        std::vector<std::string> warnings = analysis.warnings;
        // The square-law fit's own verdict belongs to the square law, not to the card.
        warnings.resize(warnings.size() - analysis.fit.warnings.size());
        warnings.insert(warnings.end(), fit.warnings.begin(), fit.warnings.end());
        const double noiseAmps = analysis.fit.noiseAmps;
        const Channel channel = analysis.channel;
        std::string members;
        std::string pointText;
        // A separate list from here on: it also takes the warnings about the operating point, and
        // it feeds both the JSON and standard error.
        std::vector<std::string> printed = warnings;
        std::vector<double> gates;
        size_t codes = 0;
        // Gathers the gate voltages in the order of the curves, which simulatedCurves needs to
        // match currents to curves by index. codes covers the longest curve: a highest lastX of
        // 800 gives 801 codes, 0 to 800.
        for (const FamilyCurve& curve : analysis.family.curves) {
            gates.push_back(curve.gateVolts);
            codes = std::max<size_t>(codes, size_t(curve.lastX) + 1);
        }
        // Done before the output family is loaded, because level3OperatingPoint is handed the same
        // simulator and its counts describe one circuit at a time.
        if (options.operatingPointGiven) {
            const OperatingPoint point =
                withChannelSigns(channel, level3OperatingPoint(fit, simulator, measuredRanges(analysis.readings),
                                                               mirrored(channel, options.gateVolts),
                                                               mirrored(channel, options.drainVolts), channel));
            if (point.extrapolated) {
                printed.push_back(point.warning);
            }
            if (!point.departureWarning.empty()) {
                printed.push_back(point.departureWarning);
            }
            members = operatingPointJson(point);
            pointText = operatingPointReport(point);
        }
        // At least two codes, so that the sweep runs from 0 to 1 even when there are no curves or
        // none goes beyond code 0.
        simulator.loadOutputFamily(gates, analysis.family.voltsPerXStep, std::max<size_t>(codes, 2));
        // Simulated before any file is written: if ngspice fails here, the message that no model
        // card is written still holds.
        const std::vector<RawPoint> curves =
            simulatedCurves(analysis.family, simulator.outputSweep(fit.variables, fit.fitted));
        const std::string jsonText =
            withMembers(level3Json(fit, noiseAmps, printed, members, channel), calibrationMember(analysis.calibration));
        // The card gets the warnings of this fit alone, each with its own prefix, because a note
        // inside the card has no surrounding message to mark it as a warning.
        std::vector<std::string> cardNotes;
        for (const std::string& warning : fit.warnings) {
            cardNotes.push_back("Warnung: " + warning);
        }
        std::string error;
        const std::vector<ResultFile> set = {
            {modelCardPath(path),
             [&](const sys::Sink& sink) {
                 sink(level3ModelCard(fit.variables, fit.fitted, cardNotes, channel) +
                      calibrationCardLine(analysis.calibration));
             }},
            {modelCurvesPath(path), [&](const sys::Sink& sink) { sink(curvesFile(analysis.header, curves)); }},
            {resultJsonPath(path), [&](const sys::Sink& sink) { sink(jsonText); }},
        };
        if (!writeResultSet(set, error)) {
            return fail(error);
        }
        return report(printed, options.json, jsonText,
                      level3Report(fit, noiseAmps, channel) + pointText + writtenFiles(path));
    } catch (const spice::SpiceError& e) {
        return fail(refused + "ngspice kann die Karte nicht simulieren: " + e.what() + noCard);
    }
}

// A pmos works at negative U_GS and U_DS; a positive operating point is no point of it (and
// taking its magnitude silently would hide a sign the user got wrong).
std::string operatingPointRefusal(const Options& options, const std::optional<CaptureRecordContents>& record) {
    // Without a record the channel cannot be told here, so nothing is refused.
    const bool pmos = record && record->setup.circuit.kind == circuit::Kind::Pmos;
    // One positive voltage is enough for a refusal, while 0 passes: "-2.5,0" is accepted and
    // "-2.5,1" is not.
    if (!options.operatingPointGiven || !pmos || (options.gateVolts <= 0 && options.drainVolts <= 0)) {
        return "";
    }
    char example[80];
    // Shows the user's own numbers with the signs corrected, rounded to one decimal: 2.5,1 gives
    // the example -2.5,-1.0.
    std::snprintf(example, sizeof example, "%.1f,%.1f", -std::fabs(options.gateVolts), -std::fabs(options.drainVolts));
    return "--arbeitspunkt: " + options.path + " ist ein PMOS; U_GS und U_DS sind dort negativ (wie in SPICE), etwa " +
           "--arbeitspunkt " + example;
}

// The model fitted to the measurement at options.path, with the capture record beside it first.
int fitFile(const Options& options) {
    // Leaves before the record is read, because the diode fit takes the whole list of files and
    // not just options.path.
    if (options.diode) {
        return fitDiodeCaptures({options.paths, options.celsius, options.json});
    }
    // Stays empty when there is no record, which is not an error; a false return from
    // readRecordBeside is one.
    std::optional<CaptureRecordContents> record;
    std::string error;
    if (!readRecordBeside(options.path, record, error)) {
        return fail(error);
    }
    // Checked as soon as the record is known, so a wrong sign is reported before the analysis and,
    // for LEVEL=3, the simulations are run.
    const std::string refusal = operatingPointRefusal(options, record);
    if (!refusal.empty()) {
        std::cerr << cli::usageError("veltra-fit", refusal) << std::endl;
        return 2;
    }
    FitAnalysis analysis;
    // The null pointer tells the analysis that there is no record. record lives until the end of
    // this function, so the pointer stays valid throughout the call.
    if (!analyseMeasurement(options.path, record ? &*record : nullptr, analysis, error)) {
        return fail(error);
    }
    // The diode has returned above and gp is handled in main, so a model other than 3 means the
    // square law here. LEVEL=3 needs the same analysis, since its fit starts from the square-law
    // result.
    return options.model == 3 ? fitLevel3File(options, analysis) : fitSquareLawFile(options, analysis);
}

}  // namespace

int main(int argc, char** argv) {
    sys::takeStandardOutput("veltra-fit");
    // Leaves out the program name, so a size of 1 in parseOptions means exactly one argument.
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    Alone asked = Alone::None;
    std::string error;
    if (!parseOptions(args, options, asked, error)) {
        std::cerr << cli::usageError("veltra-fit", error) << std::endl;
        return 2;
    }
    // Help and version go to standard output with status 0, unlike the usage error above, and
    // return before the signal handling is set up.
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
    // Both signal calls have to come before either branch below, since each of them can write
    // result files.
    sys::ignoreFileSizeSignal();
    // Gummel-Poon branches off here, before fitFile, which would treat any model but 3 as the
    // square law. The fields gateVolts and drainVolts carry I_C and U_CE in this call.
    if (options.model == gpModel) {
        return runGummelPoonFit(
            {options.json, options.paths, options.operatingPointGiven, options.gateVolts, options.drainVolts});
    }
    return fitFile(options);
}
