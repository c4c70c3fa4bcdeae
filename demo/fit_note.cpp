/*
 * Turns the JSON text of a fit result into the ';'-separated German note lines of a plot. Each of
 * the three note functions parses the text without exceptions, checks its shape and throws
 * sys::SystemError with code 0 when it does not hold. A LEVEL3 result and a card share cardNote,
 * which walks the parameters in file order; the quadratic and the diode result look up fixed names
 * instead. Each route ends by appending a warning when "adequate" is false. Nothing is kept
 * between calls.
 */
#include "fit_note.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "parameter_lines.h"
#include "si_prefix.h"
#include "system_error.h"

namespace {

// A value with its half width as the bare numbers of the file: parameter() reads no unit, so they
// reach parameterLines unconverted.
struct Parameter {
    double value;
    double halfWidth;
};

Parameter parameter(const nlohmann::ordered_json& result, const char* name) {
    const nlohmann::ordered_json* entry = nullptr;
    // The checks stop at the first failure and must precede the [] access, because on a const
    // object nlohmann's operator[] requires the key to exist.
    if (result.contains("parameters") && result["parameters"].is_object() && result["parameters"].contains(name)) {
        entry = &result["parameters"][name];
    }
    if (entry == nullptr || !entry->is_object() || !entry->contains("value") || !entry->contains("half_width") ||
        !(*entry)["value"].is_number() || !(*entry)["half_width"].is_number()) {
        throw sys::SystemError(std::string("kein Wert mit Intervall für ") + name, 0);
    }
    return {(*entry)["value"].get<double>(), (*entry)["half_width"].get<double>()};
}

}  // namespace

namespace {

// A unit of the result file as a label shows it: "A/V^2" as "A/V²", "Ohm" as "Ω".
std::string shownUnit(std::string unit) {
    if (unit == "Ohm") {
        return "\u03a9";
    }
    // Only the first "^2" is replaced: in "A/V^2" it is found at index 3, and those two characters
    // give way to "²". A unit without it passes unchanged.
    const size_t square = unit.find("^2");
    if (square != std::string::npos) {
        unit.replace(square, 2, "\u00b2");
    }
    return unit;
}

// A card's parameters, a line each as veltra-fit prints them ("VTO = 1.91147 V ± 0.0075 V": 6
// and 2 significant digits), in the order of the result; a parameter without value and interval
// is named on a last line "nicht bestimmt: ..." where open ones may be (allowOpen), else refused.
// A result whose model does not fit ends with "Warnung: MODEL beschreibt die Messung nicht".
std::string cardNote(const nlohmann::ordered_json& result, const std::string& model, bool allowOpen) {
    // An empty object is refused as well; otherwise the note would come out without a single
    // parameter.
    if (!result.contains("parameters") || !result["parameters"].is_object() || result["parameters"].empty()) {
        throw sys::SystemError("keine Parameter", 0);
    }
    std::string note;
    std::string open;
    for (const auto& [name, entry] : result["parameters"].items()) {
        if (!entry.is_object()) {
            throw sys::SystemError("kein Eintrag für " + name, 0);
        }
        // Open means an object whose value or half width is missing or not a number. An entry that
        // is no object at all was already refused above, even with allowOpen.
        if (!entry.contains("value") || !entry["value"].is_number() || !entry.contains("half_width") ||
            !entry["half_width"].is_number()) {
            if (!allowOpen) {
                throw sys::SystemError("kein Wert mit Intervall für " + name, 0);
            }
            open += (open.empty() ? "" : ", ") + name;
            continue;
        }
        const std::string unit = entry.contains("unit") && entry["unit"].is_string()
                                     ? shownUnit(entry["unit"].get<std::string>())
                                     : std::string();
        // Without a unit the space goes too, so a plain number reads "BF = 200.4 ± 1.1" with no
        // double gap.
        const std::string space = unit.empty() ? "" : " ";
        char value[40];
        char halfWidth[40];
        std::snprintf(value, sizeof value, "%.6g", entry["value"].get<double>());
        std::snprintf(halfWidth, sizeof halfWidth, "%.2g", entry["half_width"].get<double>());
        note += (note.empty() ? "" : ";") + name + " = " + value + space + unit + " \u00b1 " + halfWidth + space + unit;
    }
    // The open names are gathered during the loop and written after it. When no parameter was
    // determined, note is still empty here and the line starts without ';'.
    if (!open.empty()) {
        note += (note.empty() ? "" : ";") + std::string("nicht bestimmt: ") + open;
    }
    const auto adequate = result.find("adequate");
    // Only an explicit false gives the warning. A missing key or another type gives none, and the
    // type check keeps get<bool>() from throwing.
    if (adequate != result.end() && adequate->is_boolean() && !adequate->get<bool>()) {
        note += ";Warnung: " + model + " beschreibt die Messung nicht";
    }
    return note;
}

}  // namespace

std::string fitNote(const std::string& json) {
    // In the order of the file, which is the order veltra-fit prints.
    const nlohmann::ordered_json result = nlohmann::ordered_json::parse(json, nullptr, false);
    if (result.is_discarded() || !result.is_object()) {
        throw sys::SystemError("kein JSON-Objekt", 0);
    }
    // Any other model, or none, takes the quadratic path below, which needs VTO, KP and LAMBDA,
    // each with value and half width.
    if (result.contains("model") && result["model"] == "LEVEL3") {
        return cardNote(result, "das LEVEL=3-Modell", false);
    }
    const Parameter threshold = parameter(result, "VTO");
    const Parameter k = parameter(result, "KP");
    const Parameter lambda = parameter(result, "LAMBDA");
    const ParameterLines lines = parameterLines(threshold.value, threshold.halfWidth, k.value, k.halfWidth,
                                                lambda.value, lambda.halfWidth, "U_{th}");
    std::string note = lines.threshold + ";" + lines.k + ";" + lines.lambda;
    const auto adequate = result.find("adequate");
    if (adequate != result.end() && adequate->is_boolean() && !adequate->get<bool>()) {
        note += ";Warnung: das quadratische Modell beschreibt die Messung nicht";
    }
    return note;
}

// Looks IS, N and RS up by name and writes them in that fixed order, so the file's own order does
// not matter here. All three lines appear even when nothing was determined.
std::string diodeFitNote(const std::string& json) {
    const nlohmann::json result = nlohmann::json::parse(json, nullptr, false);
    if (result.is_discarded() || !result.is_object() || !result.contains("parameters") ||
        !result["parameters"].is_object()) {
        throw sys::SystemError("kein JSON-Objekt mit \"parameters\"", 0);
    }
    const nlohmann::json& parameters = result["parameters"];
    // value and half width of a parameter; false when the measurement did not determine it.
    const auto determined = [&parameters](const char* name, double& value, double& halfWidth) {
        if (!parameters.contains(name) || !parameters[name].is_object()) {
            throw sys::SystemError(std::string("kein Eintrag für ") + name, 0);
        }
        const nlohmann::json& entry = parameters[name];
        if (!entry.contains("value") || !entry["value"].is_number() || !entry.contains("half_width") ||
            !entry["half_width"].is_number()) {
            return false;
        }
        value = entry["value"].get<double>();
        halfWidth = entry["half_width"].get<double>();
        return true;
    };
    double value = 0;
    double halfWidth = 0;
    std::string note;
    if (determined("IS", value, halfWidth)) {
        char factor[32];
        // The half width of IS is taken on a natural logarithm scale, so exp() makes it a factor:
        // 0.107 gives 1.1129, shown as "1.113".
        std::snprintf(factor, sizeof factor, "%.3f", std::exp(halfWidth));
        note += "IS = " + withPrefix(value, "A") + " ×/÷ " + factor;
    } else {
        note += "IS: nicht bestimmt";
    }
    // The N and RS texts can start with ';' unconditionally, because both branches for IS have
    // already put a line into note.
    if (determined("N", value, halfWidth)) {
        char text[64];
        std::snprintf(text, sizeof text, ";N = %.4f ± %.4f", value, halfWidth);
        note += text;
    } else {
        note += ";N: nicht bestimmt";
    }
    if (determined("RS", value, halfWidth)) {
        note += ";RS = " + withPrefix(value, "Ω") + " ± " + withPrefix(halfWidth, "Ω", 2);
    } else {
        note += ";RS: nicht bestimmt";
    }
    const auto adequate = result.find("adequate");
    if (adequate != result.end() && adequate->is_boolean() && !adequate->get<bool>()) {
        note += ";Warnung: das Diodenmodell beschreibt die Messung nicht";
    }
    return note;
}

std::string cardFitNote(const std::string& json) {
    const nlohmann::ordered_json result = nlohmann::ordered_json::parse(json, nullptr, false);
    if (result.is_discarded() || !result.is_object()) {
        throw sys::SystemError("kein JSON-Objekt", 0);
    }
    return cardNote(result, "das Modell", true);
}

std::string fitResultOf(const std::string& measurementFile) {
    const std::string suffix = ".zmf";
    // The name must be longer than the suffix, which also keeps the unsigned subtraction from
    // wrapping. "a.zmf" gives "a.json", "a.txt" gives "a.txt.json", and a bare ".zmf" gives
    // ".zmf.json".
    const bool hasSuffix = measurementFile.size() > suffix.size() &&
                           measurementFile.compare(measurementFile.size() - suffix.size(), suffix.size(), suffix) == 0;
    return measurementFile.substr(0, measurementFile.size() - (hasSuffix ? suffix.size() : 0)) + ".json";
}
