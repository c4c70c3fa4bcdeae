/*
 * Models the analog side of the board. Writes store one code per output; a measured read turns
 * stored codes into a voltage, applies the channel's gain and offset, adds noise and rounds to a
 * 10-bit code.
 */
#include "board.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double fullScaleCode = 1023.0;

uint16_t inRange(uint16_t code) {
    return std::min<uint16_t>(code, 1023);
}

}  // namespace

Board::Board(const BoardSetup& boardSetup)
    : Board(boardSetup, std::make_unique<SquareLawTransistor>(boardSetup.mosfet, boardSetup.errors)) {}

Board::Board(const BoardSetup& boardSetup, std::unique_ptr<Transistor> boardTransistor)
    : setup(boardSetup), transistor(std::move(boardTransistor)), random(boardSetup.seed) {}

void Board::setAnalogOut(int output, uint16_t value) {
    analogOut[output] = value;
    if (output == 1) {
        // Only the gate gets the limited code; analogOut keeps the value as written, which
        // getAnalogOut returns.
        transistor->gateSet(inRange(value));
    }
}

uint16_t Board::withNoise(double code) {
    if (setup.noiseLsb > 0) {
        code += std::normal_distribution<double>(0, setup.noiseLsb)(random);
    }
    // Rounding comes before the clamp, so 1023.6 becomes 1024 and then 1023; a negative code ends
    // at 0 instead of wrapping.
    return static_cast<uint16_t>(std::clamp(std::lround(code), 0L, 1023L));
}

double Board::outputVolts(int output) const {
    return ::outputVolts(setup.errors, output, analogOut[output]);
}

uint16_t Board::reading(uint8_t channel, double volts) {
    const BoardErrors& errors = setup.errors;
    return withNoise(errors.adcGain[channel] * volts * fullScaleCode / errors.vref + errors.adcOffset[channel]);
}

uint16_t Board::analogIn(uint8_t channel) {
    if (channel >= setup.fixedAnalog.size()) {
        return 0;
    }
    // Tested before the switch, so a loopback also replaces the fixed channels.
    if (setup.errors.loopback[channel] >= 0) {
        return reading(channel, outputVolts(setup.errors.loopback[channel]));
    }
    switch (channel) {
    case 0:
        return reading(channel, outputVolts(0));
    case 1:
        return reading(channel, transistor->drainVolts(inRange(analogOut[0]), inRange(analogOut[1])));
    default:
        return setup.fixedAnalog[channel];
    }
}
