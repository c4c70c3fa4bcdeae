#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_errors.h"
#include "circuit.h"
#include "device.h"
#include "spice_session.h"

// The board's device as a SPICE model simulated by ngspice, in the circuit's netlist
// (circuit::netlistLines): for each code of output 1 one DC sweep of output 0 over all 1024
// codes (output 0 a behavioural source that turns the swept code into the board's volts),
// kept for the rest of the run, so an output-1 code costs one sweep (a few ms) the first time
// it is set and nothing after. The diode's circuit does not use output 1: one sweep serves all.
class SpiceDevice : public Device {
public:
    // Reads the first model of the circuit's device type (NMOS, PMOS, NPN, PNP or D) of the
    // SPICE file at path (or the one named modelName), loads the circuit with the resistors
    // (ohms) and the rail at errors.vref, and tries it at the lowest and highest output-1 code.
    // With verbose, ngspice's own output goes to standard error.
    // Throws std::runtime_error with a German message naming the file and the reason (the
    // file cannot be read or is larger than maxSpiceFileBytes, which is refused before it is
    // read; it holds no such model, or the named one is of a type the circuit does not take,
    // naming both; the model's values make no device, see modelValueProblem; ngspice cannot
    // simulate it). errors give the volts of the output codes.
    SpiceDevice(const std::string& path, const std::string& modelName, const circuit::Circuit& circuit,
                const circuit::Resistors& resistors, bool verbose, const BoardErrors& errors = {});

    // Throws std::runtime_error naming the file, the output-1 code and ngspice's reason when
    // the sweep for a new code fails.
    void output1Set(uint16_t output1Code) override;
    // Throws as output1Set.
    Volts volts(uint16_t output0Code, uint16_t output1Code) override;

    const std::string& modelName() const { return name; }
    // What ngspice warned of when it took the model, one line each (empty: nothing).
    const std::vector<std::string>& warnings() const { return loadWarnings; }
    // What the card itself calls for a word on, German, one sentence each naming the file: a
    // model taken from inside a .subckt, with the subcircuit's elements it leaves out.
    const std::vector<std::string>& cardWarnings() const { return cardNotes; }

private:
    struct Sweep {
        std::vector<double> measured;  // V, per output-0 code; empty until swept
        std::vector<double> base;      // V, likewise, for the bipolar transistors
    };
    const Sweep& sweep(uint16_t output1Code);

    std::string path;
    std::string name;
    circuit::Circuit circuit;
    BoardErrors errors;
    spice::Session session;
    std::vector<Sweep> sweeps;  // per output-1 code
    std::vector<std::string> loadWarnings;
    std::vector<std::string> cardNotes;
};
