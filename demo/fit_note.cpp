#include "fit_note.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "parameter_lines.h"
#include "system_error.h"

namespace {

struct Parameter {
    double value;
    double halfWidth;
};

Parameter parameter(const nlohmann::json& result, const char* name) {
    const nlohmann::json* entry = nullptr;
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

std::string fitNote(const std::string& json) {
    const nlohmann::json result = nlohmann::json::parse(json, nullptr, false);
    if (result.is_discarded() || !result.is_object()) {
        throw sys::SystemError("kein JSON-Objekt", 0);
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

std::string fitResultOf(const std::string& measurementFile) {
    const std::string suffix = ".zmf";
    const bool hasSuffix = measurementFile.size() > suffix.size() &&
                           measurementFile.compare(measurementFile.size() - suffix.size(), suffix.size(), suffix) == 0;
    return measurementFile.substr(0, measurementFile.size() - (hasSuffix ? suffix.size() : 0)) + ".json";
}
