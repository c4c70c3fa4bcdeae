#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "mosfet.h"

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

// What the board holds: ports, switch, analog outputs and the transistor on its inputs.
// Analog values are 10-bit codes over 0 to 5 V. Channel 0 reads the supply (analog
// output 0), channel 1 the drain behind the drain resistor, with analog output 1 on the
// gate; channels 2 to 7 read fixed values.
struct BoardSetup {
    uint8_t digitalIn0 = 0;
    uint8_t digitalIn1 = 0;
    uint8_t dipSwitch = 0;
    std::array<uint16_t, 8> fixedAnalog{};
    double noiseLsb = 0;  // standard deviation of the reading noise
    unsigned seed = 1;
    BoardErrors errors;
    std::vector<std::string> info = {"1.4.2", "14:32:07", "Veltra Rev. C"};
    MosfetParams mosfet;
};

class Board {
public:
    explicit Board(const BoardSetup& setup);

    void setDigitalOut(int port, uint8_t value) { digitalOut[port] = value; }
    uint8_t getDigitalOut(int port) const { return digitalOut[port]; }
    uint8_t digitalIn(int port) const { return port == 0 ? setup.digitalIn0 : setup.digitalIn1; }
    uint8_t dipSwitch() const { return setup.dipSwitch; }
    void setAnalogOut(int output, uint16_t value) { analogOut[output] = value; }
    uint16_t getAnalogOut(int output) const { return analogOut[output]; }
    uint16_t analogIn(uint8_t channel);
    void activateSelfTest() { selfTest = true; }
    bool inSelfTest() const { return selfTest; }
    const std::vector<std::string>& info() const { return setup.info; }

private:
    uint16_t withNoise(double code);
    // The voltage analog output o gives, in V.
    double outputVolts(int output) const;
    // What channel ch reads for a voltage in V, noise and rounding included.
    uint16_t reading(uint8_t channel, double volts);

    BoardSetup setup;
    Mosfet mosfet;
    std::mt19937 random;
    std::array<uint8_t, 2> digitalOut{};
    std::array<uint16_t, 2> analogOut{};
    bool selfTest = false;
};
