/*
 * Scores how the signs of residuals cluster, by counting runs of equal signs. Both scores take the
 * observed count from the same counting pass; one compares it with the theory of independent
 * signs, the other with simulated fits. A variance of 0 gives the score 0 instead of a division by
 * zero.
 */
#include "model_checks.h"

#include <algorithm>
#include <cmath>

namespace {

struct Runs {
    double runs = 0;
    double mean = 0;      // what independent signs give
    double variance = 0;  // likewise
};

Runs runsOf(const std::vector<std::vector<double>>& residualsPerSweep) {
    double runs = 0, mean = 0, variance = 0;
    for (const std::vector<double>& sweep : residualsPerSweep) {
        double plus = 0, minus = 0;
        int last = 0;
        for (double r : sweep) {
            const int sign = r > 0 ? 1 : r < 0 ? -1 : 0;
            if (sign == 0) {
                continue;
            }
            (sign > 0 ? plus : minus) += 1;
            // last starts at 0, so the first signed residual of each sweep opens a run.
            runs += sign != last ? 1 : 0;
            last = sign;
        }
        const double count = plus + minus;
        // For the signs ++-+ the mean is 2*3*1/4 + 1 = 2.5 and the variance 6*(6-4)/(16*3) = 0.25;
        // the 3 runs seen score (3-2.5)/0.5 = 1.
        if (plus > 0 && minus > 0 && count > 1) {
            mean += 2 * plus * minus / count + 1;
            variance += 2 * plus * minus * (2 * plus * minus - count) / (count * count * (count - 1));
        } else if (count > 0) {
            // A sweep of one sign has exactly one run, so it adds nothing to the score.
            mean += 1;
        }
    }
    return {runs, mean, variance};
}

}  // namespace

double signRunsScore(const std::vector<std::vector<double>>& residualsPerSweep) {
    const Runs r = runsOf(residualsPerSweep);
    return r.variance > 0 ? (r.runs - r.mean) / std::sqrt(r.variance) : 0;
}

double signRunsScoreAgainst(const std::vector<std::vector<double>>& observed,
                            const std::vector<std::vector<std::vector<double>>>& simulated) {
    const Runs seen = runsOf(observed);
    if (simulated.empty()) {
        return seen.variance > 0 ? (seen.runs - seen.mean) / std::sqrt(seen.variance) : 0;
    }
    double sum = 0, squares = 0;
    for (const std::vector<std::vector<double>>& one : simulated) {
        const double runs = runsOf(one).runs;
        sum += runs;
        squares += runs * runs;
    }
    const double count = double(simulated.size());
    const double mean = sum / count;
    // Rounding can push the difference of squares slightly below 0, hence the floor.
    const double spread = count > 1 ? std::max(0.0, (squares - sum * sum / count) / (count - 1)) : 0;
    const double variance = std::max(spread, seen.variance);
    return variance > 0 ? (seen.runs - mean) / std::sqrt(variance) : 0;
}
