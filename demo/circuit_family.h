#pragma once

#include <string>

#include "captured_family.h"
#include "circuit.h"
#include "circuit_sweep.h"

class CaptureRecord;
class Veltra;
struct BoardCalibration;

// kennlinie1 on any measuring circuit: the output family (I_D over U_DS at each |U_GS|, I_C
// over U_CE at each |I_B|, I over U for the diode). P-devices are drawn as magnitudes in the
// first quadrant, the sign in the axis labels ("-U_{DS}", "-I_D", "-U_{GS}").

struct CircuitCapture {
    circuit::Circuit circuit;
    circuit::Resistors resistors;  // Ohm
    SweepPlan plan;                // the curves and output 0's sweep (planSweep)
    unsigned average = 1;          // sequences per curve, averaged code by code
    unsigned settleMs = 0;         // wait after output 1 is set, ms
};

// The family's writer settings and labels: x the device voltage's magnitude in V (reference: the
// rail rounded up to whole volts), y the current's in mA (or µA below a 5 mA full scale, the rail
// through the output-0 resistor), the curves labelled with the stepped quantity (|U_GS| in mV,
// |I_B| in µA). calibration: the one applied, or nullptr.
CapturedFamily circuitFamily(const CircuitCapture& capture, const BoardCalibration* calibration);

// The board's rail in V: the calibrated reference, else the nominal 5 V.
double railVoltsOf(const BoardCalibration* calibration);

// Measures the family on board: per curve output 1 set to its code (for a base current, then
// the base read on channel 2 and output 1 set again for |I_B| through R_B from what it reads),
// capture.settleMs waited, then capture.average sequences of channels 0 and 1 (the bipolar
// transistors: and one of channels 0 and 2 each) over output 0's sweep, each kept in record
// (when not nullptr) once finished. The curve's points come from the readings averaged code by
// code, in the circuit's quantities (circuit::quantities; calibrated volts when calibration is
// given). A curve reaches family only once all its sequences are in. Prints the progress line.
// Throws as the board and runCheckedSequence do, and Stopped on a stop.
void captureCircuitFamily(Veltra& board, const CircuitCapture& capture, CapturedFamily& family, CaptureRecord* record,
                          const BoardCalibration* calibration);
