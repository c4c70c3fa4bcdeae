#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_record.h"
#include "circuit.h"
#include "circuit_family.h"

struct BoardCalibration;
struct CaptureCalibration;
struct DemoCommand;

// What kennlinie1, kennlinie2 and kennwerte share before their first sequence: the capture
// record's setup and, on the circuit path, the family's plan.

// What the capture record says of a routine before its first sequence.
struct RecordPlan {
    std::string routine;  // "kennlinie1", "kennlinie2", "kennwerte"
    circuit::Circuit circuit;
    std::string stepped;         // the stepped quantity ("U_GS", "I_B")
    std::string unit;            // its unit ("V", "µA")
    std::vector<double> values;  // its magnitude per curve
    uint16_t start = 0;          // output 0's sweep
    int16_t delta = 1;
    uint16_t safeCode = 0;  // where both outputs go on every way out (setSafeState)
    uint16_t count = 1024;  // samples per sequence
};

// The setup of the record of a capture planned as plan, with command's options (--rdrain,
// --rbase, --id, --average, --settle), the calibration found for the board (its record and its
// stored resistors, see captureResistors), the board's device path (for the adapter when the
// calibration names none), the board's firmware line and the date of now.
CaptureRecord::Setup recordSetup(const RecordPlan& plan, const DemoCommand& command,
                                 const CaptureCalibration& calibration, const std::string& devicePath,
                                 const std::string& firmware);

// The gate codes of the demo's historic nmos output family: from 440 in steps of 20.
constexpr uint16_t historicFirstGate = 440;
constexpr uint16_t historicGateStep = 20;

// The magnitude of the gate voltage in V of each curve of the demo's historic nmos family:
// output 1 at first + step * k codes on a nominal 5 V board.
std::vector<double> gateVolts(uint16_t first, uint16_t step, size_t curves);

// Whether command asks for the demo's historic nmos output family (gate codes 440 to 600 by 20,
// one sequence each, R_D not given): then kennlinie1 and kennwerte write the file they always
// have; everything else takes the circuit path (circuitCapture).
bool historicOutputFamily(const circuit::Circuit& circuit, const DemoCommand& command);

// The capture of the circuit path on a board with this calibration (nullptr: nominal): the
// resistors (captureResistors), the sweep from --steps or the circuit's default (planSweep,
// which throws std::invalid_argument for a step out of reach), --average and --settle.
CircuitCapture circuitCapture(const circuit::Circuit& circuit, const DemoCommand& command,
                              const BoardCalibration* calibration);

// The record's plan of the circuit path for routine, from the sweep on a nominal board (the
// stepped quantity, each curve's value, output 0's sweep, the safe code: 1023 for pmos and pnp).
// Throws std::invalid_argument as planSweep does.
RecordPlan circuitRecordPlan(const std::string& routine, const circuit::Circuit& circuit, const DemoCommand& command);
