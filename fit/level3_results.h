#pragma once

#include <string>
#include <vector>

#include "channel.h"
#include "level3_fit.h"
#include "model_curves.h"
#include "operating_point.h"

// What veltra-fit prints and writes of a LEVEL=3 fit and of an operating point.

// The printed result: each fitted parameter with its 95 % interval, each fixed one with
// "nicht bestimmt", the RMS residual beside what the noise alone gives (noiseAmps), the
// points, and the simulations ngspice ran with the time each took. For channel P (see
// channel.h) the card is VELTRA_P and VTO has SPICE's sign, negative.
std::string level3Report(const Level3Fit& fit, double noiseAmps, Channel channel = Channel::N);

// The result for programs, as the square-law fit's (fit_json.h), with "model": "LEVEL3", the
// fitted parameters in "parameters" and those fixed at ngspice's defaults in
// "fixed_parameters" ({"NAME": {"value": ..., "unit": ...}}), "simulations": {"count": N,
// "seconds_each": s}, and extraMembers (e.g. an operating point) before the end. For channel P,
// VTO with SPICE's sign and "device": "PMOS" after "model", as fitJson does.
std::string level3Json(const Level3Fit& fit, double noiseAmps, const std::vector<std::string>& warnings,
                       const std::string& extraMembers, Channel channel = Channel::N);

// The printed lines of an operating point, e.g. "I_D = 12.34 mA ± 0.05 mA"; a resistance of a
// conductance not above 0 as "r_ds = unbeschränkt (...)", never with a value.
std::string operatingPointReport(const OperatingPoint& point);
// Its member of the JSON result: "operating_point": {"U_GS": V, "U_DS": V, "extrapolated":
// bool, "I_D": {"value", "half_width", "unit": "A"}, "gm": {... "S"}, "gds": {... "S"},
// "r_ds": {... "Ohm"}, "R_DS_on": {... "Ohm", "U_GS": V}}; an unbounded value or half width is
// null, and a resistance without a value (its conductance not above 0) has a "note" saying so.
std::string operatingPointJson(const OperatingPoint& point);
// A JSON object with further members inserted before its closing brace.
std::string withMembers(const std::string& json, const std::string& members);

// The simulated curves in raw steps of the family's axes, as modelCurves does for the square
// law: currents per curve (A) at the x codes 0, 1, ... (x code * voltsPerXStep volts).
std::vector<RawPoint> simulatedCurves(const OutputFamily& family, const std::vector<std::vector<double>>& currents);
