/*
 * Fits one diode model to one or more captures and writes the results as a set of five files.
 * fitDiodeCaptures drives it: each capture gives a header for its axes and, through the record
 * beside it, the readings for the fit. The first capture then lends its header, file name and
 * calibration to the results. The card, the JSON and the report come from the fit's values, while
 * the curve files also need the header and the readings. Reading errors travel as sys::SystemError
 * up to fitDiodeCaptures, which turns them into a message and status 1.
 */
#include "diode_program.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "calibration_note.h"
#include "capture_record.h"
#include "data_body.h"
#include "data_header.h"
#include "fit_json.h"
#include "fit_report.h"
#include "header_file.h"
#include "kurvixfile.h"
#include "log_current_scale.h"
#include "measurement_reading.h"
#include "model_checks.h"
#include "record_readings.h"
#include "result_set.h"
#include "si_prefix.h"
#include "system_error.h"

namespace {

// The pattern must take exactly one double, which is why texts with two values join two calls.
// Text beyond 199 bytes is cut.
std::string format(const char* pattern, double value) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The record beside capture at path, read as every fit reads one (readCaptureRecord: a regular
// file, within its size and the free memory); a missing one says where the diode's record comes
// from. Throws sys::SystemError with the reason.
CaptureRecordContents recordBeside(const std::string& path, const std::string& capture) {
    struct stat info {};
    // Only a missing file is singled out here, to say how a record is made; other stat failures go
    // on to readCaptureRecord, which gives its own reason.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        throw sys::SystemError("Neben " + capture + " liegt keine Aufnahme " + path +
                                   "; die Diode wird aus der Aufnahme angepasst, die veltra-demo --circuit diode "
                                   "kennlinie1 neben die Messung schreibt.",
                               ENOENT);
    }
    CaptureRecordContents record;
    std::string error;
    if (!readCaptureRecord(path, record, error)) {
        throw sys::SystemError(error, 0);
    }
    return record;
}

// One capture, read: the measurement file's header for the pictures, and the fit's input.
struct ReadCapture {
    DataHeader header;
    DiodeReadings readings;
    CalibrationNote calibration;
    std::vector<std::string> warnings;
};

// Only the header is kept from the measurement file; the points to fit come from the record, which
// holds the voltages of both channels. Throws sys::SystemError when either of the two cannot be
// read.
ReadCapture readCapture(const std::string& path) {
    ReadCapture result;
    DataBody body;
    std::string error;
    std::vector<std::string> headerWarnings;
    if (!readMeasurement(path, result.header, body, headerWarnings, error)) {
        throw sys::SystemError(error, 0);
    }
    // The diode's curve has no parameter, so its file has none of the parameter's fields.
    for (const std::string& warning : headerWarnings) {
        // The match is on the wording of the message, so this text has to change together with the
        // one readMeasurement gives.
        if (warning.find("Parameter nicht gefunden") == std::string::npos) {
            result.warnings.push_back(warning);
        }
    }
    const std::string recordPath = captureRecordName(path);
    const CaptureRecordContents record = recordBeside(recordPath, path);
    // An aborted capture is still fitted, with a warning; diodeReadingsFromRecord below throws if
    // the record holds no curve with points.
    if (!record.complete) {
        result.warnings.push_back(recordPath +
                                  " ist die Aufnahme einer abgebrochenen Messung; angepasst wird, was sie hält");
    }
    result.readings = diodeReadingsFromRecord(record, path);
    result.calibration = calibrationNoteOf(record);
    return result;
}

// The volts per x or y step of a header's axis in the unit given.
double perStep(uint16_t reference) {
    // The divisor is a double, so the division is not an integer one: a reference of 10 gives
    // 0.009775 per step, and step 1023 lands on 10.
    return reference / 1023.0;
}

// How many of the given unit make one base unit: "mV" with base "V" gives 1000, so 0.6 V becomes
// 600. The result 0 stands for a unit that is not understood, so it must be tested before it is
// used as a divisor.
double unitFactor(const std::string& unit, const char* base) {
    const std::string b = base;
    if (unit == b) {
        return 1;
    }
    if (unit == "m" + b) {
        return 1e3;
    }
    // The micro prefix is accepted in both spellings, as µ and as u.
    if (unit == "µ" + b || unit == "u" + b) {
        return 1e6;
    }
    if (unit == "n" + b) {
        return 1e9;
    }
    return 0;
}

// The x step of a voltage on a header's axis; none outside it.
std::optional<uint16_t> voltageStep(const DataHeader& header, double volts) {
    const double factor = unitFactor(header.getXUnit(), "V");
    const double step = volts * factor / perStep(header.getXReference());
    // The negated comparisons also turn away NaN, which a reference of 0 gives at 0 V. The limit
    // 1023.49 keeps lround from reaching 1024. With a reference of 1000 mV, 0.6 V is 600 / (1000 /
    // 1023) = 613.8, so step 614.
    if (!(factor > 0) || !(step >= 0) || step > 1023.49) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(std::lround(step));
}

// The diode voltages the captures cover: from the lowest measured to where the model reaches
// the largest measured current.
std::pair<double, double> voltageRange(const std::vector<DiodeReadings>& captures, const DiodeFit& fit) {
    // The infinities let the first sample set both ends. Without samples the range comes out
    // reversed and holds no voltage.
    double low = INFINITY, high = -INFINITY, largest = 0;
    for (const DiodeReadings& c : captures) {
        for (const DiodeReadings::Sample& s : c.samples) {
            low = std::min(low, s.anodeVolts);
            high = std::max(high, s.anodeVolts);
            // The current is the voltage drop over the series resistor divided by its resistance:
            // 5 V supply, 0.7 V at the anode and 1000 Ω give 4.3 mA.
            largest = std::max(largest, (s.supplyVolts - s.anodeVolts) / c.rSeries);
        }
    }
    // The model is not inverted for the voltage of the largest current; its current is evaluated
    // in steps of 1 mV until it gets there. The bound at high ends the search when the model stays
    // below that current.
    double reach = std::max(0.0, low);
    while (reach < high && diodeModelCurrent(fit.model(), fit.thermalVolts, reach) < largest) {
        reach += 1e-3;
    }
    // The last step can pass high by up to 1 mV, hence the min. Negative voltages are cut off
    // because the axis starts at 0.
    return {std::max(0.0, low), std::min(high, reach)};
}

// The model's I-V over the first capture's axes, from the lowest to the highest measured diode
// voltage; it ends where the current leaves the axis.
std::string linearModelFile(const DataHeader& header, const DiodeFit& fit, const std::vector<DiodeReadings>& captures) {
    KurvixFile file = fileWithHeader(header);
    const double ampsFactor = unitFactor(header.getYUnit(), "A");
    const auto range = voltageRange(captures, fit);
    // There is one dot at most for each of the steps 0 to 1023. If the y unit is not understood,
    // the factor is 0 and the file keeps its header but gets no dots.
    for (int x = 0; x < 1024 && ampsFactor > 0; ++x) {
        const double volts = x * perStep(header.getXReference()) / unitFactor(header.getXUnit(), "V");
        if (volts < range.first || volts > range.second) {
            continue;
        }
        const double step =
            diodeModelCurrent(fit.model(), fit.thermalVolts, volts) * ampsFactor / perStep(header.getYReference());
        // Leaving the loop, instead of skipping the dot, ends the curve at the top of the axis.
        // The limit is 1023.49 because anything above could round to 1024.
        if (step > 1023.49) {
            break;
        }
        // A negative step is raised to 0, since the cast to an unsigned type cannot hold it. With
        // a reference of 10 mA, 4.3 mA is step 439.9 and is stored as 440.
        file.addDot(Dot(static_cast<uint16_t>(x), static_cast<uint16_t>(std::lround(std::max(0.0, step))), 0));
    }
    return file.fileBytes();
}

// Both logarithmic files start here, so that measurement and model share the same axes and can be
// laid over each other. The x axis stays that of the header; only y is replaced. Needs at least
// one capture.
KurvixFile logFileLike(const DataHeader& header, const std::vector<DiodeReadings>& captures) {
    KurvixFile file = fileWithHeader(header);
    file.setRefY(logCurrentReference);
    file.setUnitY(logCurrentUnit);
    file.setDescY(logCurrentLabel);
    // The curves are the captures, labelled by their R where first value and step hold them.
    bool arithmetic = true;
    for (size_t c = 0; c < captures.size(); ++c) {
        const double r = captures[c].rSeries;
        const double step = captures.size() > 1 ? captures[1].rSeries - captures[0].rSeries : 0;
        // The file stores the parameter as a whole first value and a whole step, both of 16 bits,
        // so the resistances must be whole, evenly spaced and not falling. 100, 200 and 300 Ω pass
        // with step 100; 100, 1000 and 10000 Ω fail, as the third would have to be 100 + 2 * 900 =
        // 1900.
        arithmetic = arithmetic && r == std::round(r) && r >= 0 && r <= 65535 && step >= 0 && step <= 65535 &&
                     r == captures[0].rSeries + double(c) * step;
    }
    // Otherwise the parameter fields stay as fileWithHeader set them, so that no curve gets a
    // wrong resistance.
    if (arithmetic) {
        file.setDescPara("R");
        file.setUnitPara("Ω");
        file.setParaFirstCurve(static_cast<uint16_t>(captures[0].rSeries));
        file.setParaStepWidth(
            static_cast<uint16_t>(captures.size() > 1 ? captures[1].rSeries - captures[0].rSeries : 0));
    }
    return file;
}

// Every capture's points with lg(|I| / 1 nA) as y, one curve each; the currents below three
// standard deviations of their noise (what the circuit resolves) are left out.
std::string logMeasurementFile(const DataHeader& header, const DiodeFit& fit,
                               const std::vector<DiodeReadings>& captures) {
    KurvixFile file = logFileLike(header, captures);
    for (size_t c = 0; c < captures.size(); ++c) {
        const DiodeReadings& capture = captures[c];
        // The current comes from the difference of two voltages, each taken with the same noise,
        // so its deviation is sqrt(2) times that noise over R. With 1 mV and 1000 Ω the limit is
        // 4.24 µA. fit.captures must be in the order of captures for the index to match.
        const double resolved = 3 * std::sqrt(2.0) * fit.captures[c].noiseVolts / capture.rSeries;
        for (const DiodeReadings::Sample& s : capture.samples) {
            const double amps = (s.supplyVolts - s.anodeVolts) / capture.rSeries;
            const auto x = voltageStep(header, s.anodeVolts);
            const auto y = logCurrentStep(amps);
            // The first condition also drops negative currents, which logCurrentStep would
            // otherwise draw by their magnitude.
            if (amps >= resolved && x && y) {
                file.addDot(Dot(*x, *y, static_cast<uint8_t>(c)));
            }
        }
    }
    return file.fileBytes();
}

std::string logModelFile(const DataHeader& header, const DiodeFit& fit, const std::vector<DiodeReadings>& captures) {
    KurvixFile file = logFileLike(header, captures);
    const auto range = voltageRange(captures, fit);
    // Voltages whose current has no place on the logarithmic axis are skipped without ending the
    // loop, because the curve starts below 1 nA near 0 V and enters the axis only later.
    for (int x = 0; x < 1024; ++x) {
        const double volts = x * perStep(header.getXReference()) / unitFactor(header.getXUnit(), "V");
        const auto y = logCurrentStep(diodeModelCurrent(fit.model(), fit.thermalVolts, volts));
        if (volts >= range.first && volts <= range.second && y) {
            file.addDot(Dot(static_cast<uint16_t>(x), *y, 0));
        }
    }
    return file.fileBytes();
}

// Returns the failure status, so that a caller can print and leave in one statement.
int fail(const std::string& message) {
    std::cerr << "veltra-fit: " << message << std::endl;
    return 1;
}

// An undetermined parameter gets null for its value and half width, so a program reading the
// result cannot mistake the fit's leftover number for a measured one. The empty ordered_json is
// that null.
nlohmann::ordered_json parameterJson(const DiodeParameter& p, const char* unit) {
    nlohmann::ordered_json entry;
    entry["value"] = p.determined ? nlohmann::ordered_json(p.value) : nlohmann::ordered_json();
    entry["half_width"] = p.determined ? nlohmann::ordered_json(p.halfWidth) : nlohmann::ordered_json();
    entry["unit"] = unit;
    entry["determined"] = p.determined;
    return entry;
}

}  // namespace

DiodeReadings diodeReadingsFromRecord(const CaptureRecordContents& record, const std::string& name) {
    // This check comes first because the channels are read below as supply and anode, which holds
    // only for the diode circuit.
    if (record.setup.circuit.kind != circuit::Kind::Diode) {
        throw sys::SystemError(name + " ist keine Aufnahme der Diode, sondern der Schaltung " +
                                   record.setup.circuit.name +
                                   "; veltra-fit --modell diode passt nur Aufnahmen von veltra-demo --circuit diode "
                                   "an.",
                               0);
    }
    const std::vector<CaptureCurve> curves = captureCurves(record);
    if (curves.empty() || curves.front().points.empty()) {
        throw sys::SystemError(captureRecordName(name) + " hält keine vollständige Kennlinie der Diode.", 0);
    }
    DiodeReadings readings;
    readings.name = name;
    readings.rSeries = record.setup.resistors.rDrain;
    // The difference between codes 1 and 0 is the size of one code in volts; a constant offset in
    // the calibration cancels out.
    readings.supplyVoltsPerCode = recordChannelVolts(record, 0, 1) - recordChannelVolts(record, 0, 0);
    readings.anodeVoltsPerCode = recordChannelVolts(record, 1, 1) - recordChannelVolts(record, 1, 0);
    // Only the first curve is used. Codes and volts are stored side by side for each point, in the
    // order of the record.
    for (const CapturePoint& point : curves.front().points) {
        DiodeReadings::Sample s;
        s.supplyCode = point.codes.output0;
        s.anodeCode = point.codes.measured;
        s.supplyVolts = point.volts.output0;
        s.anodeVolts = point.volts.measured;
        readings.samples.push_back(s);
    }
    return readings;
}

DiodeResultPaths diodeResultPaths(const std::string& firstCapture) {
    const std::string curves = modelCurvesPath(firstCapture);
    // The stem is found by cutting the ending off by its length, so modelCurvesPath must keep
    // ending in "-modell.zmf". "d.zmf" gives "d-modell.zmf", stem "d" and then "d-log.zmf".
    const std::string stem = curves.substr(0, curves.size() - std::string("-modell.zmf").size());
    return {modelCardPath(firstCapture), resultJsonPath(firstCapture), curves, stem + "-log.zmf",
            stem + "-log-modell.zmf"};
}

std::string diodeModelCard(const DiodeFit& fit, double celsius) {
    std::string card = format("* Diode, angepasst bei %g C", celsius) +
                       format(" (U_T = %.6g V); gilt bei TEMP = TNOM\n", fit.thermalVolts);
    // The .model line prints fit.rs.value as it stands, so this note relies on the fit leaving 0
    // there when RS is not determined.
    if (!fit.rs.determined) {
        card += "* Von der Messung nicht bestimmt, auf ngspices Vorgabe 0: RS\n";
    }
    if (!fit.n.determined) {
        card += "* Von der Messung nicht bestimmt (die Werte der Anpassung ohne Intervall): IS, N\n";
    }
    char line[200];
    // Four numbers of at most 13 characters each fit the buffer with room to spare. TNOM is the
    // temperature of the fit, which ties IS and N to it.
    std::snprintf(line, sizeof line, ".model VELTRA_D D(IS=%.6g N=%.6g RS=%.6g TNOM=%g)\n", fit.is.value, fit.n.value,
                  fit.rs.value, celsius);
    return annotatedModelCard(card + line, fit.warnings);
}

std::string diodeFitJson(const DiodeFit& fit, double celsius, const std::vector<std::string>& warnings) {
    nlohmann::ordered_json result;
    result["model"] = "DIODE";
    nlohmann::ordered_json is = parameterJson(fit.is, "A");
    // The half width is one of ln(IS), so the bounds are factors: 1 nA with a half width of 0.1
    // runs from 0.905 nA to 1.105 nA. Without the scale member a reader would take it for amperes.
    if (fit.is.determined) {
        // IS's interval is on a log scale: IS * exp(-half_width) to IS * exp(+half_width).
        is["scale"] = "ln";
        is["lower"] = fit.is.value * std::exp(-fit.is.halfWidth);
        is["upper"] = fit.is.value * std::exp(fit.is.halfWidth);
    }
    result["parameters"]["IS"] = is;
    result["parameters"]["N"] = parameterJson(fit.n, "");
    nlohmann::ordered_json rs = parameterJson(fit.rs, "Ohm");
    if (!fit.rs.determined) {
        rs["card_value"] = 0.0;
        // An RS that is not determined may still be bounded from above; null says that no bound is
        // known either.
        rs["upper_bound"] = fit.rsBoundKnown ? nlohmann::ordered_json(fit.rsUpperBound) : nlohmann::ordered_json();
    }
    result["parameters"]["RS"] = rs;
    result["temperature_C"] = celsius;
    result["thermal_voltage_V"] = fit.thermalVolts;
    result["adequate"] = fit.adequate;
    // The scores stand beside their limits, so a reader can see how close the verdict was without
    // knowing the constants.
    nlohmann::ordered_json check;
    check["failed"] = fit.check.failed;
    check["residual_to_noise"] = fit.check.residualToNoise;
    check["residual_limit"] = residualLimit;
    check["runs_score"] = fit.check.runsZ;
    check["runs_limit"] = runsLimit;
    check["split_score"] = fit.check.splitScore;
    check["split_limit"] = splitLimit;
    check["split_what"] = fit.check.splitWhat;
    check["negative_rs"] = fit.check.negativeRs;
    result["adequacy"] = check;
    nlohmann::ordered_json captures = nlohmann::ordered_json::array();
    for (const DiodeCaptureResult& c : fit.captures) {
        captures.push_back({{"file", c.name},
                            {"R_Ohm", c.rSeries},
                            {"points", c.points},
                            {"rms_residual_V", c.rmsVolts},
                            {"noise_V", c.noiseVolts}});
    }
    result["captures"] = captures;
    result["points"] = fit.points;
    // These are the caller's warnings, which fitDiodeCaptures fills with those from reading as
    // well as fit.warnings.
    result["warnings"] = warnings;
    return jsonLine(result) + "\n";
}

std::string diodeFitReport(const DiodeFit& fit, double celsius) {
    std::string text;
    if (fit.is.determined) {
        // Dividing and multiplying by this factor gives the same bounds as the JSON; a half width
        // of 0.1 is shown as a factor of 1.105.
        const double factor = std::exp(fit.is.halfWidth);
        text += "IS = " + withPrefix(fit.is.value, "A") + " ×/÷ " + format("%.3f", factor) +
                " (95 %: " + withPrefix(fit.is.value / factor, "A") + " … " + withPrefix(fit.is.value * factor, "A") +
                ")\n";
    } else {
        text += "IS: nicht bestimmt (die Anpassung gibt " + withPrefix(fit.is.value, "A") + ", ohne Intervall)\n";
    }
    if (fit.n.determined) {
        text += format("N = %.4f", fit.n.value) + format(" ± %.4f\n", fit.n.halfWidth);
    } else {
        text += format("N: nicht bestimmt (die Anpassung gibt %.4g, ohne Intervall)\n", fit.n.value);
    }
    if (fit.rs.determined) {
        text += "RS = " + withPrefix(fit.rs.value, "Ω") + " ± " + withPrefix(fit.rs.halfWidth, "Ω", 2) + "\n";
    } else {
        text += "RS: nicht bestimmt" +
                (fit.rsBoundKnown ? " (die Messung verträgt 0 bis " + withPrefix(fit.rsUpperBound, "Ω", 3) + ")"
                                  : std::string()) +
                "; die Karte hat ngspices Vorgabe 0 Ω\n";
    }
    text += format("Temperatur %g °C", celsius) + format(", U_T = %.4f mV\n", fit.thermalVolts * 1e3);
    for (const DiodeCaptureResult& c : fit.captures) {
        char line[300];
        // The string returned by withPrefix is a temporary that lives until the end of this
        // statement, so its c_str() must not be kept for later.
        std::snprintf(line, sizeof line,
                      "%s (R = %s): RMS-Residuum = %.2f mV, Rauschen allein = %.2f mV (%zu Punkte)\n", c.name.c_str(),
                      withPrefix(c.rSeries, "Ω").c_str(), c.rmsVolts * 1e3, c.noiseVolts * 1e3, c.points);
        text += line;
    }
    text += fit.adequate ? "Das Modell beschreibt die Messung (Residuum " + format("%.2f", fit.check.residualToNoise) +
                               " × Rauschen).\n"
                         : "Das Modell beschreibt die Messung nicht (siehe die Warnungen).\n";
    return text;
}

int fitDiodeCaptures(const DiodeCall& call) {
    std::vector<ReadCapture> read;
    std::vector<DiodeReadings> readings;
    std::vector<std::string> warnings;
    // All captures are read before the fit starts, so one that cannot be read ends the call before
    // a result file is written.
    try {
        for (const std::string& path : call.paths) {
            read.push_back(readCapture(path));
            readings.push_back(read.back().readings);
            warnings.insert(warnings.end(), read.back().warnings.begin(), read.back().warnings.end());
        }
    } catch (const sys::SystemError& e) {
        return fail(e.what());
    }
    const DiodeFit fit = fitDiode(readings, thermalVoltage(call.celsius));
    // A fit that did not converge leaves no files. One that converged but does not describe the
    // data well is still written, and its verdict is given in the JSON and the report.
    if (!fit.converged) {
        return fail("Die Anpassung der Diode an " + call.paths.front() + " ist nicht möglich (" + fit.failure +
                    "); es werden keine Werte ausgegeben.");
    }
    // This has to happen before the JSON text is built, which contains the warnings.
    warnings.insert(warnings.end(), fit.warnings.begin(), fit.warnings.end());
    const DiodeResultPaths paths = diodeResultPaths(call.paths.front());
    const DataHeader& header = read.front().header;
    // Captures of one diode taken with different calibrations are named by the first one's.
    const CalibrationNote& calibration = read.front().calibration;
    // The first difference is enough, so the warning appears once however many captures differ. It
    // too must be added before jsonText is built.
    for (const ReadCapture& capture : read) {
        if (capture.calibration.kind != calibration.kind || capture.calibration.source != calibration.source ||
            capture.calibration.created != calibration.created) {
            warnings.push_back(
                "Die Aufnahmen wurden mit verschiedenen Kalibrierungen gemessen; die Ergebnisse nennen "
                "die der ersten");
            break;
        }
    }
    // Built once, so that the JSON file and the output of the JSON mode are the same text.
    const std::string jsonText = withMembers(diodeFitJson(fit, call.celsius, warnings), calibrationMember(calibration));
    std::string error;
    // The writers hold references to local variables, so they must run before this function
    // returns.
    const std::vector<ResultFile> set = {
        {paths.card,
         [&](const sys::Sink& sink) { sink(diodeModelCard(fit, call.celsius) + calibrationCardLine(calibration)); }},
        {paths.curves, [&](const sys::Sink& sink) { sink(linearModelFile(header, fit, readings)); }},
        {paths.logCurves, [&](const sys::Sink& sink) { sink(logMeasurementFile(header, fit, readings)); }},
        {paths.logModel, [&](const sys::Sink& sink) { sink(logModelFile(header, fit, readings)); }},
        {paths.json, [&](const sys::Sink& sink) { sink(jsonText); }},
    };
    if (!writeResultSet(set, error)) {
        return fail(error);
    }
    // Warnings go to standard error, which keeps standard output parseable in JSON mode. They are
    // printed only once the set has been written.
    for (const std::string& warning : warnings) {
        std::cerr << "veltra-fit: Warnung: " << warning << std::endl;
    }
    const std::string files = "Modellkarte: " + paths.card + "\nModellkurve: " + paths.curves +
                              "\nLogarithmisch: " + paths.logCurves + ", Modell " + paths.logModel +
                              "\nErgebnis: " + paths.json + "\n";
    // The flush makes a write error, such as a full disk, show up in the check that follows. At
    // that point the result files already exist, although the status is 1.
    std::cout << (call.json ? jsonText : diodeFitReport(fit, call.celsius) + files) << std::flush;
    if (!std::cout) {
        return fail("Die Ausgabe kann nicht geschrieben werden.");
    }
    return 0;
}
