#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "level3_model.h"
#include "spice_session.h"

// The LEVEL=3 card simulated by ngspice's shared library in this process (see spice_session.h:
// one per process, ngspice's output kept off the terminal). A circuit is loaded once with the
// card; each evaluation alters the model's parameters and runs one analysis.
//
// Every call that simulates throws spice::SpiceError with ngspice's reason when ngspice cannot
// simulate the parameters (or cannot start).
class Level3Simulator {
public:
    Level3Simulator();

    // The board's circuit: the supply, swept over the codes 0 to codeCount - 1 (code *
    // voltsPerCode volts), through rDrain (Ohm) into the drain of one transistor per gate
    // voltage, sources and bulks at ground.
    void loadBoard(const std::vector<double>& gateVolts, double rDrain, double voltsPerCode, size_t codeCount);
    // The drain voltage (V) of each transistor at each supply code, for these parameters.
    std::vector<std::vector<double>> boardSweep(const Level3Vector& variables, const Level3Mask& fitted);
    // Moves the gates of the loaded board or output family to these voltages (one per transistor).
    void setGates(const std::vector<double>& gateVolts);

    // The output characteristics: U_DS driven by a source over the codes 0 to codeCount - 1
    // (code * voltsPerCode volts) at each gate voltage.
    void loadOutputFamily(const std::vector<double>& gateVolts, double voltsPerCode, size_t codeCount);
    // The drain current (A) of each transistor at each U_DS code.
    std::vector<std::vector<double>> outputSweep(const Level3Vector& variables, const Level3Mask& fitted);

    // One transistor with U_GS and U_DS driven by sources.
    void loadProbe();
    // Its drain current (A) at U_GS and U_DS (V), by an operating point.
    double probeCurrent(const Level3Vector& variables, const Level3Mask& fitted, double gateVolts, double drainVolts);

    // Analyses run so far, and the time they took (s), loading included.
    size_t simulations() const { return runs; }
    double seconds() const { return elapsed; }

private:
    void load(const std::vector<std::string>& lines);
    void alter(const Level3Vector& variables, const Level3Mask& fitted);
    void run(const std::string& analysis);
    std::vector<std::vector<double>> vectors(const std::string& prefix, const std::string& suffix, double sign);

    spice::Session session;
    std::vector<double> applied;  // the parameter values ngspice has, NaN where unknown
    size_t transistors = 0;
    size_t codes = 0;
    size_t runs = 0;
    double elapsed = 0;
};
