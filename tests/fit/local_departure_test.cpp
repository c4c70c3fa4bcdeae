// The departure of a measurement from a model near one point, on load-line sweeps made in the
// test: a model and a device that are both resistors with an offset (I = I0 + g U), so that
// both drain voltages have a closed form and the device's departure is known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "local_departure.h"

namespace {

constexpr double rDrain = 100;
constexpr double noise = 0.01;  // V, about 2 LSB of the board

struct Line {
    double offset;   // A
    double conduct;  // S
    // Drain voltage on the load line: S - D = R (offset + g D).
    double drain(double supply) const { return (supply - rDrain * offset) / (1 + rDrain * conduct); }
};

// One curve: the model's prediction and a device's noisy readings, for supplies 0..5 V.
DepartureCurve sweep(double gate, const Line& model, const Line& device, std::mt19937& rng) {
    std::normal_distribution<double> reading(0, noise);
    DepartureCurve curve{gate, {}};
    for (int code = 0; code < 1024; ++code) {
        const double supply = code * 5.0 / 1023;
        const double modelDrain = model.drain(supply);
        const double slope = 1 / (1 + rDrain * model.conduct);
        curve.samples.push_back({modelDrain, slope, device.drain(supply) + reading(rng) - modelDrain, noise});
    }
    return curve;
}

struct DepartureCase {
    const char* name;
    double currentShift;  // A, at U = 1 V
    double conductShift;  // S
};

class Departures : public testing::TestWithParam<DepartureCase> {};

// Over many seeds the estimates scatter about the device's departure as their standard
// errors say (about 95 % within 1.96 of them), and a model that is the device is called
// significant about as rarely as 3 standard errors allow.
TEST_P(Departures, EstimatesCoverTheTrueDepartureAsOftenAsTheirErrorsSay) {
    const DepartureCase c = GetParam();
    const Line model{0.002, 0.01};
    const double u0 = 1.0;
    const Line device{model.offset + c.currentShift - c.conductShift * u0, model.conduct + c.conductShift};
    const int seeds = 400;
    int currentHeld = 0, gdsHeld = 0, flagged = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        std::mt19937 rng(seed);
        const LocalDeparture d = curveDeparture(sweep(2.5, model, device, rng), rDrain, u0);
        ASSERT_TRUE(d.current.determined && d.gds.determined);
        EXPECT_FALSE(d.gm.determined);
        currentHeld += std::fabs(d.current.value - c.currentShift) <= 1.96 * d.current.standardError;
        gdsHeld += std::fabs(d.gds.value - c.conductShift) <= 1.96 * d.gds.standardError;
        flagged += significant(d.gds) || significant(d.current);
    }
    EXPECT_NEAR(currentHeld / double(seeds), 0.95, 0.03);
    EXPECT_NEAR(gdsHeld / double(seeds), 0.95, 0.03);
    if (c.currentShift == 0 && c.conductShift == 0) {
        EXPECT_LE(flagged, seeds / 50);
    } else {
        // Each departure lies 4 to 10 standard errors from 0.
        EXPECT_GE(flagged, seeds * 9 / 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, Departures,
                         testing::Values(DepartureCase{"None", 0, 0}, DepartureCase{"Current", 1.5e-4, 0},
                                         DepartureCase{"Conductance", 0, 1e-3}, DepartureCase{"Both", -2e-4, -5e-4}),
                         [](const testing::TestParamInfo<DepartureCase>& info) { return info.param.name; });

// gm from the departures of the neighbouring curves, on a gate and between two; nothing
// outside the gates or where no sample lies near the point.
TEST(Departures, GmFromNeighbouringCurves) {
    const Line model{0.002, 0.01};
    // The device's current departs by 5 mA per volt of gate: 1 mA at 2.2 V, 2 mA at 2.4 V, ...
    std::vector<DepartureCurve> curves;
    std::mt19937 rng(7);
    for (int i = 0; i < 4; ++i) {
        const double gate = 2.2 + 0.2 * i;
        const double shift = 0.005 * (gate - 2.0);
        curves.push_back(sweep(gate, model, Line{model.offset + shift, model.conduct}, rng));
    }
    std::swap(curves[0], curves[3]);  // in any order
    const LocalDeparture onGate = localDeparture(curves, rDrain, 2.4, 1.0);
    ASSERT_TRUE(onGate.gm.determined);
    EXPECT_NEAR(onGate.gm.value, 0.005, 3 * onGate.gm.standardError);
    EXPECT_NEAR(onGate.current.value, 0.002, 3 * onGate.current.standardError);
    const LocalDeparture between = localDeparture(curves, rDrain, 2.5, 1.0);
    ASSERT_TRUE(between.gm.determined && between.current.determined);
    EXPECT_NEAR(between.gm.value, 0.005, 3 * between.gm.standardError);
    EXPECT_NEAR(between.current.value, 0.0025, 3 * between.current.standardError);
    const LocalDeparture edge = localDeparture(curves, rDrain, 2.8, 1.0);
    ASSERT_TRUE(edge.gm.determined);
    EXPECT_NEAR(edge.gm.value, 0.005, 3 * edge.gm.standardError);

    EXPECT_FALSE(localDeparture(curves, rDrain, 3.0, 1.0).current.determined);
    EXPECT_FALSE(localDeparture(curves, rDrain, 2.1, 1.0).gm.determined);
    // The sweeps end near 5 V / (1 + R g) = 2.5 V of drain: nothing near 4 V.
    EXPECT_FALSE(localDeparture(curves, rDrain, 2.4, 4.0).gds.determined);
}

}  // namespace
