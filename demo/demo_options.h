#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calibration.h"
#include "circuit.h"
#include "circuit_sweep.h"

// veltra-demo's command line. One table of options drives both the parser and the usage text.

// What the command line asks for. A wrong command line has error set: the reason in German,
// one line for standard error.
struct DemoCommand {
    enum class Action { Run, Help, Version, ListDevices };
    Action action = Action::Run;
    std::string routine;                     // "" stands for selbsttest
    std::string device;                      // --device; empty: VELTRA_DEVICE, then discovery
    std::string output;                      // --output; empty: the routine's own file name
    std::string model;                       // --modell for kennwerte's fit ("1" or "3"); empty: veltra-fit's own
    std::vector<std::string> kurvixOptions;  // the words after "--"
    bool live = false;                       // --live: each curve drawn once it is measured
    std::vector<ReferencePoint> references;  // kalibrieren --reference CODE=VOLT, in the order given
    int loopback = -1;                       // kalibrieren --loopback CH; -1: none
    std::map<std::string, double> measuredResistors;  // kalibrieren --resistor NAME=OHM, Ohm by name
    std::string calibration;                          // --calibration; empty: the adapter's stored one
    std::string circuit = "nmos";                     // --circuit: the measuring circuit on the board
    circuit::Resistors resistors;                     // --rdrain, --rbase in Ohm
    bool rBaseGiven = false;
    bool rDrainGiven = false;
    std::optional<Steps> steps;     // --steps FROM:TO:N; none: the circuit's default family
    unsigned average = 1;           // --average N: sequences per curve, averaged code by code
    unsigned settleMs = 0;          // --settle MS: wait after output 1 is set, before the sweep
    std::string id;                 // --id NAME: the device measured, for the capture record
    std::optional<double> celsius;  // --temperature °C: kennwerte on the diode, for veltra-fit's U_T
    std::string error;
};

// Options before and after the routine, "--name VALUE", "--name=VALUE", "-x VALUE" or "-xVALUE"; the
// words after "--" go to kurvix and are allowed only after a routine that plots. --help,
// --version and --list-devices stand alone (--list-devices may come with --device).
DemoCommand parseDemoCommand(const std::vector<std::string>& args);

// Whether the routine captures and plots a family (and so takes --output and kurvix options).
bool plotsCurves(const std::string& routine);

// A voltage as a user types it: a number with a decimal comma or point ("4,87", "4.87", "5"),
// optionally followed by "V", with spaces around; nothing for anything else, or a negative or
// non-finite value.
std::optional<double> parseVolts(const std::string& text);

// The text of --help, made from the table.
std::string demoUsage();
