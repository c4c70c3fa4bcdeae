#include "board.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double fullScaleCode = 1023.0;

}  // namespace

Board::Board(const BoardSetup& boardSetup) : setup(boardSetup), mosfet(boardSetup.mosfet), random(boardSetup.seed) {}

uint16_t Board::withNoise(double code) {
    if (setup.noiseLsb > 0) {
        code += std::normal_distribution<double>(0, setup.noiseLsb)(random);
    }
    return static_cast<uint16_t>(std::clamp(std::lround(code), 0L, 1023L));
}

double Board::outputVolts(int output) const {
    const BoardErrors& errors = setup.errors;
    const double code = std::min<double>(analogOut[output], fullScaleCode);
    const double volts = (errors.dacGain[output] * code + errors.dacOffset[output]) * errors.vref / fullScaleCode;
    return std::clamp(volts, 0.0, errors.vref);
}

uint16_t Board::reading(uint8_t channel, double volts) {
    const BoardErrors& errors = setup.errors;
    return withNoise(errors.adcGain[channel] * volts * fullScaleCode / errors.vref + errors.adcOffset[channel]);
}

uint16_t Board::analogIn(uint8_t channel) {
    if (channel >= setup.fixedAnalog.size()) {
        return 0;
    }
    if (setup.errors.loopback[channel] >= 0) {
        return reading(channel, outputVolts(setup.errors.loopback[channel]));
    }
    const double supply = outputVolts(0);
    switch (channel) {
    case 0:
        return reading(channel, supply);
    case 1:
        return reading(channel, mosfet.drainVoltage(supply, outputVolts(1)));
    default:
        return setup.fixedAnalog[channel];
    }
}
