// The fit against the virtual board's true parameters over 20 seeds, with 2 LSB of reading
// noise and parameters away from the board's defaults. Prints the table of results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "board_capture.h"
#include "square_law_fit.h"

namespace {

// The three deviations are signed, fit minus truth: threshold in volts, the other two divided by
// the true value. halfWidths stays absolute in each parameter's own unit, so the printout divides
// k and lambda by the truth.
struct Deviation {
    double threshold;  // V
    double k;          // relative
    double lambda;     // relative
    SquareLawParams halfWidths;
    bool covered[3];
};

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value. After a failed
// parse or fit the caller still gets a Deviation and goes on to the next seed.
Deviation fitOnce(const MosfetParams& truth, unsigned seed) {
    const BoardCapture capture = captureOutputFamily(truth, 2, seed);
    OutputFamily family;
    std::string error;
    EXPECT_TRUE(familyFromFile(captureHeader(), captureBody(capture), family, error)) << error;
    const SquareLawFit fit = fitSquareLaw(family);
    EXPECT_TRUE(fit.converged) << fit.failure;
    const SquareLawParams& p = fit.params;
    const SquareLawParams& h = fit.halfWidths95;
    // Coverage compares absolute with absolute. With a true k of 0.05, a fit of 0.0505 is stored
    // as 0.01 but is covered once h.k reaches 0.0005.
    return {p.threshold - truth.threshold,
            (p.k - truth.k) / truth.k,
            (p.lambda - truth.lambda) / truth.lambda,
            h,
            {std::fabs(p.threshold - truth.threshold) <= h.threshold, std::fabs(p.k - truth.k) <= h.k,
             std::fabs(p.lambda - truth.lambda) <= h.lambda}};
}

class Accuracy : public testing::TestWithParam<MosfetParams> {};

TEST_P(Accuracy, TwentySeedsMeetTheGoals) {
    const MosfetParams truth = GetParam();
    std::printf("Vth %.3f V, k %.4f A/V^2, lambda %.3f 1/V, noise 2 LSB\n", truth.threshold, truth.k, truth.lambda);
    std::printf("seed  dVth/mV (95%%)    dk/k/%% (95%%)    dl/l/%% (95%%)   covered (Vth k lambda)\n");
    int covered[3] = {0, 0, 0};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const Deviation d = fitOnce(truth, seed);
        std::printf("%4u %7.2f (%4.2f) %7.3f (%5.3f) %7.3f (%5.3f)   %d %d %d\n", seed, d.threshold * 1e3,
                    d.halfWidths.threshold * 1e3, d.k * 100, d.halfWidths.k / truth.k * 100, d.lambda * 100,
                    d.halfWidths.lambda / truth.lambda * 100, d.covered[0], d.covered[1], d.covered[2]);
        // Limits are 10 mV, 2 % and 10 %: a true k of 0.05 allows 0.049 to 0.051.
        EXPECT_LE(std::fabs(d.threshold), 0.010) << "seed " << seed;
        EXPECT_LE(std::fabs(d.k), 0.02) << "seed " << seed;
        EXPECT_LE(std::fabs(d.lambda), 0.10) << "seed " << seed;
        for (int p = 0; p < 3; ++p) {
            covered[p] += d.covered[p];
        }
    }
    std::printf("intervals covering the truth: Vth %d/20, k %d/20, lambda %d/20\n", covered[0], covered[1], covered[2]);
    for (int p = 0; p < 3; ++p) {
        // 95 % intervals cover the truth in 19 of 20 runs on average, so up to two misses per
        // parameter pass.
        EXPECT_GE(covered[p], 18) << "parameter " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(AwayFromDefaults, Accuracy,
                         testing::Values(MosfetParams{1.6, 0.05, 0.08, 100}, MosfetParams{2.05, 0.12, 0.03, 100}));

}  // namespace
