/*
 * Converts between the variables a solver moves and the numbers ngspice reads, and writes those
 * numbers out as model cards. One constant table, indexed by parameter, gives every output its
 * names. The values to simulate all pass through simulatedValue, so the alteration list and the
 * simulation card agree for the same variables and mask. The user's card takes level3CardValue
 * directly and lists fitted parameters only. No state is kept between calls, so their order does
 * not matter.
 */
#include "level3_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double siliconPermittivity = 11.7 * 8.854214871e-12;  // F/m, as ngspice has it
constexpr double elementaryCharge = 1.6021918e-19;              // C, as ngspice has it
constexpr double smallestResistance = 1e-4;                     // Ohm

// ngspice's depletion coefficient of the substrate doping: 2 eps_Si / (q NSUB), in m^2/V.
double depletionAlpha() {
    // The factor 1e6 turns the doping from cm^-3 into m^-3. With 1e15 cm^-3 the result is about
    // 1.293e-12 m^2/V.
    return 2 * siliconPermittivity / (elementaryCharge * level3SubstrateDoping * 1e6);
}

// ngspice scales ETA by this to the threshold shift per volt.
double feedbackScale() {
    return 8.15e-22 / (level3OxideCapacitance * level3LengthMeters * level3LengthMeters * level3LengthMeters);
}

// Rows are found by enum value, so their order must follow Level3Parameter; a swapped row would
// put a value under another parameter's name.
const Level3ParameterInfo infos[level3ParameterCount] = {
    {"VTO", "V", 0.0, 1.0, true},     {"KP", "A/V^2", 2.0718e-5, 1.0, true}, {"THETA", "1/V", 0.0, 0.1, true},
    {"VMAX", "m/s", 0.0, 0.1, false}, {"RS", "Ohm", 0.0, 1.0, false},        {"RD", "Ohm", 0.0, 1.0, false},
    {"ETA", "", 0.0, 0.01, false},    {"KAPPA", "", 0.2, 0.01, false},       {"GAMMA", "V^0.5", 0.0, 0.1, false},
};

}  // namespace

const Level3ParameterInfo& level3Info(size_t parameter) {
    return infos[parameter];
}

std::string spiceNumber(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The logarithm keeps KP positive for any finite variable. For VMAX, 0.1 per volt gives 0.06 /
// (1e-4 * 0.1) = 6000 m/s; as the variable shrinks towards 0, VMAX grows without limit, so the
// effect fades out smoothly before the switch to 0, which means none.
double level3CardValue(size_t parameter, double variable) {
    switch (parameter) {
    case KP:
        return std::exp(variable);
    case VMAX:
        return variable > 0 ? level3SurfaceMobility / (level3LengthMeters * variable) : 0.0;
    case ETA:
        return variable / feedbackScale();
    case KAPPA:
        return variable * variable * level3LengthMeters * level3LengthMeters / depletionAlpha();
    default:
        return variable;
    }
}

// KP must be above 0 for the logarithm. KAPPA comes back as the non-negative root, since squaring
// in level3CardValue loses the sign: ngspice's 0.2 gives about 0.0051.
double level3Variable(size_t parameter, double cardValue) {
    switch (parameter) {
    case KP:
        return std::log(cardValue);
    case VMAX:
        return cardValue > 0 ? level3SurfaceMobility / (level3LengthMeters * cardValue) : 0.0;
    case ETA:
        return cardValue * feedbackScale();
    case KAPPA:
        return std::sqrt(std::fmax(cardValue, 0.0) * depletionAlpha()) / level3LengthMeters;
    default:
        return cardValue;
    }
}

std::string level3OutsideRange(const Level3Vector& variables, const Level3Mask& fitted, double highestDrainVolts) {
    // The sign of the variable has no effect on the card, hence fabs. At 25 V a variable of 0.25
    // gives 1.25 and is refused, while 0.1 gives 0.5 and passes.
    if (fitted[KAPPA] && std::fabs(variables[KAPPA]) * std::sqrt(std::max(highestDrainVolts, 0.0)) > 1) {
        char text[160];
        std::snprintf(text, sizeof text, "KAPPA = %.3g verkürzte den Kanal um mehr als seine Länge",
                      level3CardValue(KAPPA, variables[KAPPA]));
        return text;
    }
    return "";
}

namespace {

// What ngspice simulates for one parameter.
double simulatedValue(size_t parameter, const Level3Vector& variables, const Level3Mask& fitted) {
    if (!fitted[parameter]) {
        // Without KAPPA the card has no NSUB; with NSUB, KAPPA = 0 is the same.
        return parameter == KAPPA                     ? 0.0
               : (parameter == RS || parameter == RD) ? smallestResistance
                                                      : infos[parameter].ngspiceDefault;
    }
    const double value = level3CardValue(parameter, variables[parameter]);
    if (parameter == RS || parameter == RD) {
        return std::fmax(value, smallestResistance);
    }
    if (parameter == ETA) {
        // A threshold that falls by more than 0.1 V per volt of U_DS is no transistor: beyond it
        // the device turns regenerative and ngspice finds no operating point.
        return std::clamp(value, 0.0, 0.1 / feedbackScale());
    }
    return value;
}

std::string lowered(const char* name) {
    std::string text = name;
    for (char& c : text) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return text;
}

}  // namespace

std::vector<SpiceParameter> level3Alteration(const Level3Vector& variables, const Level3Mask& fitted) {
    std::vector<SpiceParameter> parameters;
    for (size_t p = 0; p < level3ParameterCount; ++p) {
        parameters.push_back({lowered(infos[p].name), simulatedValue(p, variables, fitted)});
    }
    return parameters;
}

// The values given here are only a starting point: naming unfitted parameters too lets
// level3Alteration change them later without a new card.
std::string level3SimulationCard(const Level3Vector& variables, const Level3Mask& fitted) {
    std::string card = ".model VELTRA_N NMOS (LEVEL=3";
    for (size_t p = 0; p < level3ParameterCount; ++p) {
        card += std::string(" ") + infos[p].name + "=" + spiceNumber(simulatedValue(p, variables, fitted));
    }
    return card + " NSUB=" + spiceNumber(level3SubstrateDoping) + " PHI=0.6)";
}

std::string level3ModelCard(const Level3Vector& variables, const Level3Mask& fitted,
                            const std::vector<std::string>& notes, Channel channel) {
    std::string text;
    for (const std::string& note : notes) {
        text += "* " + note + "\n";
    }
    text += "* Fuer eine Instanz ohne L und W, Bulk am Source: M1 d g s s " + std::string(modelName(channel)) +
            "\n"
            "* (ngspice setzt dann L = W = 100 um; mit diesen Werten angepasst)\n";
    std::string fixed;
    for (size_t p = 0; p < level3ParameterCount; ++p) {
        if (!fitted[p]) {
            fixed += std::string(fixed.empty() ? "" : ", ") + infos[p].name;
        }
    }
    if (!fixed.empty()) {
        text += "* Von der Messung nicht bestimmt, auf ngspices Vorgaben: " + fixed + "\n";
    }
    std::string card = std::string(".model ") + modelName(channel) + " " + modelType(channel) + " (LEVEL=3";
    for (size_t p = 0; p < level3ParameterCount; ++p) {
        if (fitted[p]) {
            // Only the threshold changes sign with the channel; a fitted 1.9 V is written as -1.9
            // for a P device.
            const double sign = p == VTO ? channelSign(channel) : 1.0;
            card += std::string(" ") + infos[p].name + "=" + spiceNumber(sign * level3CardValue(p, variables[p]));
        }
    }
    if (fitted[KAPPA]) {
        // Given NSUB but no GAMMA, ngspice would derive a body effect from the doping, which the
        // fit did not include; the explicit 0 prevents that.
        card += " NSUB=" + spiceNumber(level3SubstrateDoping) + (fitted[GAMMA] ? "" : " GAMMA=0");
    }
    if (fitted[GAMMA]) {
        card += " PHI=0.6";
    }
    return text + card + ")\n";
}
