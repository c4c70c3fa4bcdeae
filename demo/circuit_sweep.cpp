#include "circuit_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "program_options.h"

namespace {

constexpr double fullScaleCode = 1023;

// The nmos family the demo has always measured: gate codes 440 + 20 k, k = 0 ... 8.
constexpr uint16_t firstGateCode = 440;
constexpr uint16_t gateCodeStep = 20;
constexpr unsigned defaultCurves = 9;
constexpr double defaultFirstMicroamps = 10;
constexpr double defaultLastMicroamps = 90;

// A number as the help writes them, with a decimal comma: "4,3".
std::string germanNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    std::string written = text;
    std::replace(written.begin(), written.end(), '.', ',');
    return written;
}

uint16_t nearestCode(double volts, double railVolts) {
    return static_cast<uint16_t>(std::clamp(std::lround(volts / railVolts * fullScaleCode), 0L, 1023L));
}

bool bipolar(const circuit::Circuit& circuit) {
    return circuit.kind == circuit::Kind::Npn || circuit.kind == circuit::Kind::Pnp;
}

}  // namespace

std::optional<Steps> parseSteps(const std::string& text, std::string& reason) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    reason = "erwartet VON:BIS:N, z. B. 2,15:2,93:9";
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos) {
        return std::nullopt;
    }
    const std::optional<double> from = cli::parseNumber(text.substr(0, first));
    const std::optional<double> to = cli::parseNumber(text.substr(first + 1, second - first - 1));
    const std::string countText = text.substr(second + 1);
    if (!from || !to || countText.empty() || countText.size() > 3 ||
        countText.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned count = static_cast<unsigned>(std::stoul(countText));
    if (*from < 0 || *to < 0) {
        reason = "VON und BIS sind Beträge und nicht negativ (pmos und pnp: ohne Vorzeichen)";
        return std::nullopt;
    }
    if (count < 1 || count > largestStepCount) {
        reason = "N muss zwischen 1 und " + std::to_string(largestStepCount) + " liegen";
        return std::nullopt;
    }
    if (count == 1 && *to != *from) {
        reason = "mit N = 1 muss BIS gleich VON sein";
        return std::nullopt;
    }
    reason.clear();
    return Steps{*from, *to, count};
}

uint16_t baseDriveCode(const circuit::Circuit& circuit, double baseMicroamps, double rBase, double baseVolts,
                       double railVolts) {
    const double drop = baseMicroamps * 1e-6 * rBase;
    return nearestCode(circuit.kind == circuit::Kind::Pnp ? baseVolts - drop : baseVolts + drop, railVolts);
}

SweepPlan planSweep(const circuit::Circuit& circuit, const circuit::Resistors& resistors,
                    const std::optional<Steps>& steps, double railVolts) {
    SweepPlan plan;
    if (circuit.sweepsDown) {
        plan.start = 1023;
        plan.delta = -1;
    }
    if (circuit.kind == circuit::Kind::Diode) {
        if (steps) {
            throw std::invalid_argument("--steps gibt es für die Diode nicht: sie hat eine Kennlinie");
        }
        plan.curves.push_back({0, 0});
        return plan;
    }
    const bool pChannel = circuit.sweepsDown;
    const Steps wanted = steps ? *steps : Steps{defaultFirstMicroamps, defaultLastMicroamps, defaultCurves};
    if (!bipolar(circuit)) {
        plan.unit = "V";
        if (!steps) {
            for (unsigned k = 0; k < defaultCurves; ++k) {
                const auto code = static_cast<uint16_t>(firstGateCode + gateCodeStep * k);
                plan.curves.push_back(
                    {code * railVolts / fullScaleCode, static_cast<uint16_t>(pChannel ? 1023 - code : code)});
            }
            return plan;
        }
        if (std::max(steps->from, steps->to) > railVolts) {
            throw std::invalid_argument("--steps: |U_GS| bis " + germanNumber(std::max(steps->from, steps->to)) +
                                        " V ist nicht erreichbar; Ausgang 1 reicht für |U_GS| von 0 bis " +
                                        germanNumber(railVolts) + " V");
        }
    } else {
        plan.unit = "µA";
        // The base needs about assumedBaseEmitterVolts; output 1 gives the rest through R_B.
        const double reachable = std::max(0.0, (railVolts - assumedBaseEmitterVolts) / resistors.rBase * 1e6);
        if (std::max(wanted.from, wanted.to) > reachable) {
            throw std::invalid_argument(std::string(steps ? "--steps" : "die vorgegebenen Stufen (--steps 10:90:9)") +
                                        ": |I_B| bis " + germanNumber(std::max(wanted.from, wanted.to)) +
                                        " µA ist nicht erreichbar; durch R_B = " + germanNumber(resistors.rBase) +
                                        " Ω reicht Ausgang 1 für |I_B| von 0 bis " +
                                        germanNumber(std::floor(reachable * 10) / 10) +
                                        " µA (ein kleineres --rbase reicht weiter)");
        }
    }
    for (unsigned k = 0; k < wanted.count; ++k) {
        const double value =
            wanted.count == 1 ? wanted.from : wanted.from + (wanted.to - wanted.from) * k / (wanted.count - 1);
        uint16_t code = 0;
        if (bipolar(circuit)) {
            const double base = pChannel ? railVolts - assumedBaseEmitterVolts : assumedBaseEmitterVolts;
            code = baseDriveCode(circuit, value, resistors.rBase, base, railVolts);
        } else {
            code = nearestCode(pChannel ? railVolts - value : value, railVolts);
        }
        plan.curves.push_back({value, code});
    }
    return plan;
}

std::vector<uint16_t> gummelCodes() {
    // Below about 0,35 V a silicon base draws nothing the board resolves: two points show it.
    std::vector<uint16_t> codes = {0, 41};
    // From there the step grows with the drive above the junction's knee (about code 100), so
    // that each step raises the base current by about the same factor: a code's 4,9 mV is a
    // factor near the knee and a small part of the drop across R_B far above it.
    for (long code = 72; code < 1023; code += std::max(3L, std::lround(static_cast<double>(code - 100) * 0.12))) {
        codes.push_back(static_cast<uint16_t>(code));
    }
    codes.push_back(1023);
    return codes;
}

TransferPlan planTransfer(const circuit::Circuit& circuit, double railVolts) {
    TransferPlan plan;
    const bool pChannel = circuit.sweepsDown;
    plan.output0 = pChannel ? 0 : 1023;
    if (circuit.kind == circuit::Kind::Pmos) {
        plan.stepped = "U_GS";
        for (uint16_t gate = 300; gate <= 700; gate += 10) {
            plan.output1.push_back(static_cast<uint16_t>(1023 - gate));
            plan.values.push_back(gate * railVolts / fullScaleCode);
        }
        return plan;
    }
    if (!bipolar(circuit)) {
        throw std::invalid_argument("keine Übertragungskennlinie für --circuit " + circuit.name);
    }
    plan.stepped = "U_1";
    for (const uint16_t code : gummelCodes()) {
        plan.output1.push_back(static_cast<uint16_t>(pChannel ? 1023 - code : code));
        plan.values.push_back(code * railVolts / fullScaleCode);
    }
    return plan;
}
