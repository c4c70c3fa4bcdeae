#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// A current on a logarithmic axis in a measurement file, which knows only linear axes: y is
// lg(|I| / 1 nA), from 0 (1 nA) to logCurrentReference (100 mA) over the file's 1023 steps.
// kurvix draws it with the tick labels of logCurrentTics() given as --gp. The diode's log view
// and the Gummel plot share it.

constexpr uint16_t logCurrentReference = 8;         // the file's y reference: eight decades
constexpr const char* logCurrentUnit = "lg(I/nA)";  // the file's y unit
constexpr const char* logCurrentLabel = "|I|";      // the file's y label

// The y step of a current in A (its magnitude): round(lg(|I| / 1 nA) * 1023 / 8). None for a
// current below 1 nA or above 100 mA, which the axis does not hold, and for one that is not finite.
inline std::optional<uint16_t> logCurrentStep(double amps) {
    const double decades = std::log10(std::fabs(amps) / 1e-9);
    if (!std::isfinite(decades) || decades < 0 || decades > logCurrentReference) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(std::lround(decades * 1023 / logCurrentReference));
}

// The gnuplot commands for kurvix --gp, separated by ';', that label the decades 0 to decades of
// that axis "1 nA", "10 nA", ..., "100 mA", "1 A", ... and put unlabelled minor tics at lg 2 to
// lg 9 of each decade: "set ytics (\"1 nA\" 0, ..., \"100 mA\" 8);set ytics add (\"\" 0.3010 1, ...)".
// decades at most 14; axis 'x' gives the same for a current on the x axis ("set xtics ...").
inline std::string logCurrentTics(uint16_t decades = logCurrentReference, char axis = 'y') {
    static const char* const units[] = {"nA", "µA", "mA", "A", "kA"};
    static const char* const steps[] = {"1 ", "10 ", "100 "};
    const std::string tics = std::string("set ") + axis + "tics ";
    std::string major = tics + "(";
    std::string minor = tics + "add (";
    for (unsigned decade = 0; decade <= decades; ++decade) {
        major += std::string(decade > 0 ? ", " : "") + "\"" + steps[decade % 3] + units[decade / 3] + "\" " +
                 std::to_string(decade);
        if (decade == decades) {
            break;
        }
        for (int factor = 2; factor <= 9; ++factor) {
            char at[32];
            std::snprintf(at, sizeof at, "%.4f", decade + std::log10(factor));
            minor += std::string(decade + factor > 2 ? ", " : "") + "\"\" " + at + " 1";
        }
    }
    return major + ")" + ";" + minor + ")";
}
