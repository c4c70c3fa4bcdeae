#pragma once

#include <string>

#include "board.h"
#include "firmware.h"

// Command line of veltra-sim.
struct SimOptions {
    std::string linkPath;
    std::string logPath;
    bool pace = false;
    unsigned delayMs = 0;
    long hangupAfter = -1;      // bytes sent before the line is hung up (-1: never)
    long unplugAfter = -1;      // bytes sent before the line drops like a pulled plug (-1: never)
    int adapterLatencyMs = -1;  // latency timer of the adapter model (-1: no model)
    unsigned trickleMs = 0;     // from reply trickleFrom on, one byte every trickleMs (0: never)
    unsigned trickleFrom = 1;
    BoardSetup board;
    FaultSetup faults;
    std::string spicePath;   // the device is this file's SPICE model (empty: the built-in one)
    std::string spiceModel;  // the model's name (empty: the file's first model of the circuit's device type)
    bool verbose = false;    // ngspice's own output to standard error
};

// What the command line asks for: a run, the help or the version alone, or nothing (Wrong).
enum class SimCall { Run, Help, Version, Wrong };

// Fills options from the arguments ("--name VALUE", "--name=VALUE", numbers with a decimal
// point or comma); Wrong with the reason in error, one line, for a bad command line.
SimCall parseSimOptions(int argc, char** argv, SimOptions& options, std::string& error);

// The --help text, made from the same table as the parser.
extern const std::string simUsage;
