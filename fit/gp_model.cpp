/*
 * Converts the ten fit variables to card values and back, and writes them as a .model line or a
 * whole card. One constant table drives it: gpInfo is the range-checked way in, and both
 * conversions pick exp and ln, reciprocal or identity by its scale. The two card writers take fit
 * variables, not card values, and convert while printing.
 */
#include "gp_model.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

constexpr double infinite = std::numeric_limits<double>::infinity();

// In the order of GpParameter.
const GpParameterInfo infos[gpParameterCount] = {
    {"IS", "A", 1e-16, GpScale::Log, 30, true, 1e-14},
    {"BF", "", 100, GpScale::Log, 5, true, 100},
    {"NF", "", 1, GpScale::Linear, 1, true, 1},
    {"VAF", "V", infinite, GpScale::Reciprocal, 0.01, false, 100},
    {"IKF", "A", infinite, GpScale::Reciprocal, 10, false, 0.2},
    {"ISE", "A", 0, GpScale::Log, 30, false, 1e-14},
    {"NE", "", 1.5, GpScale::Linear, 1.5, false, 1.5},
    {"RB", "Ohm", 0, GpScale::Log, 1, false, 10},
    {"RE", "Ohm", 0, GpScale::Log, 1, false, 0.5},
    {"RC", "Ohm", 0, GpScale::Log, 1, false, 1},
};

std::string number(double value, int digits) {
    char text[40];
    // Seventeen significant digits, gpModelLine's default, carry a double through text without
    // loss; 40 characters hold that with sign and exponent.
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

}  // namespace

const GpParameterInfo& gpInfo(size_t parameter) {
    if (parameter >= gpParameterCount) {
        throw std::out_of_range("kein Parameter des Gummel-Poon-Modells");
    }
    return infos[parameter];
}

double gpCardValue(size_t parameter, double variable) {
    switch (gpInfo(parameter).scale) {
    case GpScale::Log:
        return std::exp(variable);
    case GpScale::Reciprocal:
        // A variable of 0.01 for VAF gives 100 V; 0 is tested first because it stands for no Early
        // effect or no knee.
        return variable == 0 ? infinite : 1 / variable;
    case GpScale::Linear:
        break;
    }
    return variable;
}

double gpVariable(size_t parameter, double cardValue) {
    switch (gpInfo(parameter).scale) {
    case GpScale::Log:
        // ISE and the resistances have the default 0, where ln has no finite value: they become
        // minus infinity, which exp in gpCardValue turns back into exactly 0.
        return cardValue > 0 ? std::log(cardValue) : -infinite;
    case GpScale::Reciprocal:
        return std::isinf(cardValue) ? 0 : 1 / cardValue;
    case GpScale::Linear:
        break;
    }
    return cardValue;
}

GpVector gpDefaults() {
    GpVector v{};
    for (size_t p = 0; p < gpParameterCount; ++p) {
        v[p] = gpVariable(p, gpInfo(p).ngspiceDefault);
    }
    return v;
}

std::string gpModelLine(const std::string& modelName, const std::string& type, const GpVector& variables,
                        const GpMask& fitted, int digits) {
    std::string line = ".model " + modelName + " " + type + " (";
    bool first = true;
    for (size_t p = 0; p < gpParameterCount; ++p) {
        if (!fitted[p] && !gpInfo(p).alwaysFitted) {
            continue;
        }
        const double value = gpCardValue(p, variables[p]);
        // A fitted VAF or IKF whose variable reaches exactly 0 is infinite and has no number to
        // print; left out, it takes ngspice's default, which is the same.
        if (!std::isfinite(value)) {
            continue;
        }
        line += (first ? "" : " ") + std::string(gpInfo(p).name) + "=" + number(value, digits);
        first = false;
    }
    return line + ")";
}

std::string gpModelCard(const std::string& type, const GpVector& variables, const GpMask& fitted,
                        const std::vector<std::string>& notes) {
    std::string card =
        "* Gummel-Poon (DC, Vorwärtsbetrieb) angepasst von veltra-fit; nicht genannte Parameter "
        "sind ngspices Vorgaben\n";
    for (const std::string& note : notes) {
        card += "* " + note + "\n";
    }
    return card + gpModelLine(gpModelName, type, variables, fitted, 6) + "\n";
}
