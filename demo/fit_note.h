#pragma once

#include <string>

// The fitted values written into the plot: veltra-fit's result file (FILE.json, see
// fit/fit_json.h) as the lines of kurvix --note, separated by ';' and formatted as veltra-fit
// prints them, with the threshold's subscript for gnuplot's enhanced text:
//   "U_{th} = 1.700 V ± 0.002 V;k = 60.00 mA/V² ± 0.48 mA/V²;λ = 0.0503 1/V ± 0.0008 1/V"
// A result whose model does not fit the measurement gets a fourth line that says so. A LEVEL=3
// result ("model": "LEVEL3") gives a line for each fitted parameter as veltra-fit prints it,
// "VTO = 1.91147 V ± 0.0075 V;KP = 0.083054 A/V² ± 0.0061 A/V²;...".
// Throws sys::SystemError (code 0) when json is no such result (not JSON, a value missing or no number).
std::string fitNote(const std::string& json);

// The same for the diode's result (veltra-fit --modell diode): IS with its interval as the factor
// it spans ("IS = 2.52 nA ×/÷ 1.113"), N and RS with their half widths, a parameter the
// measurement does not determine as "nicht bestimmt", and a fourth line when the model does not fit:
//   "IS = 2.52 nA ×/÷ 1.113;N = 1.752 ± 0.012;RS = 568 mΩ ± 41 mΩ"
// Throws sys::SystemError (code 0) when json is no such result.
std::string diodeFitNote(const std::string& json);

// The same for a card of many parameters (the bipolar transistor's Gummel-Poon card): a line for
// each parameter the measurement determines, as "NAME = VALUE UNIT ± HALF UNIT" (6 and 2
// significant digits), in the order of the file, then "nicht bestimmt: IKF, ISE, NE" naming the
// others, and a warning line when the model does not fit:
//   "IS = 1.0021e-14 A ± 1.2e-16 A;BF = 200.4 ± 1.1;...;nicht bestimmt: IKF, ISE, NE, RB, RE, RC"
// Throws sys::SystemError (code 0) when json is no such result.
std::string cardFitNote(const std::string& json);

// The result file veltra-fit writes for a measurement file: its name without a trailing ".zmf",
// then ".json".
std::string fitResultOf(const std::string& measurementFile);
