#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "board_errors.h"
#include "built_in_device.h"
#include "circuit.h"
#include "device.h"
#include "mosfet.h"

// What the board holds: ports, switch, analog outputs and the device of its measuring circuit
// (see circuit.h). Analog values are 10-bit codes over 0 to 5 V. Channel 0 reads analog output 0,
// channel 1 the drain, collector or anode, channel 2 the base in the npn and pnp circuits; the
// other channels read fixed values.
struct BoardSetup {
    uint8_t digitalIn0 = 0;
    uint8_t digitalIn1 = 0;
    uint8_t dipSwitch = 0;
    std::array<uint16_t, 8> fixedAnalog{};
    double noiseLsb = 0;  // standard deviation of the reading noise
    unsigned seed = 1;
    BoardErrors errors;
    std::vector<std::string> info = {"1.4.2", "14:32:07", "Veltra Rev. C"};
    circuit::Kind circuit = circuit::Kind::Nmos;
    MosfetParams mosfet;  // mosfet.rDrain is the output-0 resistor of every circuit: R_D, R_C or R
    DiodeParams diode;
    BjtParams bjt;
    double rBase = 22000;  // Ohm: R_B of the npn and pnp circuits

    // The circuit's resistors.
    circuit::Resistors resistors() const { return {mosfet.rDrain, rBase}; }
};

class Board {
public:
    // With the built-in model of setup.circuit's device (setup.mosfet, diode or bjt).
    explicit Board(const BoardSetup& setup);
    // With another device in setup.circuit instead; the built-in models' values are not used.
    Board(const BoardSetup& setup, std::unique_ptr<Device> device);

    void setDigitalOut(int port, uint8_t value) { digitalOut[port] = value; }
    uint8_t getDigitalOut(int port) const { return digitalOut[port]; }
    uint8_t digitalIn(int port) const { return port == 0 ? setup.digitalIn0 : setup.digitalIn1; }
    uint8_t dipSwitch() const { return setup.dipSwitch; }
    void setAnalogOut(int output, uint16_t value);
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
    circuit::Circuit wiring;
    std::unique_ptr<Device> device;
    std::mt19937 random;
    std::array<uint8_t, 2> digitalOut{};
    std::array<uint16_t, 2> analogOut{};
    bool selfTest = false;
};
