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

// kennlinie2 on pmos, npn and pnp: the transfer characteristic.
struct TransferCapture {
    circuit::Circuit circuit;
    circuit::Resistors resistors;  // Ohm
    TransferPlan plan;             // the points (planTransfer)
};

// The transfer characteristic's writer settings and labels (one quadrant, magnitudes, the sign
// in the labels as circuitFamily writes them). pmos: one curve, |I_D| over |U_GS| in V (reference:
// the rail rounded up to whole volts) in mA or µA as circuitFamily scales it. npn and pnp: the
// Gummel plot, curve 1 |I_C| in mA and curve 2 |I_B| in µA over |U_BE| in mV (reference 1000 mV),
// both currents on the one reference currentReference (in mA for I_C, in µA for I_B), so that
// the base current, some hundred times smaller, keeps its resolution; the y unit reads "mA, µA".
// calibration: the one applied, or nullptr. currentReference is used for npn and pnp only.
CapturedFamily circuitTransferFamily(const TransferCapture& capture, const BoardCalibration* calibration,
                                     uint16_t currentReference = 1023);

// Measures the transfer characteristic on board: output 0 held at capture.plan.output0, per point
// output 1 set to its code, then one sequence of capture.plan.samples samples of channels 0 and 1
// (npn, pnp: and one of channels 0 and 2) with output 0 standing still, each kept in record (when
// not nullptr). A point is the circuit's quantities (circuit::quantities) of its readings averaged
// (calibrated volts when calibration is given). The curves reach family at the end, the bipolar
// ones on the reference that holds the largest of both currents. Prints the progress line.
// Throws as the board and runCheckedSequence do, and Stopped on a stop.
void captureCircuitTransfer(Veltra& board, const TransferCapture& capture, CapturedFamily& family,
                            CaptureRecord* record, const BoardCalibration* calibration);
