#include "board.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double fullScaleVolts = 5.0;
constexpr double fullScaleCode = 1023.0;

double toVolts(uint16_t code) {
    return std::min<double>(code, fullScaleCode) * fullScaleVolts / fullScaleCode;
}

}  // namespace

Board::Board(const BoardSetup& boardSetup) : setup(boardSetup), mosfet(boardSetup.mosfet), random(boardSetup.seed) {}

uint16_t Board::withNoise(double code) {
    if (setup.noiseLsb > 0) {
        code += std::normal_distribution<double>(0, setup.noiseLsb)(random);
    }
    return static_cast<uint16_t>(std::clamp(std::lround(code), 0L, 1023L));
}

uint16_t Board::analogIn(uint8_t channel) {
    const double supply = toVolts(analogOut[0]);
    switch (channel) {
    case 0:
        return withNoise(supply * fullScaleCode / fullScaleVolts);
    case 1:
        return withNoise(mosfet.drainVoltage(supply, toVolts(analogOut[1])) * fullScaleCode / fullScaleVolts);
    default:
        return channel < setup.fixedAnalog.size() ? setup.fixedAnalog[channel] : 0;
    }
}
