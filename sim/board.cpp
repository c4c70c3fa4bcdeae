#include "board.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double fullScaleVolts = 5.0;
constexpr double fullScaleCode = 1023.0;

uint16_t inRange(uint16_t code) {
    return std::min<uint16_t>(code, 1023);
}

}  // namespace

Board::Board(const BoardSetup& boardSetup)
    : Board(boardSetup, std::make_unique<SquareLawTransistor>(boardSetup.mosfet)) {}

Board::Board(const BoardSetup& boardSetup, std::unique_ptr<Transistor> boardTransistor)
    : setup(boardSetup), transistor(std::move(boardTransistor)), random(boardSetup.seed) {}

void Board::setAnalogOut(int output, uint16_t value) {
    analogOut[output] = value;
    if (output == 1) {
        transistor->gateSet(inRange(value));
    }
}

uint16_t Board::withNoise(double code) {
    if (setup.noiseLsb > 0) {
        code += std::normal_distribution<double>(0, setup.noiseLsb)(random);
    }
    return static_cast<uint16_t>(std::clamp(std::lround(code), 0L, 1023L));
}

uint16_t Board::analogIn(uint8_t channel) {
    switch (channel) {
    case 0:
        return withNoise(codeToVolts(inRange(analogOut[0])) * fullScaleCode / fullScaleVolts);
    case 1:
        return withNoise(transistor->drainVolts(inRange(analogOut[0]), inRange(analogOut[1])) * fullScaleCode /
                         fullScaleVolts);
    default:
        return channel < setup.fixedAnalog.size() ? setup.fixedAnalog[channel] : 0;
    }
}
