#pragma once

#include <optional>

// The built-in junction devices of the virtual board, at 27 degrees C (the thermal voltage
// thermalVolts, as ngspice has it at its default temperature).
//
// Diode: Shockley's equation with a series resistance rs,
//   I = is * (exp((U - I * rs) / (n * thermalVolts)) - 1),
// for U the voltage across the diode and its series resistance.
//
// Bipolar transistor: Ebers-Moll in its transport form with the Early voltage (an NPN; a PNP is
// the same with every voltage and current turned round),
//   I_F = is * (exp(U_BE / thermalVolts) - 1),   I_R = is * (exp(U_BC / thermalVolts) - 1),
//   I_C = (I_F - I_R) * (1 - U_BC / earlyVolts) - I_R / betaR,
//   I_B = I_F / betaF + I_R / betaR,
// which is SPICE's Gummel-Poon model with only IS, BF, BR and VAF given.
constexpr double thermalVolts = 1.38064852e-23 * 300.15 / 1.6021766208e-19;  // V

struct DiodeParams {
    double is = 2.52e-9;  // A: saturation current
    double n = 1.752;     // emission coefficient
    double rs = 0.568;    // Ohm: series resistance
};

struct BjtParams {
    double is = 1e-14;       // A: transport saturation current
    double betaF = 200;      // forward current gain
    double betaR = 3;        // reverse current gain
    double earlyVolts = 80;  // V: forward Early voltage
};

// The current in A through the diode with its series resistance when supplyVolts (V, at least 0)
// drive it through rSeries (Ohm): the solution of
//   supplyVolts - rSeries * I = U and I = Shockley(U), found by bisection on I.
// Below 0 V the diode blocks: 0 A.
double diodeCurrent(const DiodeParams& params, double supplyVolts, double rSeries);

// Collector and base current in A of an NPN at these junction voltages (V).
struct BjtCurrents {
    double collector = 0;
    double base = 0;
};
BjtCurrents bjtCurrents(const BjtParams& params, double baseEmitterVolts, double baseCollectorVolts);

// The collector and base voltage in V of an NPN, emitter at 0 V, with the collector behind
// rCollector from collectorSupply and the base behind rBase from baseSupply (V, Ohm): the
// solution of
//   (collectorSupply - U_C) / rCollector = I_C(U_B, U_B - U_C),
//   (baseSupply - U_B) / rBase = I_B(U_B, U_B - U_C).
struct BjtNodes {
    double collector = 0;
    double base = 0;
};

// The nodes (V) for the supplies (V) and resistors (Ohm, above 0) by a damped Newton iteration on
// both junction voltages, each step limited as SPICE limits a junction's (pnjlim), from near (the
// solution of a neighbouring operating point, as the step before in a sweep) or, without it, from
// a start of its own. When the iteration does not settle to 1e-12 V within its steps it starts
// once more from its own start, and where that fails too the nodes come from
// npnNodesByBisection. From a neighbour's solution it settles in a few steps, well under a
// microsecond. Never throws.
BjtNodes npnNodes(const BjtParams& params, double collectorSupply, double baseSupply, double rCollector, double rBase,
                  const std::optional<BjtNodes>& near = std::nullopt);

// The Newton iteration of npnNodes alone, from start (or its own start): the nodes once a step
// moves neither junction voltage by more than 1e-12 V, nothing when it does not come to that
// within 100 steps or meets a singular or non-finite step. Never throws.
std::optional<BjtNodes> npnNodesByNewton(const BjtParams& params, double collectorSupply, double baseSupply,
                                         double rCollector, double rBase,
                                         const std::optional<BjtNodes>& start = std::nullopt);

// The nodes by bisection on U_B around a bisection on U_C, 80 halvings each over the supplies'
// span: slow (6400 evaluations of the model) but sure for every circuit with R > 0. Never throws.
BjtNodes npnNodesByBisection(const BjtParams& params, double collectorSupply, double baseSupply, double rCollector,
                             double rBase);
