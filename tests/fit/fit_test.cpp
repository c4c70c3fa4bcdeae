// The fit core: model gradient, reading a family from a decoded file, the fit on captures
// with known parameters, and what is made of its result.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "board_capture.h"
#include "model_card.h"
#include "model_curves.h"
#include "readings.h"
#include "square_law_fit.h"

namespace {

struct GradientCase {
    const char* region;
    double gate;
    double drain;
};

class Gradient : public testing::TestWithParam<GradientCase> {};

// The analytic gradient against central differences, in both regions and just below threshold.
TEST_P(Gradient, MatchesDifferences) {
    const SquareLawParams base{1.9, 0.08, 0.05};
    const GradientCase c = GetParam();
    const std::array<double, 3> analytic = squareLawGradient(base, c.gate, c.drain);
    // The step must stay far below the distance to the next region, here 0.1 V at the least, so
    // that both shifted parameter sets are evaluated by the same formula as the base.
    const double h = 1e-7;
    for (int p = 0; p < 3; ++p) {
        SquareLawParams up = base, down = base;
        // The order of these pointers must match the gradient's: index p means threshold, k,
        // lambda in both.
        double* upField[] = {&up.threshold, &up.k, &up.lambda};
        double* downField[] = {&down.threshold, &down.k, &down.lambda};
        *upField[p] += h;
        *downField[p] -= h;
        const double numeric =
            (squareLawCurrent(up, c.gate, c.drain) - squareLawCurrent(down, c.gate, c.drain)) / (2 * h);
        EXPECT_NEAR(analytic[p], numeric, 1e-6) << c.region << " parameter " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, Gradient,
                         testing::Values(GradientCase{"triode", 2.9, 0.4}, GradientCase{"saturation", 2.4, 3.0},
                                         GradientCase{"off", 1.8, 2.0}, GradientCase{"no drain voltage", 2.9, 0.0}),
                         [](const auto& info) {
                             std::string name = info.param.region;
                             // GoogleTest takes no spaces in the names of parameterized tests, so
                             // "no drain voltage" becomes "no_drain_voltage".
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(SquareLaw, RegionsMeetAtTheEdgeOfSaturation) {
    const SquareLawParams p{1.9, 0.08, 0.05};
    // Saturation by hand: overdrive 1.0 V, k / 2 = 0.04 and the lambda factor 1 + 0.05 * 2.0 = 1.1
    // give 44 mA.
    EXPECT_DOUBLE_EQ(squareLawCurrent(p, 2.9, 2.0), 0.04 * 1.0 * 1.1);
    // At an overdrive of 1.0 V the formulas change at a drain of 1.0 V; a jump between them, for
    // instance a lambda factor in one region alone, would exceed the tolerance.
    EXPECT_NEAR(squareLawCurrent(p, 2.9, 1.0 - 1e-9), squareLawCurrent(p, 2.9, 1.0), 1e-9);
    // Triode by hand: 1.0 * 0.5 - 0.5^2 / 2 = 0.375, times 0.08 and the lambda factor 1.025, gives
    // 30.75 mA.
    EXPECT_DOUBLE_EQ(squareLawCurrent(p, 2.9, 0.5), 0.08 * (0.5 - 0.125) * 1.025);
    // A gate exactly at the threshold counts as off, with a current of exactly zero.
    EXPECT_EQ(squareLawCurrent(p, 1.9, 3.0), 0);
}

// Two small curves with traps for the reader: their indices 3 and 7 are not consecutive, so
// position and index differ, and the second one runs backwards in x, so its range cannot be taken
// from its first and last entries. Each point is curve, x, y.
DataBody twoCurves() {
    Curve a;
    a.curveIndex = 3;
    a.vals = {{3, 100, 10}, {3, 1023, 20}};
    Curve b;
    b.curveIndex = 7;
    b.vals = {{7, 400, 30}, {7, 50, 40}};
    return DataBody({3, 7}, {a, b});
}

struct UnitCase {
    const char* xUnit;
    const char* yUnit;
    const char* pUnit;
    double voltsPerStep;
    double ampsPerStep;
    double firstGate;
    double secondGate;
};

class FamilyUnits : public testing::TestWithParam<UnitCase> {};

TEST_P(FamilyUnits, PhysicalValuesFromTheHeader) {
    const UnitCase c = GetParam();
    DataHeader header;
    // The references are the full scale of each axis in the header's unit, spread over 1023 steps:
    // 5000 mV make 5 V / 1023 per x step.
    header.setXReference(5000);
    header.setYReference(50);
    header.setFirstCurveParameter(2000);
    header.setParameterSteps(250);
    header.setXUnit(c.xUnit);
    header.setYUnit(c.yUnit);
    header.setPUnit(c.pUnit);
    OutputFamily family;
    std::string error;
    ASSERT_TRUE(familyFromFile(header, twoCurves(), family, error)) << error;
    EXPECT_DOUBLE_EQ(family.voltsPerXStep, c.voltsPerStep);
    EXPECT_DOUBLE_EQ(family.ampsPerYStep, c.ampsPerStep);
    ASSERT_EQ(family.curves.size(), 2u);
    EXPECT_DOUBLE_EQ(family.curves[0].gateVolts, c.firstGate);
    // The gate follows the curve's position, not its index: 2000 + 1 * 250 = 2250 mV for the
    // second curve, where its index 7 would give 3750 mV.
    EXPECT_DOUBLE_EQ(family.curves[1].gateVolts, c.secondGate);
    EXPECT_EQ(family.curves[1].curveIndex, 7);
    // The points come as x = 400, then 50; the range is still the smallest and the largest x.
    EXPECT_EQ(family.curves[1].firstX, 50);
    EXPECT_EQ(family.curves[1].lastX, 400);
    EXPECT_DOUBLE_EQ(family.curves[0].points[1].drainVolts, 1023 * c.voltsPerStep);
    EXPECT_DOUBLE_EQ(family.curves[0].points[1].drainAmps, 20 * c.ampsPerStep);
}

// Both rows use the same header numbers, so the second differs from the first by exactly the
// factor 1000 of its units; its 2000 V gate is no real device.
INSTANTIATE_TEST_SUITE_P(Units, FamilyUnits,
                         testing::Values(UnitCase{"mV", "mA", "mV", 5.0 / 1023, 0.05 / 1023, 2.0, 2.25},
                                         UnitCase{"V", "A", "V", 5000.0 / 1023, 50.0 / 1023, 2000, 2250}));

// Each row breaks one condition and keeps the others valid, so the message can come from that
// check alone.
struct RefusedCase {
    const char* name;
    const char* xUnit;
    const char* yUnit;
    const char* pUnit;
    uint8_t quadrant;
    bool oneCurve;
    const char* message;
};

class FamilyRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(FamilyRefused, WithAMessage) {
    const RefusedCase c = GetParam();
    DataHeader header;
    header.setXUnit(c.xUnit);
    header.setYUnit(c.yUnit);
    header.setPUnit(c.pUnit);
    header.setQuadrant(c.quadrant);
    DataBody body = twoCurves();
    if (c.oneCurve) {
        body = DataBody({3}, {body.getCurves()[0]});
    }
    OutputFamily family;
    std::string error;
    EXPECT_FALSE(familyFromFile(header, body, family, error));
    EXPECT_EQ(error, c.message);
    // A refusal must not leave a partly filled family behind for the caller.
    EXPECT_TRUE(family.curves.empty());
}

INSTANTIATE_TEST_SUITE_P(
    NoFamily, FamilyRefused,
    testing::Values(RefusedCase{"xUnit", "N/D", "mA", "V", 1, false,
                                "Einheit der x-Achse 'N/D' wird nicht verstanden (erwartet V oder mV)."},
                    RefusedCase{"yUnit", "V", "uA", "V", 1, false,
                                "Einheit der y-Achse 'uA' wird nicht verstanden (erwartet mA oder A)."},
                    RefusedCase{"pUnit", "V", "mA", "", 1, false,
                                "Einheit des Kurvenparameters '' wird nicht verstanden (erwartet V oder mV)."},
                    RefusedCase{"quadrant", "V", "mA", "V", 2, false,
                                "Ausgangskennlinien liegen im ersten Quadranten, die Datei im Quadranten 2."},
                    RefusedCase{"oneCurve", "V", "mA", "V", 1, true,
                                "Die Datei enthält 1 Kurve(n); eine Kennlinienschar braucht mindestens zwei."}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes a simulated capture the way a file goes, through header and body into familyFromFile.
// EXPECT is used since ASSERT cannot stand in a function that returns a value; after a failure the
// test goes on with whatever family there is.
OutputFamily capturedFamily(const MosfetParams& truth, double noise, unsigned seed) {
    OutputFamily family;
    std::string error;
    EXPECT_TRUE(familyFromFile(captureHeader(), captureBody(captureOutputFamily(truth, noise, seed)), family, error));
    return family;
}

// Without noise only the mV rounding of the gate labels stands between fit and truth.
TEST(Fit, NoiseFreeCaptureGivesTheTrueParameters) {
    const MosfetParams truth{1.9, 0.08, 0.05, 100};
    const SquareLawFit fit = fitSquareLaw(capturedFamily(truth, 0, 1));
    ASSERT_TRUE(fit.converged) << fit.failure;
    // A gate label can be off by up to half a mV, and such errors go straight into the threshold,
    // hence a tolerance of 2 mV and not zero.
    EXPECT_NEAR(fit.params.threshold, 1.9, 0.002);
    EXPECT_NEAR(fit.params.k, 0.08, 0.08 * 0.006);
    EXPECT_NEAR(fit.params.lambda, 0.05, 0.05 * 0.02);
    EXPECT_LE(std::fabs(fit.params.threshold - 1.9), fit.halfWidths95.threshold);
    EXPECT_LE(std::fabs(fit.params.k - 0.08), fit.halfWidths95.k);
    // All but the samples where a reading may have met the converter's limits.
    EXPECT_LE(fit.points, 9u * 1024);
    EXPECT_GE(fit.points, 8u * 1024);
    EXPECT_LT(fit.rmsAmps, 0.0005);
}

TEST(Fit, FailsWithoutCurrent) {
    // Start from a good capture and clear the currents alone: gates and drain voltages stay
    // plausible, so the refusal must come from the missing current.
    OutputFamily family = capturedFamily({1.9, 0.08, 0.05, 100}, 0, 1);
    for (FamilyCurve& curve : family.curves) {
        for (FamilyPoint& point : curve.points) {
            point.drainAmps = 0;
        }
    }
    const SquareLawFit fit = fitSquareLaw(family);
    EXPECT_FALSE(fit.converged);
    EXPECT_FALSE(fit.failure.empty());
}

// Saturated points at one gate voltage cannot tell the threshold from k: the solver ends
// in a valley, where the Jacobian does not determine all three values.
TEST(Fit, FailsWhenThePointsDoNotDetermineThreeParameters) {
    // In saturation at one gate, threshold and k enter only as k * overdrive^2: 0.08 * 0.6^2
    // equals 0.045 * 0.8^2, so a threshold of 1.7 V with k = 0.045 gives the very same currents.
    const SquareLawParams truth{1.9, 0.08, 0.05};
    OutputFamily family;
    family.voltsPerXStep = 5.0 / 1023;
    family.ampsPerYStep = 0.05 / 1023;
    for (uint16_t index = 0; index < 2; ++index) {
        FamilyCurve curve;
        curve.curveIndex = index;
        curve.gateVolts = 2.5;
        for (int step = 0; step <= 100; ++step) {
            const double drain = 3.0 + step * 0.01;
            // The drain runs from 3.0 to 4.0 V, well above the overdrive of 0.6 V. A repeating
            // ripple of up to 0.3 % keeps the points off the exact model without any random
            // numbers.
            curve.points.push_back({drain, squareLawCurrent(truth, 2.5, drain) * (1 + 1e-3 * ((step % 7) - 3))});
        }
        family.curves.push_back(curve);
    }
    const SquareLawFit fit = fitSquareLaw(family);
    EXPECT_FALSE(fit.converged);
    // The exact text matters: a fit that fails for another reason must not pass here.
    EXPECT_EQ(fit.failure, "die Messpunkte bestimmen nicht alle drei Kennwerte");
}

TEST(ModelCard, Level1CardWithKpAsK) {
    // k goes into KP unchanged, as LEVEL 1 has the same factor 1/2 in its square law. Values are
    // written with six significant digits, without trailing zeros.
    EXPECT_EQ(spiceModelCard({1.90312345, 0.0801234567, 0.0501}),
              ".model VELTRA_N NMOS (LEVEL=1 VTO=1.90312 KP=0.0801235 LAMBDA=0.0501)\n");
}

TEST(ModelCurves, EachCurveOverItsRangeAtItsGate) {
    OutputFamily family;
    family.voltsPerXStep = 5.0 / 1023;
    family.ampsPerYStep = 0.05 / 1023;
    FamilyCurve low;
    low.curveIndex = 2;
    low.gateVolts = 2.4;
    low.firstX = 10;
    low.lastX = 900;
    FamilyCurve high = low;
    high.curveIndex = 5;
    high.gateVolts = 4.9;
    high.firstX = 1000;
    high.lastX = 1003;
    // The curves hold no points: the index, the gate and the range from firstX to lastX must be
    // enough to draw them.
    family.curves = {low, high};
    const SquareLawParams p{1.9, 0.08, 0.05};
    const std::vector<RawPoint> points = modelCurves(family, p);
    // Both ends of a range are drawn: 10 to 900 are 891 points, 1000 to 1003 are 4, so index 890
    // ends the first curve and 891 starts the second.
    ASSERT_EQ(points.size(), 891u + 4u);
    EXPECT_EQ(points.front().curve, 2);
    EXPECT_EQ(points.front().x, 10);
    EXPECT_EQ(points[890].x, 900);
    const double amps = squareLawCurrent(p, 2.4, 900 * 5.0 / 1023);
    // About 12.2 mA at 4.4 V, on an axis of 50 mA over 1023 steps, rounds to y = 250.
    EXPECT_EQ(points[890].y, std::lround(amps / family.ampsPerYStep));
    EXPECT_EQ(points[891].curve, 5);
    EXPECT_EQ(points[891].x, 1000);
    EXPECT_EQ(points.back().x, 1003);
    // At 3.0 V of overdrive the model gives about 0.45 A, some nine times the 50 mA of the axis.
    EXPECT_EQ(points.back().y, 1023) << "a current beyond the axis is drawn at full scale";
}

}  // namespace

namespace {

// The counterpart of capturedFamily by the raw file format: the readings come straight from the
// file, without an OutputFamily in between.
Readings rawReadings(const MosfetParams& truth, double noiseLsb, unsigned seed) {
    Readings readings;
    std::string error;
    EXPECT_TRUE(readingsFromRawFile(rawCaptureHeader(), rawCaptureBody(captureOutputFamily(truth, noiseLsb, seed)),
                                    readings, error))
        << error;
    return readings;
}

struct NoiseCase {
    const char* name;
    MosfetParams device;
    double noiseLsb;
};

class ReadingNoise : public testing::TestWithParam<NoiseCase> {};

// The noise from the data alone matches the board's: its Gaussian noise and the rounding to
// whole codes, on devices from steep to flat, without any model.
TEST_P(ReadingNoise, IsTheBoardsNoiseAndRounding) {
    const NoiseCase& c = GetParam();
    // Rounding to whole codes adds a variance of 1/12 LSB^2 to the Gaussian one: 2 LSB become
    // sqrt(4 + 1/12) = 2.02 LSB, about 9.9 mV.
    const double expected = std::sqrt(c.noiseLsb * c.noiseLsb + 1.0 / 12) * 5.0 / 1023;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        EXPECT_NEAR(readingNoise(rawReadings(c.device, c.noiseLsb, seed)), expected, 0.04 * expected) << seed;
        OutputFamily family;
        std::string error;
        ASSERT_TRUE(familyFromFile(captureHeader(), captureBody(captureOutputFamily(c.device, c.noiseLsb, seed)),
                                   family, error));
        // The same capture by way of the plain file and its family must give the same noise,
        // within a slightly wider 6 %.
        EXPECT_NEAR(readingNoise(readingsFromFamily(family)), expected, 0.06 * expected) << "plain, seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, ReadingNoise,
                         testing::Values(NoiseCase{"strong2", {1.2, 0.15, 0.05, 100}, 2},
                                         NoiseCase{"weak5", {2.5, 0.04, 0.05, 100}, 5},
                                         NoiseCase{"default1", {1.9, 0.08, 0.05, 100}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device whose current falls with the drain voltage is no MOSFET the model knows: the
// negative lambda comes out as it is, with a warning, and the model is called inadequate.
TEST(Fit, NegativeLambdaIsNeverSilent) {
    const SquareLawFit fit = fitSquareLaw(rawReadings({1.8, 0.08, -0.05, 100}, 2, 1));
    ASSERT_TRUE(fit.converged) << fit.failure;
    EXPECT_NEAR(fit.params.lambda, -0.05, 0.005);
    EXPECT_FALSE(fit.adequate);
    ASSERT_FALSE(fit.warnings.empty());
    // The verdict on the model must be the first warning; the one about lambda may stand anywhere
    // after it, so the loop below searches them all.
    EXPECT_EQ(fit.warnings.front(),
              "Das quadratische Modell beschreibt die Messung nicht; die Intervalle sind um die systematische "
              "Abweichung erweitert");
    bool named = false;
    for (const std::string& warning : fit.warnings) {
        named = named ||
                std::regex_match(warning,
                                 std::regex("lambda ist negativ \\(-0\\.0[45][0-9]* 1/V\\), was kein MOSFET zeigt"));
    }
    EXPECT_TRUE(named);
}

}  // namespace
