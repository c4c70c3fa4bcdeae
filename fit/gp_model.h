#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// The DC part of ngspice's Gummel-Poon bipolar transistor model that veltra-fit fits, and the
// card it writes. The fit sees the transistor in forward operation only: the reverse parameters
// (BR, NR, VAR, IKR, ISC, NC) keep ngspice's defaults.
//
// The fit works on variables of comparable size that act on the curves about linearly; each maps
// to one card parameter:
//   IS       ln(IS / 1 A), the transport saturation current
//   BF       ln(BF), the ideal forward current gain
//   NF       the forward emission coefficient
//   VAF      1 / VAF (1/V), the forward Early effect; 0: none (ngspice's default, VAF infinite)
//   IKF      1 / IKF (1/A), the high-injection roll-off of BF; 0: none (IKF infinite)
//   ISE      ln(ISE / 1 A), the base-emitter leakage saturation current
//   NE       the leakage's emission coefficient (fitted together with ISE only)
//   RB,RE,RC ln(R / 1 Ohm), the series resistances; a resistance not fitted is 0
enum GpParameter : size_t { GP_IS, GP_BF, GP_NF, GP_VAF, GP_IKF, GP_ISE, GP_NE, GP_RB, GP_RE, GP_RC, gpParameterCount };

using GpVector = std::array<double, gpParameterCount>;
using GpMask = std::array<bool, gpParameterCount>;

// How a fit variable stands for its card value.
enum class GpScale { Log, Linear, Reciprocal };

struct GpParameterInfo {
    const char* name;        // on the card and in results, e.g. "VAF"
    const char* unit;        // of the card value, ASCII: "A", "V", "Ohm", "" for a number
    double ngspiceDefault;   // the card value when not fitted (infinity for VAF and IKF: none)
    GpScale scale;           // of the fit variable
    double typicalVariable;  // size of the fit variable where finite differences start
    bool alwaysFitted;       // IS, BF and NF; the others only where the data determine them
    double start;            // card value where a parameter's trial begins
};

const GpParameterInfo& gpInfo(size_t parameter);

// Card value of one parameter from its fit variable, and the reverse. A reciprocal variable of
// 0 is infinity (none).
double gpCardValue(size_t parameter, double variable);
double gpVariable(size_t parameter, double cardValue);

// The variables with every parameter at ngspice's default (the reverse parameters are not in
// the vector) and IS, BF, NF at the given start.
GpVector gpDefaults();

// The .model line for ngspice: ".model NAME TYPE (IS=... BF=... ...)" with IS, BF, NF and each
// fitted parameter (the others are left to ngspice's defaults: an Early voltage or knee current
// of none is not named, a resistance not fitted is 0 and not named). type is "NPN" or "PNP".
std::string gpModelLine(const std::string& modelName, const std::string& type, const GpVector& variables,
                        const GpMask& fitted, int digits = 17);

// The card for users: comment lines ("* " and each note), then
// ".model VELTRA_Q NPN (IS=... BF=... ...)" (PNP for a pnp) with the fitted parameters at 6
// significant digits, and a line end after each line.
std::string gpModelCard(const std::string& type, const GpVector& variables, const GpMask& fitted,
                        const std::vector<std::string>& notes);

// The model name of the card the fit writes.
constexpr const char* gpModelName = "VELTRA_Q";
