/*
 * Runs a Gummel-Poon fit from the capture paths to the result files and the exit code.
 * runGummelPoonFit turns each record into a GpCapture, fits them all together, and then uses the
 * same simulator for the card's curves, the h_FE table and, if asked for, an operating point. The
 * formatting helpers turn these results into report text, JSON and plot files in memory. Writing
 * starts only after the last simulation, so a refused fit or an ngspice error leaves no partial
 * results. The console output comes last, once the files are written.
 */
#include "gp_program.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "capture_reading.h"
#include "capture_record.h"
#include "fit_json.h"
#include "fit_report.h"
#include "gp_fit.h"
#include "header_file.h"
#include "kurvixfile.h"
#include "measurement_reading.h"
#include "model_checks.h"
#include "record_readings.h"
#include "result_set.h"
#include "system_error.h"

namespace {

// The h_FE picture's x axis: lg(I_C / 1 nA) from 0 (1 nA) to 8 (100 mA).
constexpr double hfeDecades = 8;
constexpr double hfeFloorAmps = 1e-9;

// Returns the exit code 1 so that a caller can report and leave in one statement.
int fail(const std::string& message) {
    std::cerr << "veltra-fit: " << message << std::endl;
    return 1;
}

// Cuts the last four characters off the model card's path, so this holds only while modelCardPath
// ends in a dot and three letters. The h_FE files thereby share the card's directory and base
// name.
std::string stem(const std::string& path) {
    const std::string card = modelCardPath(path);
    return card.substr(0, card.size() - 4);
}

// The record beside a capture, read as every fit reads one (readCaptureRecord: a regular file,
// within its size and the free memory); false with the reason in error.
bool readRecord(const std::string& capturePath, CaptureRecordContents& record, std::string& error) {
    const std::string path = captureRecordName(capturePath);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Saved at once, because building the message calls functions that may change errno.
        const int code = errno;
        error = capturePath + ": keine Aufnahme daneben (" + path + ": " + sys::errorText(code) +
                "). --modell gp braucht die Aufnahme, die veltra-demo kennlinie1, kennlinie2 oder kennwerte neben die "
                "Messung schreibt.";
        return false;
    }
    return readCaptureRecord(path, record, error);
}

// The pattern must hold exactly one conversion for a double; text beyond 79 characters is cut.
std::string format(const char* pattern, double value) {
    char text[80];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A value and its interval in the unit that suits it: "12.34 mS ± 0.05 mS".
std::string scaled(double value, double halfWidth, const std::string& unit) {
    struct Prefix {
        double factor;
        const char* name;
    };
    // Ordered from large to small, since the search takes the first factor the magnitude reaches:
    // 0.01234 S passes k and the plain unit, stops at m and prints as 12.34 mS.
    const Prefix prefixes[] = {{1e3, "k"},  {1, ""},      {1e-3, "m"},  {1e-6, "µ"},
                               {1e-9, "n"}, {1e-12, "p"}, {1e-15, "f"}, {1e-18, "a"}};
    // The smallest prefix stays for values that reach no factor, 0 among them.
    Prefix chosen = prefixes[7];
    for (const Prefix& p : prefixes) {
        if (std::fabs(value) >= p.factor) {
            chosen = p;
            break;
        }
    }
    // Plain numbers take no prefix, so an h_FE of 1500 does not become 1.5 k. Volts from 1 mV up
    // stay in V, so that a U_BE reads 0.65 V and not 650 mV.
    if (unit.empty() || (unit == "V" && std::fabs(value) >= 1e-3)) {
        chosen = {1, ""};
    }
    const std::string u = unit.empty() ? "" : " " + std::string(chosen.name) + unit;
    std::string text = format("%.4g", value / chosen.factor) + u;
    // NaN means that no interval was determined, infinity that the data leave it open on a side;
    // neither can be printed as a ± figure.
    if (std::isnan(halfWidth)) {
        return text + " (Intervall nicht bestimmt)";
    }
    if (std::isinf(halfWidth)) {
        return text + " (Intervall unbeschränkt)";
    }
    // The half width takes the value's prefix, not one of its own, so that both figures can be
    // compared directly.
    return text + " ± " + format("%.2g", halfWidth / chosen.factor) + u;
}

std::string unitText(size_t p) {
    const std::string unit = gpInfo(p).unit;
    return unit == "Ohm" ? "Ω" : unit;
}

// Parameters not fitted are listed too, with the default ngspice uses for them, so the reader sees
// the whole forward model and not just the fitted part. Rows may be empty; the h_FE table is then
// left out.
std::string report(const GpFit& fit, const std::vector<GpCapture>& captures, const std::vector<GpHfeRow>& rows) {
    std::string text = "Modell: ngspice Gummel-Poon (" + fit.type + ", Gleichstrom, Vorwärtsbetrieb)\n";
    for (size_t p = 0; p < gpParameterCount; ++p) {
        const std::string name = gpInfo(p).name;
        if (fit.fitted[p]) {
            text += name + " = " + scaled(fit.values[p], fit.halfWidths[p], unitText(p)) + "\n";
        } else {
            const double d = gpInfo(p).ngspiceDefault;
            text += name + ": nicht bestimmt, ngspices Vorgabe " +
                    (std::isinf(d) ? std::string("unendlich") : format("%g", d)) +
                    (unitText(p).empty() ? "" : " " + unitText(p)) + "\n";
        }
    }
    // The noise figures are those of the first capture, so captures must hold at least one.
    char line[240];
    std::snprintf(line, sizeof line,
                  "RMS-Residuum: Kollektor %.2f mV, Basis %.2f mV; Rauschen allein: Kollektor %.2f mV, Basis %.2f mV "
                  "(%zu Punkte)\n",
                  fit.rmsCollectorVolts * 1e3, fit.rmsBaseVolts * 1e3, captures.front().collectorNoiseVolts * 1e3,
                  captures.front().baseNoiseVolts * 1e3, fit.points);
    text += line;
    if (!rows.empty()) {
        text += "h_FE über I_C (Mittel je Kurve im Vorwärtsbetrieb):\n";
        text += "    I_C/mA   U_CE/V   I_B/µA  h_FE gemessen  h_FE Modell\n";
        for (const GpHfeRow& r : rows) {
            std::snprintf(line, sizeof line, "  %8.3f %8.3f %8.2f %14.1f  %.1f ± %.1f\n", r.current * 1e3, r.voltage,
                          r.baseCurrent * 1e6, r.measured, r.model.value, r.model.halfWidth);
            text += line;
        }
    }
    return text;
}

nlohmann::ordered_json valueJson(const GpValue& v, const char* unit) {
    return jsonParameter(v.value, v.halfWidth, unit);
}

// Values stay in A, V, S and Ohm here; prefixes are for the text form in operatingPointText only.
nlohmann::ordered_json operatingPointJson(const GpOperatingPoint& point) {
    nlohmann::ordered_json j;
    j["I_C_A"] = point.current;
    j["U_CE_V"] = point.voltage;
    j["U_BE"] = valueJson(point.baseEmitter, "V");
    j["h_FE"] = valueJson(point.hfe, "");
    j["g_m"] = valueJson(point.gm, "S");
    j["g_o"] = valueJson(point.go, "S");
    j["r_o"] = valueJson(point.ro, "Ohm");
    j["extrapolated"] = point.extrapolated;
    return j;
}

std::string operatingPointText(const GpOperatingPoint& point) {
    char head[120];
    std::snprintf(head, sizeof head, "Arbeitspunkt |I_C| = %.4g mA, |U_CE| = %.4g V:\n", point.current * 1e3,
                  point.voltage);
    return std::string(head) + "  |U_BE| = " + scaled(point.baseEmitter.value, point.baseEmitter.halfWidth, "V") +
           "\n  h_FE = " + scaled(point.hfe.value, point.hfe.halfWidth, "") +
           "\n  g_m = " + scaled(point.gm.value, point.gm.halfWidth, "S") +
           "\n  g_o = " + scaled(point.go.value, point.go.halfWidth, "S") +
           "\n  r_o = " + scaled(point.ro.value, point.ro.halfWidth, "Ω") + "\n";
}

// The ordered JSON type keeps the keys in the order they are set below. A null point leaves out
// the key operating_point altogether, and captures must not be empty.
std::string resultJson(const GpFit& fit, const std::vector<GpCapture>& captures, const std::vector<GpHfeRow>& rows,
                       const GpOperatingPoint* point, const std::vector<std::string>& warnings) {
    nlohmann::ordered_json result;
    result["model"] = "GUMMEL-POON";
    result["type"] = fit.type;
    result["files"] = nlohmann::ordered_json::array();
    for (const GpCapture& c : captures) {
        result["files"].push_back(c.path);
    }
    for (size_t p = 0; p < gpParameterCount; ++p) {
        // A parameter that was not fitted still appears, with its default as the value and no
        // interval; the flag "determined" tells the two cases apart.
        nlohmann::ordered_json entry =
            jsonParameter(fit.values[p], fit.fitted[p] ? fit.halfWidths[p] : NAN, gpInfo(p).unit);
        entry["determined"] = bool(fit.fitted[p]);
        result["parameters"][gpInfo(p).name] = entry;
    }
    result["noise_collector_V"] = captures.front().collectorNoiseVolts;
    result["noise_base_V"] = captures.front().baseNoiseVolts;
    result["rms_residual_collector_V"] = fit.rmsCollectorVolts;
    result["rms_residual_base_V"] = fit.rmsBaseVolts;
    result["adequate"] = fit.adequate;
    result["adequacy_test"] = {{"residual_to_noise", fit.check.residualToNoise},
                               {"residual_to_noise_limit", residualLimit},
                               {"runs_z", fit.check.runsZ},
                               {"runs_z_limit", runsLimit}};
    result["points"] = fit.points;
    result["hfe"] = nlohmann::ordered_json::array();
    for (const GpHfeRow& r : rows) {
        result["hfe"].push_back({{"I_C_A", r.current},
                                 {"U_CE_V", r.voltage},
                                 {"I_B_A", r.baseCurrent},
                                 {"measured", r.measured},
                                 {"model", valueJson(r.model, "")}});
    }
    if (point != nullptr) {
        result["operating_point"] = operatingPointJson(*point);
    }
    result["notes"] = fit.notes;
    result["warnings"] = warnings;
    return jsonLine(result) + "\n";
}

// Scales 0 to reference onto the plot file's codes 0 to 1023: 2.5 on a reference of 5 is 511.5 and
// rounds to 512. Clamping comes before the cast, so a model value beyond the axis sits on its edge
// instead of wrapping round to a small code. The reference must not be 0.
uint16_t raw(double value, double reference) {
    return static_cast<uint16_t>(std::clamp(std::lround(value / reference * 1023), 0L, 1023L));
}

// Factor from amperes to the unit of the plot's current axis. A unit other than µA, A or nA counts
// as mA.
double perAmp(const std::string& unit) {
    return unit == "µA" ? 1e6 : unit == "A" ? 1 : unit == "nA" ? 1e9 : 1e3;
}

// The card's output family on the axes of the capture's plot file: per curve the samples in
// forward operation, where the card was fitted (its reverse parameters are ngspice's defaults).
std::string modelFamilyFile(const DataHeader& header, const std::vector<std::vector<circuit::Quantities>>& sweeps) {
    // Taking over the measurement's header gives the card's curves the same axes and references,
    // so the two files can be laid over each other.
    KurvixFile file = fileWithHeader(header);
    const double toY = perAmp(header.getYUnit());
    // The index k becomes the curve number of the dots, in the order of the capture's curves;
    // sweeps after the 64th are not drawn.
    for (size_t k = 0; k < sweeps.size() && k < 64; ++k) {
        for (const circuit::Quantities& q : sweeps[k]) {
            // Magnitudes are compared and plotted, because a pnp's voltages and currents are
            // negative in SPICE's signs and would otherwise all fall out here.
            if (std::fabs(q.voltage) >= gpActiveVolts) {
                file.addDot(Dot(raw(std::fabs(q.voltage), header.getXReference()),
                                raw(std::fabs(q.current) * toY, header.getYReference()), static_cast<uint8_t>(k)));
            }
        }
    }
    return file.fileBytes();
}

// The h_FE picture's frame: x lg(I_C / 1 nA) over 0 to 8, y h_FE up to a round reference; the
// curve labelled with the |U_CE| (mV) of the card's curve.
KurvixFile hfeFrame(uint16_t reference, double voltage) {
    KurvixFile file;
    file.setQuadrant(1);
    file.setRefX(static_cast<uint16_t>(hfeDecades));
    file.setRefY(reference);
    file.setUnitX("lg(I/nA)");
    file.setDescX("I_C");
    file.setUnitY("1");
    file.setDescY("h_{FE}");
    file.setUnitPara("mV");
    file.setDescPara("|U_{CE}|");
    // The label is a 16-bit count of millivolts: 4.82 V becomes 4820, and the clamp holds it at
    // 65535.
    file.setParaFirstCurve(static_cast<uint16_t>(std::clamp(std::lround(voltage * 1e3), 0L, 65535L)));
    return file;
}

// Raising the current to the floor first keeps the logarithm defined at 0 and puts anything up to
// 1 nA at code 0. A current of 1 mA is six decades above the floor, so 6 / 8 of 1023, code 767.
uint16_t lgRaw(double amps) {
    return raw(std::log10(std::max(amps, hfeFloorAmps) / hfeFloorAmps), hfeDecades);
}

}  // namespace

std::string hfePath(const std::string& measurementPath) {
    return stem(measurementPath) + "-hfe.zmf";
}

std::string hfeModelPath(const std::string& measurementPath) {
    return stem(measurementPath) + "-hfe-modell.zmf";
}

// Returns 0 when the files and the output are written, else 1 after a message on stderr.
// options.paths must name at least one capture: the first one gives the result files their names.
int runGummelPoonFit(const GpOptions& options) {
    std::vector<GpCapture> captures;
    std::vector<std::string> warnings;
    for (const std::string& path : options.paths) {
        CaptureRecordContents record;
        std::string error;
        if (!readRecord(path, record, error)) {
            return fail(error);
        }
        try {
            // An interrupted capture is still fitted with the curves it has; the warning reaches
            // both the JSON and stderr.
            if (!record.complete) {
                warnings.push_back(path + ": die Aufnahme ist nicht vollständig; angepasst werden die fertigen Kurven");
            }
            captures.push_back(gpCapture(record, path));
        } catch (const std::exception& e) {
            // The message names the record and not the measurement, as it is the record's content
            // that was refused.
            return fail(captureRecordName(path) + ": " + e.what());
        }
    }
    const std::string& first = options.paths.front();
    // The two halves of the sentence enclose the reason, both for a fit that did not converge and
    // for an ngspice error after it.
    const std::string refused = "Die Gummel-Poon-Anpassung an " + first + " ist nicht möglich (";
    const std::string noCard = "); es wird keine Modellkarte geschrieben.";
    try {
        // Shared by the fit and all later simulations. fitGummelPoon puts the captures' boards
        // into it, so it has to run before gpModelSweeps, gpHfeTable and gpOperatingPoint.
        GpSimulator simulator;
        const GpFit fit = fitGummelPoon(captures, simulator);
        if (!fit.converged) {
            return fail(refused + fit.failure + noCard);
        }
        warnings.insert(warnings.end(), fit.warnings.begin(), fit.warnings.end());

        // The pictures: the first output family with the card's curves, and h_FE over I_C.
        std::string familyBytes;
        // Ends at the first output family drawn. The index c goes along to gpModelSweeps and must
        // stay the capture's place in the vector given to the fit.
        for (size_t c = 0; c < captures.size() && familyBytes.empty(); ++c) {
            // kennlinie1 and kennwerte capture the output family; kennlinie2 the Gummel plot.
            if (captures[c].routine != "kennlinie1" && captures[c].routine != "kennwerte") {
                continue;
            }
            DataHeader header;
            DataBody body;
            std::vector<std::string> readWarnings;
            std::string error;
            // The measurement file is read for its header, which holds the axes; the fit itself
            // took its readings from the record.
            if (!readMeasurement(captures[c].path, header, body, readWarnings, error)) {
                return fail(error);
            }
            familyBytes = modelFamilyFile(header, gpModelSweeps(fit, captures[c], c, simulator));
        }
        const std::vector<GpHfeRow> rows = gpHfeTable(fit, captures, simulator);
        // The measured h_FE as one curve through the table's rows, in the order of I_C.
        std::vector<GpHfeRow> byCurrent = rows;
        // Sorts a copy, so the report and the JSON keep the table's own order by capture and
        // curve.
        std::sort(byCurrent.begin(), byCurrent.end(),
                  [](const GpHfeRow& a, const GpHfeRow& b) { return a.current < b.current; });
        double highest = 0;
        for (const GpHfeRow& r : byCurrent) {
            highest = std::max(highest, r.measured);
        }
        // The card's h_FE where each row was measured (its I_C and its U_CE, which falls along the
        // family as I_C rises through R_C): the two curves then compare like with like, where the
        // card at one U_CE would show the Early effect as a departure.
        std::vector<std::pair<double, double>> modelHfe;
        // Without rows this stays 0, and both h_FE pictures are written with a frame but no dots.
        double hfeVoltage = 0;
        if (!rows.empty()) {
            std::vector<double> voltages;
            for (const GpHfeRow& r : rows) {
                voltages.push_back(r.voltage);
            }
            // The median voltage labels the pictures, since the rows differ in U_CE and one
            // outlying row should not shift it. Only the middle element has to be in place; with
            // four rows it is the third smallest.
            std::nth_element(voltages.begin(), voltages.begin() + voltages.size() / 2, voltages.end());
            hfeVoltage = voltages[voltages.size() / 2];
            for (const GpHfeRow& r : byCurrent) {
                modelHfe.emplace_back(r.current, r.model.value);
                highest = std::max(highest, r.model.value);
            }
        }
        // Leaves at least a tenth of headroom above the higher curve and rounds up to a full
        // hundred: 287 gives 315.7 and so 400. The lower bound of 100 also keeps the axis from
        // being 0 when there are no rows.
        const uint16_t reference = static_cast<uint16_t>(std::max(100.0, std::ceil(highest * 1.1 / 100) * 100));
        KurvixFile measuredHfe = hfeFrame(reference, hfeVoltage);
        for (const GpHfeRow& r : byCurrent) {
            measuredHfe.addDot(Dot(lgRaw(r.current), raw(r.measured, reference), 0));
        }
        // The same reference and voltage as the measured picture, so that equal h_FE values get
        // equal codes in both.
        KurvixFile modelHfeFile = hfeFrame(reference, hfeVoltage);
        for (const auto& point : modelHfe) {
            modelHfeFile.addDot(Dot(lgRaw(point.first), raw(point.second, reference), 0));
        }

        GpOperatingPoint point;
        std::string pointText;
        if (options.operatingPointGiven) {
            point = gpOperatingPoint(fit, simulator, options.current, options.voltage);
            if (point.extrapolated) {
                char text[240];
                std::snprintf(text, sizeof text,
                              "Der Arbeitspunkt liegt außerhalb der Messung (|I_C| %.4g bis %.4g mA, |U_CE| %.3g bis "
                              "%.3g V); die Werte dort sind extrapoliert",
                              fit.lowestCurrent * 1e3, fit.highestCurrent * 1e3, fit.lowestVoltage, fit.highestVoltage);
                // Has to be added before resultJson is called, because the JSON text takes its
                // copy of the warnings there.
                warnings.push_back(text);
            }
            pointText = operatingPointText(point);
        }
        const std::string jsonText =
            resultJson(fit, captures, rows, options.operatingPointGiven ? &point : nullptr, warnings);
        // The card carries the fit's notes and warnings, which concern the parameters themselves;
        // those about incomplete records and the operating point go to the JSON and stderr.
        std::vector<std::string> cardNotes = fit.notes;
        for (const std::string& w : fit.warnings) {
            cardNotes.push_back("Warnung: " + w);
        }
        // The lambdas hold references, so the card notes, the JSON text and the plot files must
        // stay alive and unchanged until writeResultSet has returned.
        std::vector<ResultFile> set = {
            {modelCardPath(first),
             [&](const sys::Sink& sink) { sink(gpModelCard(fit.type, fit.variables, fit.fitted, cardNotes)); }},
            {resultJsonPath(first), [&](const sys::Sink& sink) { sink(jsonText); }},
            {hfePath(first), [&](const sys::Sink& sink) { sink(measuredHfe.fileBytes()); }},
            {hfeModelPath(first), [&](const sys::Sink& sink) { sink(modelHfeFile.fileBytes()); }},
        };
        std::string files = "Modellkarte: " + modelCardPath(first) + "\nErgebnis: " + resultJsonPath(first) +
                            "\nh_FE: " + hfePath(first) + ", Modell " + hfeModelPath(first) + "\n";
        // Empty when no capture was an output family; the curves file is then neither written nor
        // listed.
        if (!familyBytes.empty()) {
            set.push_back({modelCurvesPath(first), [&](const sys::Sink& sink) { sink(familyBytes); }});
            files += "Modellkurven: " + modelCurvesPath(first) + "\n";
        }
        std::string error;
        if (!writeResultSet(set, error)) {
            return fail(error);
        }
        // Warnings go to stderr, so stdout holds nothing but the JSON when that was asked for.
        for (const std::string& warning : warnings) {
            std::cerr << "veltra-fit: Warnung: " << warning << std::endl;
        }
        std::string notes;
        for (const std::string& note : fit.notes) {
            notes += note + "\n";
        }
        // The flush makes a write error show in the stream's state before the next line tests it.
        // The result files remain even if this output fails.
        std::cout << (options.json ? jsonText : report(fit, captures, rows) + notes + pointText + files) << std::flush;
        return std::cout ? 0 : fail("Die Ausgabe kann nicht geschrieben werden.");
    } catch (const spice::SpiceError& e) {
        // Reached by simulations after the fit, since fitGummelPoon reports ngspice's failures in
        // its result. No file has been written by then, so the closing words about the card hold.
        return fail(refused + "ngspice kann die Karte nicht simulieren: " + e.what() + noCard);
    }
}
