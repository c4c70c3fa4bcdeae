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
    unsigned average = 1;          // sequences per point (per channel pair), averaged
    unsigned settleMs = 0;         // wait after output 1 is set, ms
};

// The Gummel plot's file stores y = lg(|I| / gummelCurrentUnit): the format holds 10-bit values
// on a linear reference, so the logarithm is taken before; one code is reference / 1023 decade.
constexpr double gummelCurrentUnit = 1e-9;  // A

// The Gummel plot's y reference in decades above 1 nA: 8 (100 mA), or more where the rail
// (V) through R_C drives more than 100 mA; at most 12.
uint16_t gummelDecades(const circuit::Resistors& resistors, double railVolts);

// The smallest current in A the board resolves through a resistor (Ohm) on a board of this rail
// (V) from an averaged reading across it whose standard error is standardErrorCodes (codes):
// half a code, or three standard errors where the noise is larger.
double resolvedCurrent(double resistorOhms, double railVolts, double standardErrorCodes);

// The standard error of the mean of count values (codes) from their sum and their sum of
// squares (the sample deviation over the root of count); 0 for fewer than two values.
double standardError(double sum, double sumOfSquares, double count);

// The name of a transfer characteristic's curve as the key shows it: the device current ("I_D",
// "I_C") or with base the base current ("I_B"), for pmos and pnp with the labels' sign ("-I_D",
// "-I_C", "-I_B").
std::string transferCurveName(const circuit::Circuit& circuit, bool base);

// The --gp commands that label a Gummel plot's y axis in currents: a major tic per decade from
// 0 to decades ("1 nA" at 0, "10 nA" at 1, ..., "100 mA" at 8) and minor ones at lg 2 ... lg 9
// of each decade, separated by ';'.
std::string gummelTicks(uint16_t decades);

// The transfer characteristic's writer settings and labels (one quadrant, magnitudes, the sign
// in the labels as circuitFamily writes them), the curves' parameter the supply output 0 holds
// against the source or emitter ("U_{DD}", "U_{CC}", p-devices "-U_{DD}", "-U_{CC}", in mV).
// pmos: one curve, |I_D| over |U_GS| in V (reference: the rail rounded up to whole volts) in mA
// or µA as circuitFamily scales it. npn and pnp: the Gummel plot, curve 0 |I_C| and curve 1
// |I_B| as lg(|I| / 1 nA) (unit "lg(I/nA)", reference gummelDecades) over |U_BE| in mV
// (reference 1000 mV). calibration: the one applied, or nullptr.
CapturedFamily circuitTransferFamily(const TransferCapture& capture, const BoardCalibration* calibration);

// How many points of each Gummel curve lie below what the circuit resolves (resolvedCurrent
// through R_C of the averaged channel 0 less channel 1, through R_B of the averaged base
// reading, each with the standard error of its readings) or at or below 0, and are not drawn;
// of points in all. A curve is drawn from its last point down to the first one not resolved:
// the points below that are left out too, as the noise of currents too small to read.
struct GummelLeftOut {
    size_t collector = 0;
    size_t base = 0;
    size_t points = 0;
    // lg(|I| / 1 nA) of the lowest and the highest point drawn (I_C or I_B); no points: both 0.
    double lowest = 0;
    double highest = 0;
};

// The line that says how many points of each curve the Gummel plot leaves out and why, e.g.
// "Gummel-Plot: nicht gezeichnet, da unter der Auflösung (ein halber Code über R_C, R_B:
// 24,4 µA, 0,111 µA, oder das Dreifache des Rauschens im Mittelwert) oder nicht positiv: I_C 14,
// I_B 12 von 53 Punkten; die Aufnahme enthält alle"; for pnp "-I_C", "-I_B". railVolts: the
// board's rail in V.
std::string gummelLeftOutLine(const GummelLeftOut& leftOut, const TransferCapture& capture, double railVolts);

// kurvix's --names of a Gummel plot: "I_C;I_B" ("-I_C;-I_B" for pnp); when drawn (the capture's
// result, or nullptr before it) holds no I_C point, the file's first curve is I_B, and only that
// is named.
std::string gummelCurveNames(const circuit::Circuit& circuit, const GummelLeftOut* drawn);

// kurvix's --gp of a Gummel plot: gummelTicks(decades), the y label "|I_C|, |I_B| [A]" ("-I_C,
// -I_B [A]" for pnp) and, once drawn gives the decades its points span, the y range over those
// whole decades.
std::string gummelCommands(const circuit::Circuit& circuit, uint16_t decades, const GummelLeftOut* drawn);

// Measures the transfer characteristic on board: output 0 held at capture.plan.output0, per point
// output 1 set to its code, capture.settleMs waited, then capture.average times one sequence of
// capture.plan.samples samples of channels 0 and 1 (npn, pnp: and one of channels 0 and 2) with
// output 0 standing still, each kept in record (when not nullptr). A point is the circuit's
// quantities (circuit::quantities) of its readings averaged (calibrated volts when calibration is
// given). The curves reach family at the end; of the Gummel plot's, only the points whose current
// is resolved. Prints the progress line. Returns the points left out (none for pmos).
// Throws as the board and runCheckedSequence do, and Stopped on a stop.
GummelLeftOut captureCircuitTransfer(Veltra& board, const TransferCapture& capture, CapturedFamily& family,
                                     CaptureRecord* record, const BoardCalibration* calibration);
