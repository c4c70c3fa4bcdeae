#pragma once

#include "channel.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// The parameters of ngspice's LEVEL=3 MOSFET model that veltra-fit fits, and the card it writes.
//
// The card is meant for an instance without L and W ("M1 d g s s VELTRA_N"), so ngspice's
// default geometry applies: L = W = 100 um, which makes KP the k of the square law. Bulk and
// source are one node, so the body effect acts only through the bulk charge (GAMMA).
//
// The fit works on variables of comparable size that act on the curves about linearly near
// the device's values; each maps to one card parameter:
//   VTO   the threshold (V)
//   KP    ln(KP / 1 A/V^2)
//   THETA the mobility degradation (1/V)
//   VMAX  1 / vdsc = UO / (L * VMAX), the velocity-saturation strength at low fields (1/V);
//         0 or less: no velocity saturation (VMAX = 0, ngspice's default)
//   RS,RD the series resistances (Ohm)
//   ETA   the static-feedback shift of the threshold per volt of U_DS (V/V), which ngspice
//         computes as ETA * 8.15e-22 / (Cox * L^3)
//   KAPPA sqrt(KAPPA * alpha) / L, the channel shortening in saturation per sqrt(V), with
//         alpha of the substrate doping NSUB that the card then names (1e15 cm^-3); without
//         KAPPA the card has no NSUB, and ngspice models no channel-length modulation
//   GAMMA the body-effect coefficient (V^0.5), with PHI = 0.6 V named on the card: with bulk at
//         source it leaves the threshold at VTO and lowers the saturation voltage by the bulk
//         charge, by 1 + GAMMA / (4 sqrt(PHI))
enum Level3Parameter : size_t { VTO, KP, THETA, VMAX, RS, RD, ETA, KAPPA, GAMMA, level3ParameterCount };

using Level3Vector = std::array<double, level3ParameterCount>;
using Level3Mask = std::array<bool, level3ParameterCount>;

struct Level3ParameterInfo {
    const char* name;        // on the card and in results, e.g. "VMAX"
    const char* unit;        // of the card value, ASCII, e.g. "m/s", "A/V^2"
    double ngspiceDefault;   // the card value when the parameter is not fitted
    double typicalVariable;  // size of the fit variable where finite differences start
    bool alwaysFitted;       // VTO, KP and THETA; the others only where the data determine them
};

const Level3ParameterInfo& level3Info(size_t parameter);

// The geometry and process values the card assumes, each ngspice's default.
constexpr double level3LengthMeters = 100e-6;
constexpr double level3SurfaceMobility = 600e-4;                         // UO in m^2/(V s)
constexpr double level3OxideCapacitance = 3.9 * 8.854214871e-12 / 1e-7;  // F/m^2 of TOX = 100 nm
constexpr double level3SubstrateDoping = 1e15;                           // cm^-3, named on the card with KAPPA

// Card value of one parameter from its fit variable, and the reverse (for start values).
// cardValue(VMAX, x <= 0) is 0 (none).
double level3CardValue(size_t parameter, double variable);
double level3Variable(size_t parameter, double cardValue);

// Why the variables lie outside what the card can mean, or "" where they do not: KAPPA may
// shorten the channel at most by its length at the highest drain voltage (V) of the sweep.
// Beyond that ngspice clamps the shortening (punch-through), the curves no longer depend on
// KAPPA, and its sweeps can take minutes to converge.
std::string level3OutsideRange(const Level3Vector& variables, const Level3Mask& fitted, double highestDrainVolts);

// What ngspice is given for the fit variables: every parameter, those not fitted at their
// defaults, by its lower-case name, one "altermod" each ({"vto", 1.9}). Series resistances below
// 0.1 mOhm are given as 0.1 mOhm (a resistance of 0 would cut the device off the node ngspice
// made for it); KAPPA always with the card's NSUB, and 0 where it is not fitted.
struct SpiceParameter {
    std::string name;
    double value;
};
std::vector<SpiceParameter> level3Alteration(const Level3Vector& variables, const Level3Mask& fitted);

// The .model line ngspice simulates while fitting, with every parameter present so that each
// can be altered: ".model VELTRA_N NMOS (LEVEL=3 ...)".
std::string level3SimulationCard(const Level3Vector& variables, const Level3Mask& fitted);

// The card for users: comment lines (each starting with "* "), then one .model line
// ".model VELTRA_N NMOS (LEVEL=3 VTO=... KP=... THETA=... [VMAX=...] ...)" with the fitted
// parameters only (the others are ngspice's defaults), and a line end after each line.
// notes are further comment lines (warnings), written first. The variables are an n-channel
// device's; for channel P (see channel.h) the card is ".model VELTRA_P PMOS (LEVEL=3 VTO=-...
// ...)": the same parameters with VTO's sign turned, which is the mirrored device in SPICE.
std::string level3ModelCard(const Level3Vector& variables, const Level3Mask& fitted,
                            const std::vector<std::string>& notes, Channel channel = Channel::N);

// A number as ngspice reads it back to the same double.
std::string spiceNumber(double value);
