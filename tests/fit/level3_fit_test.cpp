// The LEVEL=3 fit with ngspice in the loop, on captures of SPICE devices made through
// veltra-sim --spice and the real driver, with 2 LSB of noise on both readings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <tuple>

#include "board_capture.h"
#include "family.h"
#include "fit_run.h"
#include "level3_fit.h"
#include "ngspice.h"
#include "ngspice_point.h"
#include "operating_point.h"
#include "spice_capture.h"
#include "square_law_fit.h"
#include "temp_dir.h"

namespace {

constexpr double lsb = 5.0 / 1023;

struct DeviceCase {
    const char* name;
    const char* card;
    // Whether a card of the fitted family is the device: the card is then called adequate. The
    // combined device's short channel and body are held by it only approximately, the square
    // law's linear channel-length modulation not at all.
    bool describedByTheCard;
    // Whether the card's g_ds lies within 5 % of the device's everywhere; the square law's
    // in saturation does not (LEVEL=3 shortens the channel with the root of U_DS - U_DSsat).
    bool slopeFollowed;
};

void PrintTo(const DeviceCase& c, std::ostream* os) {
    *os << c.name;
}

// One case per device and seed of its capture.
class Level3Devices : public testing::TestWithParam<std::tuple<DeviceCase, unsigned>> {};

#ifndef SEED_COUNT
#define SEED_COUNT 1
#endif

TEST_P(Level3Devices, FittedCardFollowsTheDevice) {
    const DeviceCase card = std::get<0>(GetParam());
    const unsigned seed = std::get<1>(GetParam());
    std::printf("%s, seed %u\n", card.name, seed);
    TempDir dir;
    const BoardCapture capture = spiceCapture(card.card, 2, seed, dir.path());
    writeFile(dir.file("m.zmf"), captureFile(capture));
    writeFile(dir.file("m-roh.zmf"), rawCaptureFile(capture));
    FitAnalysis analysis;
    std::string error;
    ASSERT_TRUE(analyseMeasurement(dir.file("m.zmf"), analysis, error)) << error;
    ASSERT_TRUE(analysis.fromRawReadings);
    const Level3Input input = level3Input(analysis.readings, analysis.fit);
    Level3Simulator simulator;
    const Level3Fit fit = fitLevel3(input, simulator);
    ASSERT_TRUE(fit.converged) << fit.failure;
    for (size_t p = 0; p < level3ParameterCount; ++p) {
        std::printf("%-6s %s %.6g +- %.3g\n", level3Info(p).name, fit.fitted[p] ? "fit  " : "fixed", fit.values[p],
                    fit.halfWidths95[p]);
    }
    for (const std::string& note : fit.notes) {
        std::printf("note: %s\n", note.c_str());
    }
    for (const std::string& warning : fit.warnings) {
        std::printf("warning: %s\n", warning.c_str());
    }
    std::printf("adequate %d, residual/noise %.3f, runs %.2f, split %.2f (%s)\n", fit.adequate,
                fit.check.residualToNoise, fit.check.runsZ, fit.check.splitScore, fit.check.splitWhat.c_str());
    std::printf("rms %.4f mA, chi2/dof %.3f, %zu points, %zu iterations, %zu simulations, %.2f ms each\n",
                fit.rmsAmps * 1e3, fit.chiSquarePerDegree, fit.points, fit.iterations, fit.simulations,
                fit.secondsPerSimulation * 1e3);
    if (card.describedByTheCard) {
        EXPECT_TRUE(fit.adequate);
    }
    writeFile(dir.file("fitted.lib"), level3ModelCard(fit.variables, fit.fitted, {}));
    std::printf("%s", readFile(dir.file("fitted.lib")).c_str());
    std::vector<double> gates;
    for (unsigned i = 0; i < 9; ++i) {
        gates.push_back(codeVolts(440 + 20 * i));
    }
    const auto truth = ngspiceDrainVolts(dir.file("device.lib"), gates, 100, dir.path(), "VELTRA_N", "");
    const auto model = ngspiceDrainVolts(dir.file("fitted.lib"), gates, 100, dir.path(), "VELTRA_N", "");
    double squares = 0, worst = 0;
    size_t count = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        for (size_t j = 0; j < truth[i].size(); ++j) {
            const double d = (model[i][j] - truth[i][j]) / 5.0;
            squares += d * d;
            worst = std::max(worst, std::fabs(d));
            ++count;
        }
    }
    const double rms = std::sqrt(squares / double(count));
    std::printf("against the noise-free device: RMS %.4f %%, worst %.4f %% of full scale\n", rms * 100, worst * 100);
    EXPECT_LE(rms, 0.0015);
    EXPECT_LE(worst, 0.005);
    const NgspicePoint device = ngspicePoint(dir.file("device.lib"), "VELTRA_N", 0.1, 0.01, dir.path());
    std::printf("VTO %.4f V against the device's %.4f V\n", fit.values[VTO], device.threshold);
    EXPECT_NEAR(fit.values[VTO], device.threshold, 0.02);

    const std::vector<MeasuredCurveRange> ranges = measuredRanges(analysis.readings);
    // gm and gds inside the measured range, in triode and in saturation, against the device's
    // terminal values (which for a device without series resistance are ngspice's own
    // @m1[gm] and @m1[gds]). In saturation a device without channel-length modulation has a
    // g_ds of 0, which no relative bound describes: there only the interval is checked.
    const double gate = input.curves[4].gateVolts;
    for (double drain : {0.3, 2.0}) {
        ASSERT_TRUE(insideMeasurement(ranges, gate, drain));
        const OperatingPoint point = level3OperatingPoint(fit, simulator, ranges, gate, drain);
        const NgspicePoint truth = ngspicePoint(dir.file("device.lib"), "VELTRA_N", gate, drain, dir.path());
        std::printf(
            "at %.3f V, %.3f V: I_D %.5g +- %.3g (%.5g), gm %.5g +- %.3g (%.5g, inner %.5g), gds %.5g +- %.3g "
            "(%.5g, inner %.5g); R_on %.5g +- %.3g\n",
            gate, drain, point.current.value, point.current.halfWidth, truth.current, point.gm.value,
            point.gm.halfWidth, truth.gmTerminal, truth.gm, point.gds.value, point.gds.halfWidth, truth.gdsTerminal,
            truth.gds, point.onResistance.value, point.onResistance.halfWidth);
        const LocalDeparture local = localDeparture(fit.departure, fit.rDrain, gate, drain);
        std::printf(
            "departure: I_D %.3g +- %.2g (truth %.3g), gm %.3g +- %.2g (truth %.3g), gds %.3g +- %.2g (truth %.3g)\n",
            local.current.value, local.current.standardError, truth.current - point.current.value, local.gm.value,
            local.gm.standardError, truth.gmTerminal - point.gm.value, local.gds.value, local.gds.standardError,
            truth.gdsTerminal - point.gds.value);
        if (!point.departureWarning.empty()) {
            std::printf("%s\n", point.departureWarning.c_str());
        }
        EXPECT_FALSE(point.extrapolated);
        // ngspice's own values are the inner device's; with series resistance the terminals'
        // differ, and those are what a capture measures.
        const bool inner = std::string(card.name) != "SeriesResistance" && std::string(card.name) != "Combined";
        const double gmReference = inner ? truth.gm : truth.gmTerminal;
        const double gdsReference = inner ? truth.gds : truth.gdsTerminal;
        EXPECT_NEAR(point.gm.value, gmReference, 0.05 * gmReference) << drain;
        // Inside the intervals, against the device's own derivatives (a g_ds of 0 within the
        // simulator's 1e-12 S of gmin), and g_ds within 5 % where there is one.
        EXPECT_NEAR(point.current.value, truth.current, point.current.halfWidth) << drain;
        EXPECT_NEAR(point.gm.value, truth.gmTerminal, point.gm.halfWidth) << drain;
        EXPECT_NEAR(point.gds.value, truth.gdsTerminal, point.gds.halfWidth + 1e-9) << drain;
        if (gdsReference > 1e-4 && (card.slopeFollowed || drain < 1)) {
            EXPECT_NEAR(point.gds.value, gdsReference, 0.05 * gdsReference) << drain;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, Level3Devices,
    testing::Combine(
        testing::Values(
            DeviceCase{"Theta", ".model VELTRA_N NMOS (LEVEL=3 VTO=1.9 KP=0.12 THETA=0.3)\n", true, true},
            DeviceCase{"ShortChannelVmax", ".model VELTRA_N NMOS (LEVEL=3 VTO=1.9 KP=90u W=1.5m L=1u VMAX=1.5e5)\n",
                       true, true},
            DeviceCase{"SeriesResistance", ".model VELTRA_N NMOS (LEVEL=3 VTO=1.9 KP=0.1 RS=3 RD=3)\n", true, true},
            DeviceCase{"Combined",
                       ".model VELTRA_N NMOS (LEVEL=3 VTO=1.9 KP=90u W=1.5m L=1u THETA=0.1 VMAX=1.5e5 RS=1 RD=1\n"
                       "+ ETA=0.005 KAPPA=0.3 NSUB=1e16 GAMMA=0.4 PHI=0.7 XJ=0.2u LD=0.05u)\n",
                       false, true},
            DeviceCase{"SquareLaw", ".model VELTRA_N NMOS (LEVEL=1 VTO=1.9 KP=0.08 LAMBDA=0.05)\n", false, false}),
        testing::Range(1u, SEED_COUNT + 1u)),
    [](const testing::TestParamInfo<std::tuple<DeviceCase, unsigned>>& info) {
        return std::string(std::get<0>(info.param).name) + "_seed" + std::to_string(std::get<1>(info.param));
    });

}  // namespace

namespace {

Level3Input squareLawInput(const SquareLawParams& device) {
    Level3Input input;
    for (int i = 0; i < 4; ++i) {
        Level3Curve curve;
        curve.position = i;
        curve.gateVolts = 2.2 + 0.2 * i;
        for (int code = 0; code < 1024; code += 4) {
            const double supply = code * lsb;
            // The load line solved by bisection: supply - drain = 100 Ohm * I_D(drain).
            double low = 0, high = supply;
            for (int step = 0; step < 60; ++step) {
                const double mid = (low + high) / 2;
                (supply - mid > 100 * squareLawCurrent(device, curve.gateVolts, mid) ? low : high) = mid;
            }
            curve.samples.push_back({supply, low});
        }
        input.curves.push_back(curve);
    }
    input.noiseVolts = lsb;
    input.start = device;
    return input;
}

// A solver that is not let finish, and a circuit that ngspice refuses: a reason, no result.
TEST(Level3Failures, NoConvergenceIsNamed) {
    Level3Input input = squareLawInput({1.9, 0.08, 0.02});
    input.start.threshold = 1.5;
    input.maxIterations = 1;
    Level3Simulator simulator;
    const Level3Fit fit = fitLevel3(input, simulator);
    EXPECT_FALSE(fit.converged);
    EXPECT_EQ(fit.failure, "keine Konvergenz nach 1 Schritten");
}

TEST(Level3Failures, NgspiceRefusingTheCircuitIsNamed) {
    Level3Input input = squareLawInput({1.9, 0.08, 0.02});
    input.rDrain = std::nan("");
    Level3Simulator simulator;
    const Level3Fit fit = fitLevel3(input, simulator);
    EXPECT_FALSE(fit.converged);
    EXPECT_EQ(fit.failure.rfind("ngspice kann die Schaltung nicht simulieren: ", 0), 0u) << fit.failure;
    EXPECT_GT(fit.failure.size(), std::string("ngspice kann die Schaltung nicht simulieren: ").size());
}

}  // namespace
