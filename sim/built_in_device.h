#pragma once

#include <optional>

#include "board_errors.h"
#include "circuit.h"
#include "device.h"
#include "junctions.h"
#include "mosfet.h"

// The built-in models of the virtual board, one per circuit: the square law (Mosfet) for both
// MOSFET kinds, Shockley with series resistance for the diode, Ebers-Moll with the Early voltage
// for NPN and PNP (see junctions.h). A PMOS or PNP at the rail is the NMOS or NPN at ground with
// every voltage taken from the rail down: the same parameters, the signs of SPICE's p-types.
// The resistors are the circuit's: mosfet.rDrain for R_D, R_C and the diode's R, rBase for R_B.
struct BuiltInModels {
    MosfetParams mosfet;
    DiodeParams diode;
    BjtParams bjt;
    double rBase = 22000;  // Ohm
};

class BuiltInDevice : public Device {
public:
    // errors give the volts of the output codes and the rail (errors.vref).
    BuiltInDevice(circuit::Kind kind, const BuiltInModels& models, const BoardErrors& errors = {});

    Volts volts(uint16_t output0Code, uint16_t output1Code) override;

private:
    Volts solve(double output0, double output1);

    circuit::Kind kind;
    BuiltInModels models;
    BoardErrors errors;
    // The latest point: channel 1 and 2 of one step are read at the same codes.
    struct Point {
        uint16_t output0;
        uint16_t output1;
        Volts volts;
    };
    std::optional<Point> latest;
    // The bipolar transistor's nodes at the latest point (an NPN's, or the PNP's seen from the
    // rail down): where the solver starts for the next one, the step before in a sweep.
    std::optional<BjtNodes> bjtNear;
};
