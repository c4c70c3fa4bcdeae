/*
 * Derives the small-signal values at a bias point from a fitted model, each with an interval. The
 * model is a current function plus its variables, so every derivative is numerical: over the
 * voltages for the values themselves, over the variables for their uncertainty. Statistical error
 * and systematic bounds are gathered separately and added at the end. A fit is first wrapped as
 * such a model, and the measured ranges decide whether the point counts as extrapolated.
 */
#include "operating_point.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr double voltageStep = 1e-3;

// I_D, gm, gds at the point and the slope at U_DS -> 0 at the highest gate.
using Values = std::array<double, 4>;

Values valuesAt(const FittedModel& model, const std::vector<double>& v, double gate, double drain, double onGate) {
    const auto& i = model.current;
    const double h = voltageStep;
    const double current = i(v, gate, drain);
    const double gm = (i(v, gate + h, drain) - i(v, gate - h, drain)) / (2 * h);
    const double gds = (i(v, gate, drain + h) - i(v, gate, drain - h)) / (2 * h);
    const double on0 = i(v, onGate, 0), on1 = i(v, onGate, h), on2 = i(v, onGate, 2 * h);
    // One-sided difference of second order, so the model is not evaluated at a negative drain
    // voltage. For a + b*x + c*x*x the terms in a and c cancel and exactly b remains.
    const double onSlope = (4 * on1 - on2 - 3 * on0) / (2 * h);
    return {current, gm, gds, onSlope};
}

// The reciprocal of a conductance with its interval: unbounded where the interval reaches 0,
// and without a value where the conductance is not above 0 (a resistance below 0 is none).
IntervalValue reciprocal(const IntervalValue& x) {
    // Written as a negation so that NaN takes this branch too.
    if (!(x.value > 0)) {
        return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    }
    if (!(x.value > x.halfWidth)) {
        return {1 / x.value, std::numeric_limits<double>::infinity()};
    }
    // First-order propagation: 2 with half width 0.1 becomes 0.5 with 0.025.
    return {1 / x.value, x.halfWidth / (x.value * x.value)};
}

std::string volts(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f V", v);
    return text;
}

std::string extrapolationWarning(double gateVolts, double drainVolts) {
    return "Der Arbeitspunkt U_GS = " + volts(gateVolts) + ", U_DS = " + volts(drainVolts) +
           " liegt außerhalb des gemessenen Bereichs; seine Werte sind extrapoliert.";
}

}  // namespace

bool insideMeasurement(const std::vector<MeasuredCurveRange>& curves, double gateVolts, double drainVolts) {
    if (curves.empty() || drainVolts < 0) {
        return false;
    }
    // The search below looks at neighbouring gates, so it needs them ascending; the caller's order
    // is left alone.
    std::vector<MeasuredCurveRange> sorted = curves;
    std::sort(sorted.begin(), sorted.end(),
              [](const MeasuredCurveRange& a, const MeasuredCurveRange& b) { return a.gateVolts < b.gateVolts; });
    if (gateVolts < sorted.front().gateVolts || gateVolts > sorted.back().gateVolts) {
        return false;
    }
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i].gateVolts == gateVolts) {
            return drainVolts <= sorted[i].highestDrainVolts;
        }
        if (i + 1 < sorted.size() && sorted[i].gateVolts < gateVolts && gateVolts < sorted[i + 1].gateVolts) {
            // Between two curves both must reach the drain voltage. With curves at 2 V up to 5 V
            // and at 3 V up to 4 V, a point at 2.5 V and 4.5 V is outside.
            return drainVolts <= std::min(sorted[i].highestDrainVolts, sorted[i + 1].highestDrainVolts);
        }
    }
    // A NaN gate voltage fails every comparison above and ends here.
    return false;
}

OperatingPoint operatingPoint(const FittedModel& model, const std::vector<MeasuredCurveRange>& curves, double gateVolts,
                              double drainVolts) {
    OperatingPoint point;
    point.gateVolts = gateVolts;
    point.drainVolts = drainVolts;
    // Starting from a measured gate instead of 0 finds the highest one even if all are negative.
    point.onGateVolts = curves.empty() ? gateVolts : curves.front().gateVolts;
    for (const MeasuredCurveRange& c : curves) {
        point.onGateVolts = std::max(point.onGateVolts, c.gateVolts);
    }
    const Values centre = valuesAt(model, model.variables, gateVolts, drainVolts, point.onGateVolts);
    const size_t k = model.variables.size();
    std::vector<Values> slopes(k);
    for (size_t j = 0; j < k; ++j) {
        std::vector<double> up = model.variables, down = model.variables;
        up[j] += model.steps[j];
        down[j] -= model.steps[j];
        const Values a = valuesAt(model, up, gateVolts, drainVolts, point.onGateVolts);
        const Values b = valuesAt(model, down, gateVolts, drainVolts, point.onGateVolts);
        for (size_t q = 0; q < centre.size(); ++q) {
            // Central difference over one variable with the others held, so no step may be 0.
            slopes[j][q] = (a[q] - b[q]) / (2 * model.steps[j]);
        }
    }
    std::vector<Values> pairDifferences;
    for (const auto& pair : model.spreadPairs) {
        const Values a = valuesAt(model, pair.first, gateVolts, drainVolts, point.onGateVolts);
        const Values b = valuesAt(model, pair.second, gateVolts, drainVolts, point.onGateVolts);
        Values d{};
        for (size_t q = 0; q < d.size(); ++q) {
            // The whole distance between the two variable sets counts, whichever gives the larger
            // value.
            d[q] = std::fabs(a[q] - b[q]);
        }
        pairDifferences.push_back(d);
    }
    std::array<IntervalValue, 4> result{};
    for (size_t q = 0; q < centre.size(); ++q) {
        double variance = 0;
        for (size_t a = 0; a < k; ++a) {
            for (size_t b = 0; b < k; ++b) {
                // The covariance is k by k, row by row. Its off-diagonal terms let correlated
                // variables offset each other: slopes 1 and 1 with variances 4 and 4 and
                // covariance -3 give 2, not 8.
                variance += slopes[a][q] * model.covariance[a * k + b] * slopes[b][q];
            }
        }
        double bound = 0;
        for (const std::vector<double>& shift : model.boundShifts) {
            double change = 0;
            for (size_t a = 0; a < k; ++a) {
                change += slopes[a][q] * shift[a];
            }
            // Within one shift the variables move together, so their changes add with sign;
            // separate shifts must not cancel, so their magnitudes add. Shifts that change a value
            // by 3 and -2 widen it by 5.
            bound += std::fabs(change);
        }
        for (const Values& d : pairDifferences) {
            bound += d[q];
        }
        // t95 scales only the standard error, while the bounds are added in full. The floor keeps
        // a variance rounded below 0 out of the square root.
        result[q] = {centre[q], model.t95 * std::sqrt(std::max(variance, 0.0)) + bound};
    }
    point.current = result[0];
    point.gm = result[1];
    point.gds = result[2];
    point.rds = reciprocal(point.gds);
    point.onResistance = reciprocal(result[3]);
    point.extrapolated = !insideMeasurement(curves, gateVolts, drainVolts);
    if (point.extrapolated) {
        point.warning = extrapolationWarning(gateVolts, drainVolts);
    }
    return point;
}

OperatingPoint mirroredOperatingPoint(const OperatingPoint& point) {
    // The copy keeps gm, gds, the resistances and all half widths: current and voltage both change
    // sign, so their quotients do not. The warning quotes the voltages and is therefore built
    // anew.
    OperatingPoint mirrored = point;
    mirrored.gateVolts = -point.gateVolts;
    mirrored.drainVolts = -point.drainVolts;
    mirrored.current.value = -point.current.value;
    mirrored.onGateVolts = -point.onGateVolts;
    if (point.extrapolated) {
        mirrored.warning = extrapolationWarning(mirrored.gateVolts, mirrored.drainVolts);
    }
    return mirrored;
}

FittedModel squareLawFittedModel(const SquareLawFit& fit) {
    FittedModel model;
    model.current = [](const std::vector<double>& v, double gate, double drain) {
        return squareLawCurrent({v[0], v[1], v[2]}, gate, drain);
    };
    // This order, threshold, k, lambda, is shared by the current function, the steps, the
    // covariance and the shifts; change it in all of them together.
    model.variables = {fit.params.threshold, fit.params.k, fit.params.lambda};
    const double typical[3] = {1.0, 0.01, 0.01};
    for (size_t a = 0; a < 3; ++a) {
        // The floor keeps the step above 0 for a variable at 0: a lambda of 0 gets 1e-8, a
        // threshold of 2 gets 2e-6.
        model.steps.push_back(1e-6 * std::max(std::fabs(model.variables[a]), typical[a]));
        for (size_t b = 0; b < 3; ++b) {
            model.covariance.push_back(fit.covariance[a][b]);
        }
    }
    for (const std::array<double, 3>& shift : fit.roundingShifts) {
        model.boundShifts.emplace_back(shift.begin(), shift.end());
    }
    // For an inadequate fit each parameter's systematic spread becomes a shift of its own, so the
    // three widen the interval without offsetting one another.
    if (!fit.adequate) {
        const SquareLawParams& spread = fit.check.systematicSpread;
        model.boundShifts.push_back({spread.threshold, 0, 0});
        model.boundShifts.push_back({0, spread.k, 0});
        model.boundShifts.push_back({0, 0, spread.lambda});
    }
    model.t95 = fit.t95;
    return model;
}

std::vector<MeasuredCurveRange> measuredRanges(const Readings& readings) {
    std::vector<MeasuredCurveRange> ranges;
    for (const ReadingCurve& curve : readings.curves) {
        // A curve without samples above 0 V gets the range 0.
        double highest = 0;
        for (const ReadingSample& s : curve.samples) {
            highest = std::max(highest, s.drainVolts);
        }
        ranges.push_back({curve.gateVolts, highest});
    }
    return ranges;
}
