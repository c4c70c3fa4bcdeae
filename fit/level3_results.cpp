/*
 * Turns a LEVEL=3 fit and an operating point into German text for the reader, JSON for programs
 * and raw curve points for drawing. Text and JSON take the same fit values and apply the same sign
 * to VTO, so both outputs agree for channel P. The operating point's JSON is a bare member, which
 * level3Json can take as extraMembers and splice in through withMembers. A resistance that is not
 * finite marks a conductance not above 0 and comes out as words or a note in place of a number.
 */
#include "level3_results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fit_json.h"

namespace {

// Both numbers are always passed; a pattern with one conversion simply ignores b. snprintf cuts
// the text at 199 characters, so patterns must stay short.
std::string format(const char* pattern, double a, double b = 0) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// A value and its half width in the unit that suits the value, e.g. "12.34 mA ± 0.05 mA".
std::string scaled(double value, double halfWidth, const char* unit) {
    if (!std::isfinite(value)) {
        return std::string("unendlich ") + unit;
    }
    struct Prefix {
        double factor;
        const char* name;
    };
    const Prefix prefixes[] = {{1e3, "k"}, {1, ""}, {1e-3, "m"}, {1e-6, "\u00b5"}};
    // The smallest prefix is the fallback: 0 and anything below 1e-6 match no factor in the loop,
    // so 5e-9 A is shown as 0.005 µA.
    Prefix chosen = prefixes[3];
    for (const Prefix& p : prefixes) {
        // The factors fall from large to small, so the first match is the largest that fits:
        // 0.01234 A misses 1e3 and 1, matches 1e-3 and becomes 12.34 mA. The magnitude is compared
        // so that negative P-channel values scale alike.
        if (std::fabs(value) >= p.factor) {
            chosen = p;
            break;
        }
    }
    const std::string u = std::string(chosen.name) + unit;
    const double v = value / chosen.factor;
    const std::string shown = format("%.4g", v) + " " + u;
    if (!std::isfinite(halfWidth)) {
        return shown + " (Intervall unbeschränkt)";
    }
    // The half width is divided by the value's factor, not by one of its own, so that both numbers
    // can be compared directly: 5e-5 A beside 12.34 mA reads 0.05 mA.
    return shown + " \u00b1 " + format("%.2g", halfWidth / chosen.factor) + " " + u;
}

std::string unitText(size_t p) {
    const std::string unit = level3Info(p).unit;
    return unit == "A/V^2" ? "A/V\u00b2" : unit == "Ohm" ? "\u03a9" : unit;
}

nlohmann::ordered_json interval(const IntervalValue& v, const char* unit) {
    return jsonParameter(v.value, v.halfWidth, unit);
}

const char* const unboundedResistance = "unbeschränkt (die Steigung ist nicht größer als 0)";

// A resistance from a conductance: unbounded where the conductance is not above 0.
std::string resistanceText(const IntervalValue& v) {
    // The test comes before scaled, which would call the value infinite without giving the reason.
    return std::isfinite(v.value) ? scaled(v.value, v.halfWidth, "\u03a9") : unboundedResistance;
}

nlohmann::ordered_json resistanceJson(const IntervalValue& v) {
    nlohmann::ordered_json value = interval(v, "Ohm");
    if (!std::isfinite(v.value)) {
        value["note"] = unboundedResistance;
    }
    return value;
}

}  // namespace

std::string level3Report(const Level3Fit& fit, double noiseAmps, Channel channel) {
    std::string text = std::string("Modell: ngspice LEVEL=3, für M1 d g s s ") + modelName(channel) +
                       " ohne L und W (L = W = 100 \u00b5m)\n";
    for (size_t p = 0; p < level3ParameterCount; ++p) {
        const std::string unit = unitText(p);
        // The fit works on an n-channel device, so for P the threshold alone changes sign on
        // output. Half widths are magnitudes and stay as they are.
        const double sign = p == VTO ? channelSign(channel) : 1.0;
        if (fit.fitted[p]) {
            text += std::string(level3Info(p).name) + " = " + format("%.6g", sign * fit.values[p]) +
                    (unit.empty() ? "" : " ") + unit + " \u00b1 " + format("%.2g", fit.halfWidths95[p]) +
                    (unit.empty() ? "" : " ") + unit + "\n";
        } else {
            text += std::string(level3Info(p).name) + ": nicht bestimmt, ngspices Vorgabe " +
                    format("%.6g", sign * fit.values[p]) + (unit.empty() ? "" : " ") + unit + "\n";
        }
    }
    text += format("RMS-Residuum = %.3f mA, Rauschen allein = %.3f mA", fit.rmsAmps * 1e3, noiseAmps * 1e3) + " (" +
            std::to_string(fit.points) + " Punkte)\n";
    text += "Simulationen: " + std::to_string(fit.simulations) +
            format(" (%.1f ms je Simulation)\n", fit.secondsPerSimulation * 1e3);
    return text;
}

std::string level3Json(const Level3Fit& fit, double noiseAmps, const std::vector<std::string>& warnings,
                       const std::string& extraMembers, Channel channel) {
    nlohmann::ordered_json parameters = nlohmann::ordered_json::object();
    nlohmann::ordered_json fixed = nlohmann::ordered_json::object();
    for (size_t p = 0; p < level3ParameterCount; ++p) {
        const Level3ParameterInfo& info = level3Info(p);
        // Must match the sign rule in level3Report, or the printed VTO and the one in the JSON
        // would differ.
        const double sign = p == VTO ? channelSign(channel) : 1.0;
        if (fit.fitted[p]) {
            parameters[info.name] = jsonParameter(sign * fit.values[p], fit.halfWidths95[p], info.unit);
        } else {
            fixed[info.name] = {{"value", sign * fit.values[p]}, {"unit", info.unit}};
        }
    }
    nlohmann::ordered_json result;
    result["model"] = "LEVEL3";
    // An N-channel result gets no "device" member, so a reader has to take its absence as N.
    if (channel == Channel::P) {
        result["device"] = modelType(channel);
    }
    result["parameters"] = parameters;
    result["fixed_parameters"] = fixed;
    result["rms_residual_A"] = fit.rmsAmps;
    result["noise_A"] = noiseAmps;
    result["adequate"] = fit.adequate;
    result["points"] = fit.points;
    result["warnings"] = warnings;
    result["simulations"] = {{"count", fit.simulations}, {"seconds_each", fit.secondsPerSimulation}};
    return withMembers(jsonLine(result), extraMembers) + "\n";
}

std::string operatingPointReport(const OperatingPoint& point) {
    return format("Arbeitspunkt U_GS = %.3f V, U_DS = %.3f V", point.gateVolts, point.drainVolts) +
           (point.extrapolated ? " (extrapoliert)" : "") + ":\n" +
           "  I_D = " + scaled(point.current.value, point.current.halfWidth, "A") + "\n" +
           "  g_m = " + scaled(point.gm.value, point.gm.halfWidth, "S") + "\n" +
           "  g_ds = " + scaled(point.gds.value, point.gds.halfWidth, "S") + "\n" +
           "  r_ds = " + resistanceText(point.rds) + "\n" + format("R_DS(on) bei U_GS = %.3f V: ", point.onGateVolts) +
           resistanceText(point.onResistance) + "\n";
}

std::string operatingPointJson(const OperatingPoint& point) {
    nlohmann::ordered_json values;
    values["U_GS"] = point.gateVolts;
    values["U_DS"] = point.drainVolts;
    values["extrapolated"] = point.extrapolated;
    values["I_D"] = interval(point.current, "A");
    values["gm"] = interval(point.gm, "S");
    values["gds"] = interval(point.gds, "S");
    values["r_ds"] = resistanceJson(point.rds);
    values["R_DS_on"] = resistanceJson(point.onResistance);
    // Added after resistanceJson has built the object, so the gate voltage follows the value and a
    // possible note. It is onGateVolts, which is separate from the U_GS of the operating point
    // itself.
    values["R_DS_on"]["U_GS"] = point.onGateVolts;
    // A member, not an object: the text between the braces of {"operating_point": ...}.
    const std::string member = jsonLine({{"operating_point", values}});
    // Drops exactly one character at each end, which relies on jsonLine ending in the brace and
    // not in a newline.
    return member.substr(1, member.size() - 2);
}

// Searches from the end, so nested objects are left alone and a trailing newline survives: {"a":
// 1} with the members "b": 2 becomes {"a": 1, "b": 2}. The comma is put in unconditionally, so
// json must already have a member. Empty members leave the text unchanged, which lets callers pass
// an optional part without a test.
std::string withMembers(const std::string& json, const std::string& members) {
    const size_t end = json.rfind('}');
    if (members.empty() || end == std::string::npos) {
        return json;
    }
    return json.substr(0, end) + ", " + members + json.substr(end);
}

std::vector<RawPoint> simulatedCurves(const OutputFamily& family, const std::vector<std::vector<double>>& currents) {
    constexpr long fullScaleCode = 1023;
    std::vector<RawPoint> points;
    for (size_t c = 0; c < family.curves.size() && c < currents.size(); ++c) {
        const FamilyCurve& curve = family.curves[c];
        // currents[c] is indexed by the x code itself, not by the distance from firstX, so the
        // simulation has to start at code 0. Codes beyond the simulated ones are left out.
        for (unsigned x = curve.firstX; x <= curve.lastX && x < currents[c].size(); ++x) {
            // Rounds to the nearest step and pins the result to the axis: at 1e-4 A per step
            // 0.01234 A gives 123, a negative current 0 and one beyond full scale 1023. The clamp
            // also keeps the cast to uint16_t in range.
            const long y = std::clamp(std::lround(currents[c][x] / family.ampsPerYStep), 0L, fullScaleCode);
            points.push_back(
                {static_cast<uint8_t>(curve.curveIndex), static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
        }
    }
    return points;
}
