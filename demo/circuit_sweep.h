#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "circuit.h"

// The family kennlinie1 measures on a circuit: which curves (the stepped quantity) and how each
// curve's sweep of output 0 runs. Pure: no I/O, no state.

// --steps FROM:TO:N as the user gives it: N values from FROM to TO, evenly spaced.
struct Steps {
    double from = 0;
    double to = 0;
    unsigned count = 0;
};

// The most curves a family holds (the measurement file's curve numbers).
constexpr unsigned largestStepCount = 64;

// FROM:TO:N with decimal points or commas ("2,15:2,93:9", "10:90:9"): FROM and TO not negative,
// N from 1 to largestStepCount, and TO equal to FROM when N is 1. Nothing, with reason set (German),
// for anything else.
std::optional<Steps> parseSteps(const std::string& text, std::string& reason);

// The base-emitter voltage in V a silicon transistor's base is taken to need before it is set
// (the base is then read and output 1 set again from what it reads).
constexpr double assumedBaseEmitterVolts = 0.7;

// One curve of a family: the value of the stepped quantity and output 1's code.
struct PlannedCurve {
    double value = 0;      // |U_GS| in V (MOSFETs), |I_B| in µA (bipolar); 0 for the diode
    uint16_t output1 = 0;  // the code output 1 is set to first (the diode: not set)
};

// The family of a circuit: its curves and the stepped quantity's names.
struct SweepPlan {
    std::vector<PlannedCurve> curves;
    std::string unit;  // "V", "µA", "" for the diode
    // The sweep of output 0: from start by delta, count samples (from the rail down for pmos and pnp).
    uint16_t start = 0;
    int16_t delta = 1;
    uint16_t count = 1024;
};

// The family kennlinie1 measures on circuit with these resistors on a board of this rail (V):
// steps, or without them the circuit's default (nmos: the gate codes 440 to 600 in steps of 20,
// which the demo has always taken; pmos: the same |U_GS|; npn and pnp: |I_B| 10 to 90 µA in 9
// steps; the diode: one curve). Output 1's code for a MOSFET gate of |U_GS| is the nearest one
// (pmos: counted down from the rail); for a base current it is the one nearest
// assumedBaseEmitterVolts + |I_B| * R_B above ground (npn) or below the rail (pnp).
// Throws std::invalid_argument, with a German message that gives the reachable range, when a
// step is out of reach of output 1 (above the rail, or a base current that needs more than the
// rail through R_B), and for steps on the diode, which has one curve.
SweepPlan planSweep(const circuit::Circuit& circuit, const circuit::Resistors& resistors,
                    const std::optional<Steps>& steps, double railVolts);

// Output 1's code that drives |I_B| (µA) through R_B (Ohm) into a base that reads baseVolts, on
// a board of this rail (V): for npn above the base, for pnp below it; clamped to 0 ... 1023.
uint16_t baseDriveCode(const circuit::Circuit& circuit, double baseMicroamps, double rBase, double baseVolts,
                       double railVolts);

// The transfer characteristic kennlinie2 measures on pmos, npn and pnp: output 0 held at one
// code while output 1 steps, each point the average of a short sequence of output 0 at that code
// (delta 0). pmos: I_D over U_GS; npn and pnp: I_C and I_B over U_BE (the Gummel plot).
struct TransferPlan {
    std::vector<uint16_t> output1;  // output 1's code per point, in the order they are measured
    std::vector<double> values;     // per point the stepped quantity's magnitude in V: |U_GS| (pmos) or
                                    // output 1's voltage from the emitter's side (npn, pnp), nominal
    std::string stepped;            // its name: "U_GS" (pmos), "U_1" (output 1; npn, pnp)
    uint16_t output0 = 0;           // output 0's code during every point
    uint16_t samples = 64;          // samples per point (and sequence)
};

// Output 1's codes of the Gummel plot, counted from the emitter's side, ascending: from 0 over
// its whole range to 1023 (the rail), spaced so that with R_B = 22 kΩ and a silicon transistor
// the base current rises by a near constant factor from point to point (about 0,15 decade) from
// where the board resolves it up to the rail: finely near the base's knee, coarsely above.
std::vector<uint16_t> gummelCodes();

// The points of the transfer characteristic on circuit (pmos, npn or pnp) on a board of this rail
// (V). pmos: output 0 at 0 (the drain through R_D to ground), |U_GS| the gate codes 300 to 700 in
// steps of 10 counted down from the rail, as kennlinie2 steps the nmos gate. npn: output 0 at the
// rail, output 1 at gummelCodes(); pnp the same counted down from the rail with output 0 at 0.
// Throws std::invalid_argument for nmos and the diode, which have no such plan.
TransferPlan planTransfer(const circuit::Circuit& circuit, double railVolts);
