#include "junctions.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int bisectionSteps = 80;
constexpr int newtonSteps = 100;
constexpr double settledVolts = 1e-12;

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

// A junction voltage's Newton step as SPICE limits it (pnjlim): above the critical voltage a
// step up of more than two thermal voltages follows the logarithm of the current the linear step
// asked for, so that the exponential cannot overshoot by orders of magnitude.
double limitedJunction(double proposed, double previous, double critical) {
    const double vt = thermalVolts;
    if (proposed <= critical || std::fabs(proposed - previous) <= 2 * vt) {
        return proposed;
    }
    if (previous > 0) {
        const double arg = 1 + (proposed - previous) / vt;
        return arg > 0 ? previous + vt * std::log(arg) : critical;
    }
    return vt * std::log(proposed / vt);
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

BjtNodes npnNodesByBisection(const BjtParams& params, double collectorSupply, double baseSupply, double rCollector,
                             double rBase) {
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

std::optional<BjtNodes> npnNodesByNewton(const BjtParams& params, double collectorSupply, double baseSupply,
                                         double rCollector, double rBase, const std::optional<BjtNodes>& start) {
    const double vt = thermalVolts;
    // Where a junction's current starts to grow faster than its voltage can follow (SPICE's vcrit).
    const double critical = vt * std::log(vt / (std::sqrt(2.0) * params.is));
    // Without a neighbour: the base at its supply, but not beyond the knee of its junction, and
    // the collector at its supply.
    const BjtNodes from = start ? *start : BjtNodes{collectorSupply, std::clamp(baseSupply, 0.0, critical)};
    double be = from.base;
    double bc = from.base - from.collector;
    for (int step = 0; step < newtonSteps; ++step) {
        const double growF = std::exp(be / vt);
        const double growR = std::exp(bc / vt);
        const double forward = params.is * std::expm1(be / vt);
        const double reverse = params.is * std::expm1(bc / vt);
        const double gF = params.is / vt * growF;
        const double gR = params.is / vt * growR;
        const double early = 1 - bc / params.earlyVolts;
        const double collector = be - bc;
        // The currents into each node that do not balance, and their derivatives by U_BE and U_BC.
        const double missC =
            (collectorSupply - collector) / rCollector - ((forward - reverse) * early - reverse / params.betaR);
        const double missB = (baseSupply - be) / rBase - (forward / params.betaF + reverse / params.betaR);
        const double cBe = -1 / rCollector - gF * early;
        const double cBc = 1 / rCollector + gR * early + (forward - reverse) / params.earlyVolts + gR / params.betaR;
        const double bBe = -1 / rBase - gF / params.betaF;
        const double bBc = -gR / params.betaR;
        const double det = cBe * bBc - cBc * bBe;
        if (!std::isfinite(det) || det == 0) {
            return std::nullopt;
        }
        const double stepBe = (cBc * missB - bBc * missC) / det;
        const double stepBc = (bBe * missC - cBe * missB) / det;
        if (!std::isfinite(stepBe) || !std::isfinite(stepBc)) {
            return std::nullopt;
        }
        const double nextBe = limitedJunction(be + stepBe, be, critical);
        const double nextBc = limitedJunction(bc + stepBc, bc, critical);
        const bool settled = nextBe == be + stepBe && nextBc == bc + stepBc && std::fabs(stepBe) <= settledVolts &&
                             std::fabs(stepBc) <= settledVolts;
        be = nextBe;
        bc = nextBc;
        if (settled) {
            return BjtNodes{be - bc, be};
        }
    }
    return std::nullopt;
}

BjtNodes npnNodes(const BjtParams& params, double collectorSupply, double baseSupply, double rCollector, double rBase,
                  const std::optional<BjtNodes>& near) {
    if (std::optional<BjtNodes> nodes =
            npnNodesByNewton(params, collectorSupply, baseSupply, rCollector, rBase, near)) {
        return *nodes;
    }
    if (near) {
        if (std::optional<BjtNodes> nodes = npnNodesByNewton(params, collectorSupply, baseSupply, rCollector, rBase)) {
            return *nodes;
        }
    }
    return npnNodesByBisection(params, collectorSupply, baseSupply, rCollector, rBase);
}
