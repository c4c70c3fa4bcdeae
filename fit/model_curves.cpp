/*
 * Samples the fitted model at each raw x of the measured curves and converts the currents back to
 * raw y steps.
 */
#include "model_curves.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr long fullScaleCode = 1023;

}  // namespace

std::vector<RawPoint> modelCurves(const OutputFamily& family, const SquareLawParams& params) {
    std::vector<RawPoint> points;
    for (const FamilyCurve& curve : family.curves) {
        for (unsigned x = curve.firstX; x <= curve.lastX; ++x) {
            const double amps = squareLawCurrent(params, curve.gateVolts, x * family.voltsPerXStep);
            // Rounded before clamping: a negative current lands on 0, one of 2000 steps on 1023.
            const long y = std::clamp(std::lround(amps / family.ampsPerYStep), 0L, fullScaleCode);
            points.push_back(
                {static_cast<uint8_t>(curve.curveIndex), static_cast<uint16_t>(x), static_cast<uint16_t>(y)});
        }
    }
    return points;
}
