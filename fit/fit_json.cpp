/*
 * Writes JSON on a single line with its own number format and turns a square-law fit into such a
 * line. write walks the value recursively, putting the separators in itself, sending
 * floating-point numbers through number and leaving other scalars to the library.
 */
#include "fit_json.h"

#include <cmath>
#include <cstdio>

namespace {

// 17 significant digits read back as the same double; a whole number stays without a point,
// as readers of the results have always had it (Python's json makes it an int).
std::string number(double value) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void write(const nlohmann::ordered_json& value, std::string& out) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& member : value.items()) {
            out += first ? "" : ", ";
            first = false;
            // Passing the key through write as a string value gives it quotes and escapes.
            write(nlohmann::ordered_json(member.key()), out);
            out += ": ";
            write(member.value(), out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        for (size_t i = 0; i < value.size(); ++i) {
            out += i == 0 ? "" : ", ";
            write(value[i], out);
        }
        out += ']';
    } else if (value.is_number_float()) {
        out += number(value.get<double>());
    } else {
        // Bytes that are not valid UTF-8, as a file name in a warning may hold, are replaced; the
        // library's default would throw.
        out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
}

}  // namespace

std::string jsonLine(const nlohmann::ordered_json& value) {
    std::string out;
    write(value, out);
    return out;
}

nlohmann::ordered_json jsonParameter(double value, double halfWidth, const char* unit) {
    return {{"value", value}, {"half_width", halfWidth}, {"unit", unit}};
}

std::string fitJson(const SquareLawFit& fit, const std::vector<std::string>& warnings, Channel channel) {
    nlohmann::ordered_json result;
    result["model"] = "LEVEL1";
    if (channel == Channel::P) {
        result["device"] = modelType(channel);
    }
    result["parameters"]["VTO"] =
        jsonParameter(channelSign(channel) * fit.params.threshold, fit.halfWidths95.threshold, "V");
    result["parameters"]["KP"] = jsonParameter(fit.params.k, fit.halfWidths95.k, "A/V^2");
    result["parameters"]["LAMBDA"] = jsonParameter(fit.params.lambda, fit.halfWidths95.lambda, "1/V");
    result["rms_residual_A"] = fit.rmsAmps;
    result["noise_A"] = fit.noiseAmps;
    result["adequate"] = fit.adequate;
    result["points"] = fit.points;
    result["warnings"] = warnings;
    return jsonLine(result) + "\n";
}
