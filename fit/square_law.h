#pragma once

#include <array>

// The square-law model of an n-channel MOSFET with channel-length modulation:
//   triode     (Vds <  Vov): Id = k * (Vov * Vds - Vds^2 / 2) * (1 + lambda * Vds)
//   saturation (Vds >= Vov): Id = k / 2 * Vov^2 * (1 + lambda * Vds)
// with Vov = Vgs - threshold; below the threshold, or at Vds <= 0, no current flows.
struct SquareLawParams {
    double threshold = 0;  // V
    double k = 0;          // A/V^2
    double lambda = 0;     // 1/V
};

double squareLawCurrent(const SquareLawParams& params, double gateVolts, double drainVolts);

// d Id / d Vds at one point (A/V): the conductance the drain sees.
double squareLawSlope(const SquareLawParams& params, double gateVolts, double drainVolts);

// d Id / d (threshold, k, lambda) at one point.
std::array<double, 3> squareLawGradient(const SquareLawParams& params, double gateVolts, double drainVolts);
