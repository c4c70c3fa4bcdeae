/*
 * Computes the drain current by the square law and finds the drain voltage at which the resistor
 * and the transistor carry the same current.
 */
#include "mosfet.h"

Mosfet::Mosfet(MosfetParams modelParams) : params(modelParams) {}

double Mosfet::drainCurrent(double gateVolts, double drainVolts) const {
    const double overdrive = gateVolts - params.threshold;
    if (overdrive <= 0 || drainVolts <= 0) {
        return 0;
    }
    const double modulation = 1 + params.lambda * drainVolts;
    if (drainVolts < overdrive) {
        return params.k * (overdrive * drainVolts - drainVolts * drainVolts / 2) * modulation;
    }
    return params.k / 2 * overdrive * overdrive * modulation;
}

double Mosfet::drainVoltage(double supplyVolts, double gateVolts) const {
    if (supplyVolts <= 0) {
        return 0;
    }
    double low = 0;
    double high = supplyVolts;
    // Sixty halvings shrink a 5 V interval to about 4e-18 V, so a fixed count does without a
    // tolerance.
    for (int step = 0; step < 60; ++step) {
        const double mid = (low + high) / 2;
        if (supplyVolts - params.rDrain * drainCurrent(gateVolts, mid) > mid) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return (low + high) / 2;
}
