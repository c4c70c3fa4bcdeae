// The built-in bipolar transistor's two nodes: the Newton solver against the bisection it falls
// back to and against ngspice's operating point of the same netlist, over a table of operating
// points that spans the regions, the base drives and the resistors' range; and the board's
// built-in device over whole sweeps, where each step starts from the one before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "built_in_device.h"
#include "junctions.h"
#include "spice_session.h"

namespace {

constexpr double sameVolts = 1e-9;  // V: the solvers against each other and against ngspice
constexpr double perCode = 5.0 / 1023;

enum class Region { CutOff, Active, Saturated };

const char* regionName(Region region) {
    switch (region) {
    case Region::CutOff:
        return "cut-off";
    case Region::Active:
        return "active";
    case Region::Saturated:
        return "saturated";
    }
    return "";
}

// The region of an NPN at its nodes, emitter at 0 V.
Region regionOf(const BjtNodes& nodes) {
    const double baseEmitter = nodes.base;
    const double baseCollector = nodes.base - nodes.collector;
    if (baseCollector > 0.4) {
        return Region::Saturated;
    }
    return baseEmitter > 0.5 && baseCollector < 0 ? Region::Active : Region::CutOff;
}

struct OperatingPoint {
    const char* name;
    double collectorSupply;  // V
    double baseSupply;       // V
    double rCollector;       // Ohm
    double rBase;            // Ohm
    Region region;           // what the point is in the table for
};

void PrintTo(const OperatingPoint& point, std::ostream* os) {
    *os << point.name;
}

// The board's resistors (R_C 100 Ohm, R_B 22 kOhm) and the ends of the sim's --rdrain and --rbase.
const OperatingPoint operatingPoints[] = {
    {"active", 5, 1, 100, 22000, Region::Active},
    {"active_near_saturation", 5, 5, 100, 22000, Region::Active},
    {"saturated", 0.5, 3, 100, 22000, Region::Saturated},
    {"saturated_collector_at_ground", 0, 1, 100, 22000, Region::Saturated},
    {"cut_off_without_base_drive", 5, 0, 100, 22000, Region::CutOff},
    {"cut_off_below_the_knee", 3, 0.3, 100, 22000, Region::CutOff},
    {"high_base_drive_smallest_rbase", 5, 5, 100, 1, Region::Saturated},
    {"low_base_drive_largest_rbase", 5, 5, 100, 1e8, Region::Active},
    {"low_base_drive_barely_on", 5, 0.62, 100, 1e6, Region::Active},
    {"smallest_rcollector_active", 5, 2, 1, 22000, Region::Active},
    {"largest_rcollector_saturated", 5, 2, 1e6, 22000, Region::Saturated},
    {"smallest_rcollector_and_rbase", 5, 5, 1, 1, Region::Saturated},
    {"largest_rcollector_and_rbase", 5, 5, 1e6, 1e8, Region::Saturated},
    {"largest_rcollector_cut_off", 5, 0.2, 1e6, 1e8, Region::CutOff},
};

// ngspice's operating point of the same netlist: the default NPN's Gummel-Poon model with only
// IS, BF, BR and VAF, GMIN next to nothing and tolerances far below the test's, at 27 degrees C.
BjtNodes ngspiceNodes(const OperatingPoint& point) {
    const BjtParams params;
    const auto text = [](double value) {
        char number[40];
        std::snprintf(number, sizeof number, "%.17g", value);
        return std::string(number);
    };
    spice::Session session;
    session.load({"npn operating point", ".options gmin=1e-30 reltol=1e-12 abstol=1e-24 vntol=1e-15 itl1=1000",
                  ".model QB NPN (IS=" + text(params.is) + " BF=" + text(params.betaF) + " BR=" + text(params.betaR) +
                      " VAF=" + text(params.earlyVolts) + ")",
                  "vc sc 0 dc " + text(point.collectorSupply), "vb sb 0 dc " + text(point.baseSupply),
                  "rc sc c " + text(point.rCollector), "rb sb b " + text(point.rBase), "q1 c b 0 QB"});
    session.run("op");
    return {session.vector("v(c)").at(0), session.vector("v(b)").at(0)};
}

class NpnOperatingPoints : public testing::TestWithParam<OperatingPoint> {};

// From its own start and from a neighbour's solution (the collector supply one code lower, as
// in a sweep), the Newton iteration settles, and on the bisection's nodes.
TEST_P(NpnOperatingPoints, NewtonSettlesOnTheBisectionsNodes) {
    const OperatingPoint& p = GetParam();
    const BjtParams params;
    const BjtNodes bisection = npnNodesByBisection(params, p.collectorSupply, p.baseSupply, p.rCollector, p.rBase);
    EXPECT_EQ(regionOf(bisection), p.region)
        << regionName(regionOf(bisection)) << ": U_B " << bisection.base << " V, U_C " << bisection.collector << " V";
    const BjtNodes neighbour =
        npnNodesByBisection(params, p.collectorSupply - perCode, p.baseSupply, p.rCollector, p.rBase);
    for (const std::optional<BjtNodes>& start : {std::optional<BjtNodes>(), std::optional<BjtNodes>(neighbour)}) {
        const std::optional<BjtNodes> newton =
            npnNodesByNewton(params, p.collectorSupply, p.baseSupply, p.rCollector, p.rBase, start);
        ASSERT_TRUE(newton) << (start ? "from the neighbour" : "from its own start");
        EXPECT_NEAR(newton->base, bisection.base, sameVolts) << (start ? "from the neighbour" : "from its own start");
        EXPECT_NEAR(newton->collector, bisection.collector, sameVolts)
            << (start ? "from the neighbour" : "from its own start");
    }
    const BjtNodes solved = npnNodes(params, p.collectorSupply, p.baseSupply, p.rCollector, p.rBase, neighbour);
    EXPECT_NEAR(solved.base, bisection.base, sameVolts);
    EXPECT_NEAR(solved.collector, bisection.collector, sameVolts);
}

// The model is SPICE's: ngspice finds the same nodes in the same circuit.
TEST_P(NpnOperatingPoints, AgreesWithNgspicesOperatingPoint) {
    const OperatingPoint& p = GetParam();
    const BjtNodes ngspice = ngspiceNodes(p);
    const BjtNodes solved = npnNodes(BjtParams(), p.collectorSupply, p.baseSupply, p.rCollector, p.rBase);
    EXPECT_NEAR(solved.base, ngspice.base, sameVolts);
    EXPECT_NEAR(solved.collector, ngspice.collector, sameVolts);
}

INSTANTIATE_TEST_SUITE_P(Table, NpnOperatingPoints, testing::ValuesIn(operatingPoints),
                         [](const testing::TestParamInfo<OperatingPoint>& info) { return info.param.name; });

// A start the iteration cannot use (a base far beyond any junction's voltage, or not a number)
// gives nothing from Newton, and npnNodes the bisection's nodes all the same.
TEST(NpnNodes, UnusableStartFallsBackToTheBisection) {
    const BjtParams params;
    const BjtNodes bisection = npnNodesByBisection(params, 5, 2, 100, 22000);
    for (const BjtNodes start : {BjtNodes{0, 40}, BjtNodes{std::nan(""), 0.7}}) {
        EXPECT_FALSE(npnNodesByNewton(params, 5, 2, 100, 22000, start)) << start.base;
        const BjtNodes solved = npnNodes(params, 5, 2, 100, 22000, start);
        EXPECT_NEAR(solved.base, bisection.base, sameVolts);
        EXPECT_NEAR(solved.collector, bisection.collector, sameVolts);
    }
}

struct SweepCase {
    circuit::Kind kind;
    const char* name;
};

class BipolarSweeps : public testing::TestWithParam<SweepCase> {};

// The board's built-in device, swept up and down over all codes of output 0 at several codes of
// output 1 in turn (each step starting from the point before, also across a new output 1), reads
// what the bisection gives for that point alone (checked at every fifth step: the bisection is
// slow).
TEST_P(BipolarSweeps, StepsReadAsTheBisectionAlone) {
    const bool pnp = GetParam().kind == circuit::Kind::Pnp;
    BuiltInModels models;
    BuiltInDevice device(GetParam().kind, models);
    const BjtParams params;
    double worst = 0;
    for (const uint16_t output1 : {0, 150, 400, 1023, 90}) {
        const uint16_t drive = pnp ? static_cast<uint16_t>(1023 - output1) : output1;
        for (int i = 0; i < 2048; ++i) {
            const auto output0 = static_cast<uint16_t>(i < 1024 ? i : 2047 - i);
            const Device::Volts volts = device.volts(pnp ? static_cast<uint16_t>(1023 - output0) : output0, drive);
            if (i % 5 != 0) {
                continue;
            }
            const BjtNodes expected =
                npnNodesByBisection(params, output0 * perCode, output1 * perCode, models.mosfet.rDrain, models.rBase);
            const double measured = pnp ? 5.0 - volts.measured : volts.measured;
            const double base = pnp ? 5.0 - volts.base : volts.base;
            ASSERT_NEAR(measured, expected.collector, sameVolts) << "output 1 " << output1 << ", output 0 " << output0;
            ASSERT_NEAR(base, expected.base, sameVolts) << "output 1 " << output1 << ", output 0 " << output0;
            worst = std::max({worst, std::fabs(measured - expected.collector), std::fabs(base - expected.base)});
        }
    }
    std::printf("largest difference %.3g V\n", worst);
}

INSTANTIATE_TEST_SUITE_P(Circuits, BipolarSweeps,
                         testing::Values(SweepCase{circuit::Kind::Npn, "npn"}, SweepCase{circuit::Kind::Pnp, "pnp"}),
                         [](const testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
