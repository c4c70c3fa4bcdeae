#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "spice_session.h"
#include "transistor.h"

// The board's transistor as a SPICE model simulated by ngspice, in the board's circuit
// (see Transistor): for each gate code one DC sweep of the supply over all 1024 codes (the
// supply a behavioural source that turns the swept code into the board's volts),
// kept for the rest of the run, so a gate code costs one sweep (a few ms) the first time it
// is set and nothing after.
class SpiceTransistor : public Transistor {
public:
    // Reads the first NMOS model of the SPICE file at path (or the one named modelName), loads
    // the circuit and tries it at the lowest and highest gate code. rDrain in ohms; with
    // verbose, ngspice's own output goes to standard error.
    // Throws std::runtime_error with a German message naming the file and the reason (the
    // file cannot be read or is larger than maxSpiceFileBytes, which is refused before it is
    // read; it holds no such model; the model's values cannot make a transistor, see
    // modelValueProblem; ngspice cannot simulate it). errors give the volts of the supply and
    // gate codes.
    SpiceTransistor(const std::string& path, const std::string& modelName, double rDrain, bool verbose,
                    const BoardErrors& errors = {});

    void gateSet(uint16_t gateCode) override;
    // Throws std::runtime_error naming the file, the gate code and ngspice's reason when the
    // sweep for a new gate code fails.
    double drainVolts(uint16_t supplyCode, uint16_t gateCode) override;

    const std::string& modelName() const { return name; }
    // What ngspice warned of when it took the model, one line each (empty: nothing).
    const std::vector<std::string>& warnings() const { return loadWarnings; }
    // What the card itself calls for a word on, German, one sentence each naming the file: a
    // model taken from inside a .subckt, with the subcircuit's elements it leaves out.
    const std::vector<std::string>& cardWarnings() const { return cardNotes; }

private:
    const std::vector<double>& sweep(uint16_t gateCode);

    std::string path;
    std::string name;
    BoardErrors errors;
    spice::Session session;
    std::vector<std::vector<double>> drains;  // per gate code, empty until swept
    std::vector<std::string> loadWarnings;
    std::vector<std::string> cardNotes;
};
