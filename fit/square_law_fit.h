#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "family.h"
#include "readings.h"
#include "square_law.h"

// What tells whether the square-law model describes the measurement.
struct ModelCheck {
    double residualToNoise = 0;  // RMS of the normalised residuals over the noise the data show alone
    double runsZ = 0;            // runs of same-sign residuals along the sweeps, as a normal score (< 0: too few runs)
    // Largest disagreement of a parameter between the fits of two halves of the points (triode
    // against saturation, low gates against high ones), in units of its standard error.
    double splitScore = 0;
    std::string splitWhat;             // which halves and which parameter, when splitScore is set
    SquareLawParams systematicSpread;  // per parameter, the largest difference between halves
};

// Result of fitting the square-law model to a capture.
struct SquareLawFit {
    bool converged = false;
    std::string failure;           // why, when not converged
    SquareLawParams params;        // the solution
    SquareLawParams halfWidths95;  // half widths of the 95 % intervals, widened when the model does not fit
    double rmsAmps = 0;            // RMS residual, as the current of one sample (A)
    double noiseAmps = 0;          // what the reading noise alone gives there (A), from the data alone
    double noiseVolts = 0;         // standard deviation of one reading (V), rounding included, from the data alone
    bool adequate = true;          // the model describes the measurement within its noise
    ModelCheck check;
    std::vector<std::string> warnings;  // German, each a sentence without line end
    size_t points = 0;                  // samples the fit used
    size_t iterations = 0;
    // For values derived from the parameters: their covariance (threshold, k, lambda), the
    // statistical part as in the intervals (widened by the misfit when there is one), and the
    // largest shifts that the rounding of the curve parameter can cause (each signed, as a
    // whole), which the intervals add as bounds.
    std::array<std::array<double, 3>, 3> covariance{};
    std::vector<std::array<double, 3>> roundingShifts;
    double t95 = 0;  // the 97.5 % quantile of the fit's t distribution
};

// Standard deviation of one reading (V) from the data alone: its random noise and the rounding
// to a whole code, which adds 1/12 of a code squared. Of raw readings the random noise is the
// supply readings' about their sweep (a straight line through each sweep's supply readings, as
// the sweep sets the supply in equal steps), by the maximum likelihood of rounded Gaussian
// readings, so that it holds down to no noise at all, where the readings of a sweep share their
// rounding. Otherwise the second differences along each sweep, which a smooth curve does not
// affect, of both readings (of censored samples the drain only), robust against the few large
// ones at the edge of saturation, and at least the rounding's.
double readingNoise(const Readings& readings);

// Fits threshold, k and lambda to the readings through the load line
//   supply - drain = rDrain * Id(gate, drain),
// each sample's residual weighted by the variance that the noise of both readings gives it
// there (effective variance), so that noise on the drain reading does not bias the result.
// Samples where a reading may have met the converter's limits, and of a plain family those
// whose current is not clearly above the noise (where a stored 0 censors the negative side),
// are left out by the model's prediction, never by the noisy reading itself.
// The fit starts from several thresholds and checks its minimum against each; lambda stays
// above -1 / (the highest drain voltage), where the current would vanish inside the measured
// range. Not converged, with the reason in failure (German), when the readings show no current
// ("der Transistor leitet im gemessenen Bereich nicht: ... bis U_GS = 2,93 V", also for a
// threshold above every gate or a k whose interval reaches 0), when the minimum is not one
// the fit can vouch for (the failure says that the fit failed, not the model), or when the
// points do not determine the three values.
SquareLawFit fitSquareLaw(const Readings& readings);

// The same for a plain family of output characteristics.
SquareLawFit fitSquareLaw(const OutputFamily& family);
