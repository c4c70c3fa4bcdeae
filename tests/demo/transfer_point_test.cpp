// The current at one drain reading from a sweep of noisy readings, on synthetic sweeps whose
// true current is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "transfer_point.h"

namespace {

constexpr size_t samples = 1024;

// A sweep of the supply over the codes 0 to 1023: the true drain voltage (code) at each supply
// code, both readings with Gaussian noise and rounded to 10 bits as the board reads them.
struct Sweep {
    std::vector<uint16_t> supply;
    std::vector<uint16_t> drain;

    Sweep(const std::function<double(double)>& trueDrain, double noise, std::mt19937& random) {
        std::normal_distribution<double> error(0, noise > 0 ? noise : 1);
        const auto read = [&](double code) {
            const double noisy = noise > 0 ? code + error(random) : code;
            return static_cast<uint16_t>(std::clamp(std::lround(noisy), 0L, 1023L));
        };
        for (size_t j = 0; j < samples; ++j) {
            supply.push_back(read(static_cast<double>(j)));
            drain.push_back(read(trueDrain(static_cast<double>(j))));
        }
    }

    std::optional<double> at(double target, double halfWidth = 10) const {
        return currentAtDrainReading(supply.data(), drain.data(), samples, target, halfWidth);
    }
};

// Drain behind 100 Ohm of a conductance g (in units of 1 / 100 Ohm) above a knee: the current
// is g * (drain - knee) above the knee and 0 below, so the drain is known in closed form.
std::function<double(double)> conductance(double g, double knee) {
    return [=](double supply) { return supply <= knee ? supply : knee + (supply - knee) / (1 + g); };
}

double trueCurrent(double g, double knee, double drain) {
    return drain <= knee ? 0 : g * (drain - knee);
}

// A triode-like curve: current g * drain - h * drain^2, so supply = drain * (1 + g) - h * drain^2.
constexpr double curvedG = 4;
constexpr double curvedH = 0.004;

double curvedDrain(double supply) {
    const double a = 1 + curvedG;
    return (a - std::sqrt(a * a - 4 * curvedH * supply)) / (2 * curvedH);
}

struct ExactCase {
    const char* name;
    double g;  // conductance above the knee; a negative value takes the curved sweep
    double knee;
    double target;
};

void PrintTo(const ExactCase& c, std::ostream* os) {
    *os << c.name;
}

class ExactSweep : public testing::TestWithParam<ExactCase> {};

// Without noise the estimate is the current at the target within the rounding of the readings
// (half a code on the drain, times the steepness of the curve).
TEST_P(ExactSweep, GivesTheCurrentAtTheTarget) {
    const ExactCase& c = GetParam();
    std::mt19937 random(1);
    const bool curved = c.g < 0;
    const Sweep sweep(curved ? curvedDrain : conductance(c.g, c.knee), 0, random);
    const std::optional<double> current = sweep.at(c.target);
    ASSERT_TRUE(current.has_value());
    const double truth =
        curved ? curvedG * c.target - curvedH * c.target * c.target : trueCurrent(c.g, c.knee, c.target);
    EXPECT_NEAR(*current, truth, 0.2 + 0.2 * std::fabs(curved ? curvedG : c.g));
}

INSTANTIATE_TEST_SUITE_P(TransferPoint, ExactSweep,
                         testing::Values(ExactCase{"NoCurrent", 0, 0, 500}, ExactCase{"Shallow", 0.5, 100, 400},
                                         ExactCase{"Steep", 7, 80, 100}, ExactCase{"Curved", -1, 0, 100},
                                         ExactCase{"NearTheEnd", 0, 0, 1015}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sweep whose drain ends below the target gives no dot, also when readings near the target
// exist; one whose drain passes the target inside the sweep gives one.
TEST(TransferPoint, NothingWhereTheSweepEndsBelowTheTarget) {
    std::mt19937 random(1);
    // The drain ends at 1023 / 4 = 255.75.
    const Sweep sweep([](double s) { return s / 4; }, 0, random);
    EXPECT_FALSE(sweep.at(262).has_value());
    EXPECT_FALSE(sweep.at(600).has_value());
    const std::optional<double> reached = sweep.at(250);
    ASSERT_TRUE(reached.has_value());
    EXPECT_NEAR(*reached, 750, 2.5);
}

// A stretch of fewer than five samples, or a drain that does not rise, gives nothing.
TEST(TransferPoint, NothingFromTooFewSamplesOrAFlatDrain) {
    std::vector<uint16_t> supply(samples);
    std::vector<uint16_t> drain(samples);
    for (size_t j = 0; j < samples; ++j) {
        supply[j] = static_cast<uint16_t>(j);
        drain[j] = static_cast<uint16_t>(std::min<size_t>(10 * j, 1023));
    }
    // Three readings (490, 500, 510) within 15 of the target, five (480 to 520) within 25.
    EXPECT_FALSE(currentAtDrainReading(supply.data(), drain.data(), samples, 500, 15).has_value());
    const std::optional<double> five = currentAtDrainReading(supply.data(), drain.data(), samples, 500, 25);
    ASSERT_TRUE(five.has_value());
    EXPECT_NEAR(*five, 50 - 500, 1e-9);
    const std::vector<uint16_t> flat(samples, 400);
    EXPECT_FALSE(currentAtDrainReading(supply.data(), flat.data(), samples, 400, 10).has_value());
    EXPECT_FALSE(currentAtDrainReading(supply.data(), drain.data(), 0, 0, 10).has_value());
}

struct NoiseCase {
    const char* name;
    double g;
    double knee;
    double target;
    double noise;
    double maxSpread;  // largest standard deviation of the estimate allowed
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.name;
}

class NoisySweep : public testing::TestWithParam<NoiseCase> {};

// Noise on both readings moves the estimate about the truth but not away from it: over many
// sweeps the mean stays within a tenth of a code, and where no current flows hardly an estimate
// reaches the 2.5 codes that would round to a current of more than 2 (a single sample's
// difference of the readings does so in one case of five at 2 LSB).
TEST_P(NoisySweep, IsUnbiasedAndTight) {
    const NoiseCase& c = GetParam();
    std::mt19937 random(7);
    const int trials = 2000;
    const double truth = trueCurrent(c.g, c.knee, c.target);
    double sum = 0;
    double squares = 0;
    int falseConduction = 0;
    for (int i = 0; i < trials; ++i) {
        const Sweep sweep(conductance(c.g, c.knee), c.noise, random);
        const std::optional<double> current = sweep.at(c.target);
        ASSERT_TRUE(current.has_value()) << "trial " << i;
        sum += *current - truth;
        squares += (*current - truth) * (*current - truth);
        falseConduction += truth == 0 && *current >= 2.5;
    }
    const double mean = sum / trials;
    const double spread = std::sqrt(squares / trials - mean * mean);
    // A tenth of a code, and four standard errors of the mean for chance.
    EXPECT_LT(std::fabs(mean), 0.1 + 4 * spread / std::sqrt(trials));
    EXPECT_LT(spread, c.maxSpread);
    EXPECT_LE(falseConduction, trials / 1000);
}

INSTANTIATE_TEST_SUITE_P(TransferPoint, NoisySweep,
                         testing::Values(NoiseCase{"NoCurrent", 0, 0, 500, 2, 0.8},
                                         NoiseCase{"BelowTheKnee", 1, 700, 400, 2, 0.8},
                                         NoiseCase{"Shallow", 0.5, 100, 400, 2, 0.9},
                                         NoiseCase{"Steep", 6, 50, 120, 2, 2.0},
                                         NoiseCase{"FiveLsb", 1, 200, 500, 5, 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
