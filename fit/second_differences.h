#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// The standard deviation of one reading in codes from second differences of readings along a
// sweep (r[j-2] - 2 r[j-1] + r[j], which a smooth curve leaves near 0): a robust RMS, the
// differences beyond five times their scaled median magnitude (at least one code) left out as
// the curve's own bends, and at least the converter's rounding, 1/sqrt(12) codes, which is also
// the answer for fewer than ten differences. A second difference of independent readings has
// six times one reading's variance. Pure; throws nothing but std::bad_alloc.
inline double noiseOfSecondDifferences(const std::vector<double>& differences) {
    const double rounding = 1 / std::sqrt(12.0);
    if (differences.size() < 10) {
        return rounding;
    }
    std::vector<double> sizes(differences.size());
    std::transform(differences.begin(), differences.end(), sizes.begin(), [](double v) { return std::fabs(v); });
    std::nth_element(sizes.begin(), sizes.begin() + long(sizes.size() / 2), sizes.end());
    const double spread = std::max(1.4826 * sizes[sizes.size() / 2], 1.0);
    double squares = 0;
    double count = 0;
    for (double v : differences) {
        if (std::fabs(v) <= 5 * spread) {
            squares += v * v;
            count += 1;
        }
    }
    return std::max(std::sqrt(squares / count / 6), rounding);
}
