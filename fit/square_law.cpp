/*
 * Evaluates the square-law drain current and its derivatives from one shared shape function, so
 * that they agree on the operating region. The shape leaves out k and the modulation factor, which
 * each caller applies itself.
 */
#include "square_law.h"

namespace {

struct Shape {
    double value;        // Id / (k * (1 + lambda * Vds))
    double byThreshold;  // its derivative by the threshold
};

Shape shape(double overdrive, double drainVolts) {
    if (overdrive <= 0 || drainVolts <= 0) {
        return {0, 0};
    }
    // Both branches meet at drain = overdrive: for 2 V each gives 2. At an overdrive of 2 V and a
    // drain of 1 V the triode branch gives 1.5.
    if (drainVolts < overdrive) {
        return {overdrive * drainVolts - drainVolts * drainVolts / 2, -drainVolts};
    }
    return {overdrive * overdrive / 2, -overdrive};
}

}  // namespace

double squareLawCurrent(const SquareLawParams& params, double gateVolts, double drainVolts) {
    const Shape s = shape(gateVolts - params.threshold, drainVolts);
    return params.k * s.value * (1 + params.lambda * drainVolts);
}

std::array<double, 3> squareLawGradient(const SquareLawParams& params, double gateVolts, double drainVolts) {
    const Shape s = shape(gateVolts - params.threshold, drainVolts);
    const double modulation = 1 + params.lambda * drainVolts;
    return {params.k * s.byThreshold * modulation, s.value * modulation, params.k * s.value * drainVolts};
}

double squareLawSlope(const SquareLawParams& params, double gateVolts, double drainVolts) {
    const double overdrive = gateVolts - params.threshold;
    if (overdrive <= 0 || drainVolts <= 0) {
        return 0;
    }
    const Shape s = shape(overdrive, drainVolts);
    // Falls to 0 as the drain reaches the overdrive, so the slope has no jump there; in saturation
    // only the lambda term remains.
    const double byDrain = drainVolts < overdrive ? overdrive - drainVolts : 0;
    return params.k * (byDrain * (1 + params.lambda * drainVolts) + s.value * params.lambda);
}
