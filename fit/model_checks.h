#pragma once

#include <cstddef>
#include <vector>

// What counts as structure that noise does not make, for either model's fit. Chosen so that a
// capture the model describes passes each check in well over 99 % of seeds.
constexpr double residualLimit = 1.10;  // RMS residual over what the noise alone gives
constexpr double runsLimit = -4.5;      // runs score of the residuals' signs
constexpr double splitLimit = 6;        // standard errors between the fits of two halves

// Wald-Wolfowitz runs of the residuals' signs along each sweep (one list per sweep, in sweep
// order), all sweeps together, as a normal score: below 0 means fewer sign changes than noise
// gives. Exact zeros (a noise-free reading) carry no sign and are passed over. 0 without runs.
double signRunsScore(const std::vector<std::vector<double>>& residualsPerSweep);

// The same score against what the measurement gives without a misfit, where neighbouring
// residuals are not independent: the converters round each reading to a whole code, and where
// the random noise is small against that step, readings next to each other along a sweep share
// their rounding error and its sign. simulated holds residuals (in the same layout as observed)
// of readings simulated from the fitted model with the measurement's noise and rounding. The
// score is the observed runs less the simulated ones' mean, over their standard deviation, but
// at least over what independent signs would give (a few simulations judge their spread only
// roughly, and at no random noise they all agree). 0 without runs.
double signRunsScoreAgainst(const std::vector<std::vector<double>>& observed,
                            const std::vector<std::vector<std::vector<double>>>& simulated);
