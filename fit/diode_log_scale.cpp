/*
 * Places currents on a logarithmic axis of 1023 steps and builds the gnuplot tick labels for it.
 */
#include "diode_log_scale.h"

#include <cmath>

std::optional<uint16_t> logCurrentStep(double amps) {
    // A current of 0 gives minus infinity and falls out below; 1 µA gives 3 decades and step
    // round(383.6) = 384.
    const double decades = std::log10(std::fabs(amps) / 1e-9);
    if (!std::isfinite(decades) || decades < 0 || decades > logCurrentReference) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(std::lround(decades * 1023 / logCurrentReference));
}

std::string logCurrentTicsCommand() {
    // The loop indexes this by decade, so it needs logCurrentReference + 1 names.
    const char* const names[] = {"1 nA", "10 nA", "100 nA", "1 µA", "10 µA", "100 µA", "1 mA", "10 mA", "100 mA"};
    std::string command = "set ytics (";
    for (int decade = 0; decade <= logCurrentReference; ++decade) {
        command += std::string(decade == 0 ? "" : ", ") + "\"" + names[decade] + "\" " + std::to_string(decade);
    }
    return command + ")";
}
