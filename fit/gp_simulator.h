#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "circuit.h"
#include "gp_model.h"
#include "spice_session.h"

// The Gummel-Poon card simulated by ngspice's shared library in this process (see
// spice_session.h: one session per process, ngspice's output kept off the terminal), in the
// capture's own circuit (circuit::netlistLines with the recorded resistors and rail) or alone
// between two sources for an operating point.
//
// Every call that simulates throws spice::SpiceError with ngspice's reason when ngspice cannot
// simulate the parameters (or cannot start).
class GpSimulator {
public:
    GpSimulator();

    // One capture's board: its circuit (npn or pnp), resistors (Ohm), rail (V) and what output 0
    // gives at a code c: output0Gain * c + output0Offset (V).
    struct Board {
        circuit::Circuit circuit;
        circuit::Resistors resistors;
        double railVolts = 5;
        double output0Gain = 5.0 / 1023;
        double output0Offset = 0;
    };
    // One sweep of a capture on boards()[board]: output 1 held at output1Volts (V), output 0
    // stepping through the codes start + j * delta for the samples j = 0 to count - 1.
    struct Sweep {
        size_t board = 0;
        double output1Volts = 0;
        int start = 0;
        int delta = 1;
        size_t count = 1;
    };
    // The boards the sweeps refer to; the first sweep of another board loads its circuit.
    void setBoards(std::vector<Board> boards);
    const std::vector<Board>& boards() const { return known; }
    // The collector and base node voltages (V against ground, as the board reads them) of each
    // sample.
    struct SweepVolts {
        std::vector<double> collector;
        std::vector<double> base;
    };
    std::vector<SweepVolts> sweeps(const std::vector<Sweep>& sweeps, const GpVector& variables, const GpMask& fitted);

    // The transistor alone, emitter at ground, base and collector driven by sources: its
    // collector and base current (A, SPICE's signs) at U_BE and U_CE (V, SPICE's signs: negative
    // for a conducting PNP).
    struct Currents {
        double collector = 0;
        double base = 0;
    };
    Currents probe(const GpVector& variables, const GpMask& fitted, double baseEmitterVolts,
                   double collectorEmitterVolts);

    // Analyses run so far.
    size_t simulations() const { return runs; }

private:
    static constexpr size_t probeCircuit = size_t(-1);
    static constexpr size_t noCircuit = size_t(-2);
    // Loads board (or the probe) unless it is loaded with these fitted parameters, then alters
    // the model to the variables.
    void prepare(size_t board, const GpVector& variables, const GpMask& fitted);
    void set(const std::string& source, double volts);
    double single(const std::string& vector) const;

    spice::Session session;
    std::vector<Board> known;
    std::string probeType = "NPN";
    size_t loaded = noCircuit;
    GpMask loadedMask{};
    GpVector applied{};  // what ngspice has of the fitted parameters
    size_t runs = 0;
};
