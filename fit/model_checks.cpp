/*
 * Counts the runs of each sweep separately, then adds up runs, expected runs and variances before
 * forming one score, so no run spans two sweeps.
 */
#include "model_checks.h"

#include <cmath>

double signRunsScore(const std::vector<std::vector<double>>& residualsPerSweep) {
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
            runs += sign != last ? 1 : 0;
            last = sign;
        }
        const double count = plus + minus;
        // The signs ++--+ give 3 runs, mean 3.4 and variance 0.84; a sweep with one sign adds one
        // run and mean 1, which cancel.
        if (plus > 0 && minus > 0 && count > 1) {
            mean += 2 * plus * minus / count + 1;
            variance += 2 * plus * minus * (2 * plus * minus - count) / (count * count * (count - 1));
        } else if (count > 0) {
            mean += 1;
        }
    }
    return variance > 0 ? (runs - mean) / std::sqrt(variance) : 0;
}
