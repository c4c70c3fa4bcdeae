/*
 * Simulates the analog side of the board: it stores the output codes and turns them into a
 * channel's reading on request. analogIn picks the channel's source, reading applies that
 * channel's gain and offset, and withNoise adds noise, rounds and clamps to 10 bits.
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
    : Board(boardSetup, std::make_unique<BuiltInDevice>(boardSetup.circuit,
                                                        BuiltInModels{boardSetup.mosfet, boardSetup.diode,
                                                                      boardSetup.bjt, boardSetup.rBase},
                                                        boardSetup.errors)) {}

Board::Board(const BoardSetup& boardSetup, std::unique_ptr<Device> boardDevice)
    : setup(boardSetup),
      wiring(circuit::circuitOf(boardSetup.circuit)),
      device(std::move(boardDevice)),
      random(boardSetup.seed) {}

void Board::setAnalogOut(int output, uint16_t value) {
    analogOut[output] = value;
    // analogOut keeps the value as given; the device is handed 1023 at most.
    if (output == 1) {
        device->output1Set(inRange(value));
    }
}

uint16_t Board::withNoise(double code) {
    // Zero is skipped because normal_distribution needs a deviation above 0.
    if (setup.noiseLsb > 0) {
        code += std::normal_distribution<double>(0, setup.noiseLsb)(random);
    }
    return static_cast<uint16_t>(std::clamp(std::lround(code), 0L, 1023L));
}

double Board::outputVolts(int output) const {
    return ::outputVolts(setup.errors, output, analogOut[output]);
}

uint16_t Board::reading(uint8_t channel, double volts) {
    const BoardErrors& errors = setup.errors;
    // With the default errors 2.5 V gives 2.5 * 1023 / 5 = 511.5, which without noise rounds to
    // 512.
    return withNoise(errors.adcGain[channel] * volts * fullScaleCode / errors.vref + errors.adcOffset[channel]);
}

uint16_t Board::analogIn(uint8_t channel) {
    if (channel >= setup.fixedAnalog.size()) {
        return 0;
    }
    // Tested first, so a looped-back channel 0 also follows its wiring.
    if (setup.errors.loopback[channel] >= 0) {
        return reading(channel, outputVolts(setup.errors.loopback[channel]));
    }
    if (channel == 0) {
        return reading(channel, outputVolts(0));
    }
    if (!circuit::readsNode(wiring, channel)) {
        return setup.fixedAnalog[channel];
    }
    const Device::Volts volts = device->volts(inRange(analogOut[0]), inRange(analogOut[1]));
    return reading(channel, channel == 1 ? volts.measured : volts.base);
}
