#include "junctions.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int bisectionSteps = 80;

// The root of a function that falls over [low, high] and changes sign there.
template <typename Falling>
double fallingRoot(double low, double high, Falling f) {
    for (int step = 0; step < bisectionSteps; ++step) {
        const double mid = (low + high) / 2;
        if (f(mid) > 0) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return (low + high) / 2;
}

}  // namespace

double diodeCurrent(const DiodeParams& params, double supplyVolts, double rSeries) {
    if (supplyVolts <= 0) {
        return 0;
    }
    const double total = rSeries + params.rs;
    return fallingRoot(0, supplyVolts / total, [&](double amps) {
        return params.is * std::expm1((supplyVolts - amps * total) / (params.n * thermalVolts)) - amps;
    });
}

BjtCurrents bjtCurrents(const BjtParams& params, double baseEmitterVolts, double baseCollectorVolts) {
    const double forward = params.is * std::expm1(baseEmitterVolts / thermalVolts);
    const double reverse = params.is * std::expm1(baseCollectorVolts / thermalVolts);
    BjtCurrents currents;
    currents.collector = (forward - reverse) * (1 - baseCollectorVolts / params.earlyVolts) - reverse / params.betaR;
    currents.base = forward / params.betaF + reverse / params.betaR;
    return currents;
}

BjtNodes npnNodes(const BjtParams& params, double collectorSupply, double baseSupply, double rCollector, double rBase) {
    // The collector at a given base: the resistor's current falls and I_C rises with U_C.
    const double span = 1 + std::max(std::fabs(collectorSupply), std::fabs(baseSupply));
    const auto collectorAt = [&](double base) {
        return fallingRoot(-span, span, [&](double collector) {
            return (collectorSupply - collector) / rCollector - bjtCurrents(params, base, base - collector).collector;
        });
    };
    BjtNodes nodes;
    nodes.base = fallingRoot(-span, span, [&](double base) {
        return (baseSupply - base) / rBase - bjtCurrents(params, base, base - collectorAt(base)).base;
    });
    nodes.collector = collectorAt(nodes.base);
    return nodes;
}
