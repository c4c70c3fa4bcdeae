#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

// What keeps a real board from being exact. Analog output o with code c gives
//   (dacGain[o] * c + dacOffset[o]) * vref / 1023 V, clamped to 0 ... vref;
// channel ch reads a voltage V as
//   round(adcGain[ch] * V * 1023 / vref + adcOffset[ch] + noise), clamped to 0 ... 1023.
// loopback[ch] >= 0 wires channel ch to that analog output instead of its usual source.
// The defaults make every reading exactly that of an ideal 5 V board.
struct BoardErrors {
    double vref = 5.0;  // V: the board's supply and reference
    std::array<double, 2> dacGain{1.0, 1.0};
    std::array<double, 2> dacOffset{0.0, 0.0};  // LSB
    std::array<double, 8> adcGain{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    std::array<double, 8> adcOffset{};  // LSB
    std::array<int, 8> loopback{-1, -1, -1, -1, -1, -1, -1, -1};
};

// The voltage in V that analog output 0 or 1 gives at a code (codes above 1023 count as 1023).
inline double outputVolts(const BoardErrors& errors, int output, uint16_t code) {
    const double c = std::min<double>(code, 1023.0);
    const double volts = (errors.dacGain[output] * c + errors.dacOffset[output]) * errors.vref / 1023.0;
    return std::clamp(volts, 0.0, errors.vref);
}
