// The square-law fit over many seeds of captures simulated here, independently of the virtual
// board: the square law through the 100 Ohm load line at 5 V / 1023 per code, each reading with
// Gaussian noise and then rounded to a code, as the board reads, the gates labelled in whole mV
// as the demo stores them. A perfect device is called adequate at every noise level, strong
// devices land at their minimum with intervals that hold the truth, and a device without current
// is refused, never given numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "captured_family.h"
#include "readings.h"
#include "square_law_fit.h"

namespace {

constexpr double lsb = 5.0 / 1023;
constexpr int curveCount = 9;

struct Device {
    double threshold;  // V
    double k;          // A/V^2
    double lambda;     // 1/V
};

// The square law written out here, not taken from the fit.
double deviceCurrent(const Device& d, double gate, double drain) {
    const double overdrive = gate - d.threshold;
    if (overdrive <= 0 || drain <= 0) {
        return 0;
    }
    const double shape = drain < overdrive ? overdrive * drain - drain * drain / 2 : overdrive * overdrive / 2;
    return d.k * shape * (1 + d.lambda * drain);
}

// The drain on the load line supply - drain = 100 Ohm * I_D, by bisection.
double drainOnLoadLine(const Device& d, double gate, double supply) {
    double low = 0, high = supply;
    for (int step = 0; step < 100; ++step) {
        const double middle = (low + high) / 2;
        (supply - middle - 100 * deviceCurrent(d, gate, middle) > 0 ? low : high) = middle;
    }
    return (low + high) / 2;
}

// A capture: gate codes 440 + 20 i, the supply stepping through every code, both readings noisy
// and rounded to 10 bits; the gates as the file gives them, first + i * step in whole mV.
Readings simulatedCapture(const Device& d, double noiseLsb, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0, 1);
    auto read = [&](double code) {
        return double(std::clamp(std::lround(code + noiseLsb * normal(random)), 0L, 1023L)) * lsb;
    };
    const ParameterLabels labels = millivoltLabels(440, 20, curveCount);
    Readings readings;
    readings.fromRawReadings = true;
    readings.parameterResolutionVolts = 1e-3;
    for (int i = 0; i < curveCount; ++i) {
        ReadingCurve curve;
        curve.position = i;
        curve.curveIndex = uint16_t(i);
        curve.gateVolts = (labels.first + i * labels.step) * 1e-3;
        const double gate = (440 + 20 * i) * lsb;
        for (int code = 0; code < 1024; ++code) {
            const double supply = read(code);
            curve.samples.push_back({supply, read(drainOnLoadLine(d, gate, code * lsb) / lsb), false});
        }
        readings.curves.push_back(std::move(curve));
    }
    return readings;
}

std::string deviceName(const Device& d) {
    char text[80];
    std::snprintf(text, sizeof text, "U_th %.2f V, k %.3f A/V^2, lambda %.3f 1/V", d.threshold, d.k, d.lambda);
    return text;
}

class PerfectDevice : public testing::TestWithParam<double> {};

// At no random noise the residuals are the converters' rounding, which falls alike on
// neighbouring readings; the checks know it and do not call the model wrong for it. The noise
// from the data is the random noise and the rounding's 1/12 LSB^2.
TEST_P(PerfectDevice, AdequateInNineteenOfTwentySeeds) {
    const double noise = GetParam();
    const Device device{1.9, 0.08, 0.05};
    const double expectedNoise = std::sqrt(noise * noise + 1.0 / 12) * lsb;
    int adequate = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const SquareLawFit fit = fitSquareLaw(simulatedCapture(device, noise, seed));
        ASSERT_TRUE(fit.converged) << fit.failure << ", seed " << seed;
        EXPECT_NEAR(fit.noiseVolts, expectedNoise, 0.04 * expectedNoise) << "seed " << seed;
        adequate += fit.adequate;
        if (!fit.adequate) {
            std::printf("seed %u: %s\n", seed, fit.warnings.back().c_str());
        } else {
            // An adequate fit keeps its intervals as the statistics give them: a k that is
            // 0.1 % off is not given a quarter of its value.
            EXPECT_LT(fit.halfWidths95.k, 0.02 * device.k) << "seed " << seed;
        }
    }
    std::printf("noise %.1f LSB: adequate in %d of 20 seeds\n", noise, adequate);
    EXPECT_GE(adequate, 19);
}

INSTANTIATE_TEST_SUITE_P(NoiseLevels, PerfectDevice, testing::Values(0.0, 0.3, 1.0, 2.0, 5.0),
                         [](const auto& info) { return "lsb" + std::to_string(int(info.param * 10)) + "tenths"; });

class StrongDevice : public testing::TestWithParam<Device> {};

// A low threshold and a large k keep the drain within a few codes; the fit finds the minimum
// in every seed (no threshold far below the truth, no lambda at the pole of the load line), its
// intervals hold the truth in 9 of 10 seeds and are as wide as the estimates scatter (1.96
// standard deviations; 20 seeds, so that their scatter is known to about 16 %).
TEST_P(StrongDevice, FindsTheMinimumWithHonestIntervals) {
    const Device d = GetParam();
    const double truth[3] = {d.threshold, d.k, d.lambda};
    const char* names[3] = {"U_th", "k", "lambda"};
    constexpr unsigned seeds = 20;
    int covered[3] = {0, 0, 0};
    double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0}, halfWidths[3] = {0, 0, 0};
    std::printf("%s at 2 LSB\n", deviceName(d).c_str());
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        const SquareLawFit fit = fitSquareLaw(simulatedCapture(d, 2, seed));
        ASSERT_TRUE(fit.converged) << fit.failure << ", seed " << seed;
        EXPECT_TRUE(fit.adequate) << "seed " << seed;
        const double value[3] = {fit.params.threshold, fit.params.k, fit.params.lambda};
        const double half[3] = {fit.halfWidths95.threshold, fit.halfWidths95.k, fit.halfWidths95.lambda};
        std::printf("  seed %2u: dU_th %+7.1f mV (%5.1f), dk %+6.2f %% (%5.2f), dlambda %+7.4f 1/V (%6.4f)\n", seed,
                    (value[0] - truth[0]) * 1e3, half[0] * 1e3, (value[1] - truth[1]) / truth[1] * 100,
                    half[1] / truth[1] * 100, value[2] - truth[2], half[2]);
        // Far from the false minimum (hundreds of mV below, k 17 % low).
        EXPECT_LT(std::fabs(value[0] - truth[0]), 0.15) << "seed " << seed;
        EXPECT_LT(std::fabs(value[1] - truth[1]), 0.10 * truth[1]) << "seed " << seed;
        for (int p = 0; p < 3; ++p) {
            covered[p] += std::fabs(value[p] - truth[p]) <= half[p];
            sum[p] += value[p];
            squares[p] += value[p] * value[p];
            halfWidths[p] += half[p];
        }
    }
    for (int p = 0; p < 3; ++p) {
        const double mean = sum[p] / seeds;
        const double scatter = std::sqrt((squares[p] - seeds * mean * mean) / (seeds - 1));
        const double ratio = halfWidths[p] / seeds / scatter;
        std::printf("  %s: covered in %d of %u seeds, mean half width over the scatter %.2f\n", names[p], covered[p],
                    seeds, ratio);
        EXPECT_GE(covered[p], 18) << names[p];
        EXPECT_GE(ratio, 1.0) << names[p];
        EXPECT_LE(ratio, 3.0) << names[p];
    }
}

INSTANTIATE_TEST_SUITE_P(LowThresholdLargeK, StrongDevice,
                         testing::Values(Device{0.7, 0.5, 0.05}, Device{0.8, 0.35, 0.05}, Device{1.0, 0.25, 0.02},
                                         Device{0.9, 0.3, 0.0}),
                         [](const auto& info) { return "device" + std::to_string(info.index); });

class NonConducting : public testing::TestWithParam<double> {};

// A threshold above every gate: the readings show no current, and the fit says so with the
// highest gate instead of giving numbers.
TEST_P(NonConducting, RefusedInEverySeed) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const SquareLawFit fit = fitSquareLaw(simulatedCapture({3.2, 0.08, 0.05}, GetParam(), seed));
        EXPECT_FALSE(fit.converged) << "seed " << seed << ": U_th " << fit.params.threshold << ", k " << fit.params.k;
        EXPECT_EQ(fit.failure,
                  "der Transistor leitet im gemessenen Bereich nicht: kein Strom über dem Rauschen bis U_GS = 2,93 V")
            << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(NoiseLevels, NonConducting, testing::Values(0.0, 0.3, 2.0, 5.0),
                         [](const auto& info) { return "lsb" + std::to_string(int(info.param * 10)) + "tenths"; });

}  // namespace
