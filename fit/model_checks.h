#pragma once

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
