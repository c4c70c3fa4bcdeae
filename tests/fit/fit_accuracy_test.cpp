// The fit against the virtual board's true parameters, for parameter sets across the board's
// range at 2 and 5 LSB of reading noise, from the raw readings and from the plain family
// alone. Prints the table seed by seed and its summary. SEED_COUNT seeds per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "board_capture.h"
#include "readings.h"
#include "square_law_fit.h"

#ifndef SEED_COUNT
#define SEED_COUNT 4
#endif

namespace {

struct AccuracyCase {
    const char* name;
    MosfetParams truth;
    double noiseLsb;
    bool raw;  // from the raw twin; otherwise from the plain family, zero currents censored
    // Goals: |dVth| in V, |dk|/k, |dlambda|/lambda or absolute in 1/V, whichever is larger
    double thresholdGoal;
    double kGoal;
    double lambdaRelativeGoal;
    double lambdaAbsoluteGoal;
};

std::string caseName(const testing::TestParamInfo<AccuracyCase>& info) {
    return std::string(info.param.name) + (info.param.noiseLsb > 3 ? "_5lsb" : "_2lsb") +
           (info.param.raw ? "_raw" : "_plain");
}

SquareLawFit fitCapture(const AccuracyCase& c, unsigned seed) {
    const BoardCapture capture = captureOutputFamily(c.truth, c.noiseLsb, seed);
    std::string error;
    if (c.raw) {
        Readings readings;
        EXPECT_TRUE(readingsFromRawFile(rawCaptureHeader(), rawCaptureBody(capture), readings, error)) << error;
        return fitSquareLaw(readings);
    }
    OutputFamily family;
    EXPECT_TRUE(familyFromFile(captureHeader(), captureBody(capture), family, error)) << error;
    return fitSquareLaw(family);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class Accuracy : public testing::TestWithParam<AccuracyCase> {};

TEST_P(Accuracy, MeetsTheGoalsWithHonestIntervals) {
    const AccuracyCase& c = GetParam();
    const SquareLawParams truth = asSquareLaw(c.truth);
    const double truthOf[3] = {truth.threshold, truth.k, truth.lambda};
    const double lambdaGoal = std::max(c.lambdaRelativeGoal * truth.lambda, c.lambdaAbsoluteGoal);
    const double goals[3] = {c.thresholdGoal, c.kGoal * truth.k, lambdaGoal};
    const char* names[3] = {"Vth", "k", "lambda"};
    std::printf("%s: Vth %.3f V, k %.4f A/V^2, lambda %.3f 1/V, noise %.0f LSB, %s\n", c.name, truth.threshold, truth.k,
                truth.lambda, c.noiseLsb, c.raw ? "raw readings" : "plain family");
    std::printf("seed  dVth/mV (+-95%%)   dk/k/%% (+-95%%)   dlambda 1/V (+-95%%)  noise/mV resid/noise adequate\n");
    int covered[3] = {0, 0, 0};
    int adequate = 0;
    std::vector<double> halfWidths[3];
    double largestError[3] = {0, 0, 0};
    for (unsigned seed = 1; seed <= SEED_COUNT; ++seed) {
        const SquareLawFit fit = fitCapture(c, seed);
        ASSERT_TRUE(fit.converged) << fit.failure << " seed " << seed;
        const double value[3] = {fit.params.threshold, fit.params.k, fit.params.lambda};
        const double half[3] = {fit.halfWidths95.threshold, fit.halfWidths95.k, fit.halfWidths95.lambda};
        std::printf("%4u %8.2f (%6.2f) %7.3f (%6.3f) %9.5f (%8.5f) %7.3f %8.3f %d\n", seed,
                    (value[0] - truthOf[0]) * 1e3, half[0] * 1e3, (value[1] - truthOf[1]) / truthOf[1] * 100,
                    half[1] / truthOf[1] * 100, value[2] - truthOf[2], half[2], fit.noiseVolts * 1e3,
                    fit.check.residualToNoise, fit.adequate);
        for (int p = 0; p < 3; ++p) {
            const double error = std::fabs(value[p] - truthOf[p]);
            covered[p] += error <= half[p];
            halfWidths[p].push_back(half[p]);
            largestError[p] = std::max(largestError[p], error);
            // Within the goal, or, where the capture cannot determine a parameter that well,
            // near an interval that says so by being wider (the seeds an interval misses are
            // counted below).
            EXPECT_LE(error, std::max(goals[p], 2 * half[p])) << names[p] << " seed " << seed;
        }
        adequate += fit.adequate;
        for (const std::string& warning : fit.warnings) {
            std::printf("     %s\n", warning.c_str());
        }
    }
    std::printf("covering the truth: Vth %d, k %d, lambda %d of %d; called adequate %d of %d\n", covered[0], covered[1],
                covered[2], SEED_COUNT, adequate, SEED_COUNT);
    std::printf("median half width / largest error: Vth %.2f, k %.2f, lambda %.2f\n",
                median(halfWidths[0]) / largestError[0], median(halfWidths[1]) / largestError[1],
                median(halfWidths[2]) / largestError[2]);
    for (int p = 0; p < 3; ++p) {
        // 18 of 20 seeds; of a handful, all but one.
        EXPECT_GE(covered[p], SEED_COUNT >= 20 ? 18 : SEED_COUNT - 1) << names[p];
        // The largest error of a handful of seeds is too rough a measure of the spread.
        if (SEED_COUNT >= 20) {
            EXPECT_LE(median(halfWidths[p]), 3 * largestError[p]) << names[p] << ": intervals padded";
        }
    }
    EXPECT_GE(adequate, SEED_COUNT >= 20 ? 19 : SEED_COUNT - 1);
}

// Across the board's range: a strong device whose curves stay below about 0.3 V on a steep triode
// slope, a weak one with only five gates above the threshold, one without modulation and one
// with strong modulation.
const MosfetParams strongLow{1.2, 0.15, 0.05, 100};
const MosfetParams weakHigh{2.5, 0.04, 0.05, 100};
const MosfetParams noModulation{1.8, 0.08, 0.0, 100};
const MosfetParams strongModulation{1.5, 0.03, 0.30, 100};

std::vector<AccuracyCase> cases() {
    std::vector<AccuracyCase> all;
    for (bool raw : {true, false}) {
        for (double noise : {2.0, 5.0}) {
            const double scale = noise > 3 ? 2.5 : 1.0;
            for (const auto& [name, truth] :
                 {std::pair{"strongLow", strongLow}, std::pair{"weakHigh", weakHigh},
                  std::pair{"noModulation", noModulation}, std::pair{"strongModulation", strongModulation}}) {
                all.push_back({name, truth, noise, raw, 0.010 * scale, 0.02 * scale, 0.10 * scale, 0.005 * scale});
            }
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(AcrossTheRange, Accuracy, testing::ValuesIn(cases()), caseName);

}  // namespace
