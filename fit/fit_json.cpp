/*
 * Builds JSON text by joining strings, without a JSON library. The exported helpers and fitJson
 * share the same number formatting and string escaping, so values look alike wherever they are
 * written.
 */
#include "fit_json.h"

#include <cmath>
#include <cstdio>

namespace {

// Expects a finite value, since JSON has no form for inf or nan; jsonNumber checks this first. The
// longest output, such as -1.2345678901234567e-308, has 24 characters and fits the buffer.
std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 umlaut are negative and would pass the test
        // for control characters below; as unsigned values they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string parameter(const char* name, double value, double halfWidth, const char* unit) {
    return std::string("\"") + name + "\": {\"value\": " + number(value) + ", \"half_width\": " + number(halfWidth) +
           ", \"unit\": " + quoted(unit) + "}";
}

}  // namespace

std::string fitJson(const SquareLawFit& fit, const std::vector<std::string>& warnings) {
    std::string list;
    for (const std::string& warning : warnings) {
        // A quoted string has at least its two quotes, so the list is empty only before the first
        // warning, even if that warning has no text.
        list += (list.empty() ? "" : ", ") + quoted(warning);
    }
    return "{\"model\": \"LEVEL1\", \"parameters\": {" +
           parameter("VTO", fit.params.threshold, fit.halfWidths95.threshold, "V") + ", " +
           parameter("KP", fit.params.k, fit.halfWidths95.k, "A/V^2") + ", " +
           parameter("LAMBDA", fit.params.lambda, fit.halfWidths95.lambda, "1/V") +
           "}, \"rms_residual_A\": " + number(fit.rmsAmps) + ", \"noise_A\": " + number(fit.noiseAmps) +
           ", \"adequate\": " + (fit.adequate ? "true" : "false") + ", \"points\": " + std::to_string(fit.points) +
           ", \"warnings\": [" + list + "]}\n";
}

std::string jsonNumber(double value) {
    return std::isfinite(value) ? number(value) : "null";
}

std::string jsonString(const std::string& text) {
    return quoted(text);
}

std::string jsonParameter(const char* name, double value, double halfWidth, const char* unit) {
    return std::string("\"") + name + "\": {\"value\": " + jsonNumber(value) + ", \"half_width\": " +
           jsonNumber(halfWidth) + ", \"unit\": " + quoted(unit) + "}";
}
