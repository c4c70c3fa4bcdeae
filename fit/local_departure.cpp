/*
 * Estimates how far a measured device departs from a fitted model at one operating point, from the
 * residuals near it. localDeparture sorts the curves by gate voltage, has curveDeparture fit those
 * at or next to the wanted gate, and combines their estimates with difference and between.
 * curveDeparture solves a weighted least-squares fit with three unknowns through invert. An
 * estimate that cannot be had stays undetermined, and so does whatever is computed from it;
 * significant then counts it as no departure. Nothing is kept between calls.
 */
#include "local_departure.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The fit has three unknowns and divides by n - 3, so this must stay above 3; eight samples leave
// five degrees of freedom.
constexpr size_t fewestSamples = 8;
constexpr double sameGateVolts = 1e-6;

// The higher gate comes first here, while between takes the lower one first; swapped arguments
// turn the sign. Two curves at the same gate voltage give step 0 and thus an undetermined result
// instead of a division by zero. Example: 3 mA and 1 mA at gates 0.5 V apart give 4 mS.
DepartureEstimate difference(const DepartureEstimate& high, const DepartureEstimate& low, double step) {
    DepartureEstimate d;
    d.determined = high.determined && low.determined && step > 0;
    if (d.determined) {
        d.value = (high.value - low.value) / step;
        d.standardError = std::hypot(high.standardError, low.standardError) / step;
    }
    return d;
}

// t runs from 0 at low to 1 at high. The errors add as independent ones: 1 and 1 at t = 0.5 give
// hypot(0.5, 0.5), about 0.71.
DepartureEstimate between(const DepartureEstimate& low, const DepartureEstimate& high, double t) {
    DepartureEstimate d;
    d.determined = low.determined && high.determined;
    if (d.determined) {
        d.value = (1 - t) * low.value + t * high.value;
        d.standardError = std::hypot((1 - t) * low.standardError, t * high.standardError);
    }
    return d;
}

// The inverse of a symmetric 3 x 3 matrix by its cofactors; false where it is near singular.
bool invert(const std::array<std::array<double, 3>, 3>& m, std::array<std::array<double, 3>, 3>& inverse) {
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            // The cyclic indices carry the cofactor's sign, so no alternating factor is needed.
            const size_t i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            inverse[j][i] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1];
        }
    }
    const double det = m[0][0] * inverse[0][0] + m[0][1] * inverse[1][0] + m[0][2] * inverse[2][0];
    // Measured against the product of the diagonal, the test does not depend on the scale of the
    // columns. Written as a negation it also refuses NaN and a matrix of zeros.
    if (!(std::fabs(det) > 1e-12 * m[0][0] * m[1][1] * m[2][2])) {
        return false;
    }
    for (auto& row : inverse) {
        for (double& v : row) {
            v /= det;
        }
    }
    return true;
}

}  // namespace

LocalDeparture curveDeparture(const DepartureCurve& curve, double rDrain, double drainVolts) {
    // Weighted least squares of residual = x1 (a + b u + c u^2), x1 = -rDrain * slope, u the
    // distance from U0: the square term keeps a curved departure from bending a and b.
    std::array<std::array<double, 3>, 3> normal{};
    std::array<double, 3> right{};
    size_t n = 0;
    // Starting at drainVolts makes the point itself part of the spread: samples on one side only
    // pass when the farthest lies at least 0.125 V away.
    double lowest = drainVolts, highest = drainVolts;
    // Both passes over the samples select through this function, so chi covers exactly the samples
    // that were fitted. Dividing by the noise gives each row unit variance, which makes the
    // inverse of the normal matrix the covariance of beta.
    auto columns = [&](const DepartureSample& s, std::array<double, 3>& x) {
        const double u = s.modelDrainVolts - drainVolts;
        if (std::fabs(u) > departureWindowVolts || !(s.noiseVolts > 0)) {
            return false;
        }
        const double x1 = -rDrain * s.slope / s.noiseVolts;
        x = {x1, x1 * u, x1 * u * u};
        return true;
    };
    for (const DepartureSample& s : curve.samples) {
        std::array<double, 3> x;
        if (!columns(s, x)) {
            continue;
        }
        for (size_t i = 0; i < 3; ++i) {
            for (size_t j = 0; j < 3; ++j) {
                normal[i][j] += x[i] * x[j];
            }
            right[i] += x[i] * s.residualVolts / s.noiseVolts;
        }
        lowest = std::min(lowest, s.modelDrainVolts);
        highest = std::max(highest, s.modelDrainVolts);
        ++n;
    }
    LocalDeparture d;
    // The samples must spread over both sides of the point, or most of the window on one.
    if (n < fewestSamples || highest - lowest < 0.5 * departureWindowVolts) {
        return d;
    }
    std::array<std::array<double, 3>, 3> inverse;
    if (!invert(normal, inverse)) {
        return d;
    }
    std::array<double, 3> beta{};
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            beta[i] += inverse[i][j] * right[j];
        }
    }
    double chi = 0;
    for (const DepartureSample& s : curve.samples) {
        std::array<double, 3> x;
        if (!columns(s, x)) {
            continue;
        }
        const double e = s.residualVolts / s.noiseVolts - (x[0] * beta[0] + x[1] * beta[1] + x[2] * beta[2]);
        chi += e * e;
    }
    // With n = 11 and chi = 32 the scale is 4 and the standard errors double; with chi = 4 it
    // stays 1, so a lucky fit never shrinks them.
    const double scale = std::max(1.0, chi / double(n - 3));
    d.current = {beta[0], std::sqrt(inverse[0][0] * scale), true};
    d.gds = {beta[1], std::sqrt(inverse[1][1] * scale), true};
    return d;
}

LocalDeparture localDeparture(const std::vector<DepartureCurve>& curves, double rDrain, double gateVolts,
                              double drainVolts) {
    std::vector<const DepartureCurve*> sorted;
    for (const DepartureCurve& c : curves) {
        sorted.push_back(&c);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const DepartureCurve* a, const DepartureCurve* b) { return a->gateVolts < b->gateVolts; });
    LocalDeparture result;
    if (sorted.size() < 2 || gateVolts < sorted.front()->gateVolts - sameGateVolts ||
        gateVolts > sorted.back()->gateVolts + sameGateVolts) {
        return result;
    }
    auto at = [&](size_t i) { return curveDeparture(*sorted[i], rDrain, drainVolts); };
    auto gate = [&](size_t i) { return sorted[i]->gateVolts; };
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (std::fabs(gate(i) - gateVolts) <= sameGateVolts) {
            result = at(i);
            // From the neighbours on both sides, or from this curve and the one neighbour
            // that reaches the point (a higher gate's curve ends at a lower drain voltage).
            const LocalDeparture below = i > 0 ? at(i - 1) : LocalDeparture{};
            const LocalDeparture above = i + 1 < sorted.size() ? at(i + 1) : LocalDeparture{};
            // With gates at 2.0, 2.5 and 3.0 V, gm at 2.5 V is taken over 1.0 V if both neighbours
            // are determined, else over 0.5 V.
            if (below.current.determined && above.current.determined) {
                result.gm = difference(above.current, below.current, gate(i + 1) - gate(i - 1));
            } else if (above.current.determined) {
                result.gm = difference(above.current, result.current, gate(i + 1) - gate(i));
            } else if (below.current.determined) {
                result.gm = difference(result.current, below.current, gate(i) - gate(i - 1));
            }
            return result;
        }
    }
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        if (gate(i) < gateVolts && gateVolts < gate(i + 1)) {
            const LocalDeparture low = at(i), high = at(i + 1);
            const double t = (gateVolts - gate(i)) / (gate(i + 1) - gate(i));
            result.current = between(low.current, high.current, t);
            result.gds = between(low.gds, high.gds, t);
            result.gm = difference(high.current, low.current, gate(i + 1) - gate(i));
            return result;
        }
    }
    return result;
}

bool significant(const DepartureEstimate& estimate) {
    return estimate.determined && std::fabs(estimate.value) > departureSignificance * estimate.standardError;
}
