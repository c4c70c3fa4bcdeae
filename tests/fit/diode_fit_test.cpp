// The diode's fit core on captures simulated here: the diode circuit (output 0 --R-- anode,
// cathode at ground) solved by bisection for each of output 0's 1024 codes, both readings with
// Gaussian noise and rounded to 10 bits as the board reads them. The truth is the simulation's;
// the fit is checked against it over many seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "diode_fit.h"

#ifndef SEED_COUNT
#define SEED_COUNT 20
#endif

namespace {

constexpr unsigned seedCount = SEED_COUNT;
constexpr double rail = 5;

// A diode with an optional second exponential beside the ideal one (the recombination current
// of a real junction): I = IS (exp(Vj / (N U_T)) - 1) + ISR (exp(Vj / (NR U_T)) - 1),
// Vj = U - I RS.
struct Truth {
    double is;
    double n;
    double rs;
    double isr = 0;
    double nr = 2;
};

constexpr double celsius = 27;

double junctionCurrent(const Truth& t, double vj) {
    const double vt = thermalVoltage(celsius);
    return t.is * std::expm1(vj / (t.n * vt)) + t.isr * std::expm1(vj / (t.nr * vt));
}

// The current when supply drives the diode through r: bisection on I.
double circuitCurrent(const Truth& t, double supply, double r) {
    double low = 0, high = supply / r;
    for (int step = 0; step < 200; ++step) {
        const double mid = (low + high) / 2;
        (junctionCurrent(t, supply - mid * (r + t.rs)) > mid ? low : high) = mid;
    }
    return (low + high) / 2;
}

// One capture as the board takes it: output 0 through the codes 0 to 1023, each step read on
// channel 0 (output 0) and channel 1 (the anode), with noiseLsb of noise on each reading.
DiodeReadings capture(const Truth& t, double r, double noiseLsb, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, noiseLsb);
    const auto read = [&](double volts) {
        return std::clamp(std::round(volts * 1023 / rail + noise(random)), 0.0, 1023.0);
    };
    DiodeReadings readings;
    readings.name = "R" + std::to_string(static_cast<long>(r));
    readings.rSeries = r;
    readings.supplyVoltsPerCode = readings.anodeVoltsPerCode = rail / 1023;
    for (int code = 0; code < 1024; ++code) {
        const double supply = code * rail / 1023;
        const double anode = supply - r * circuitCurrent(t, supply, r);
        DiodeReadings::Sample s;
        s.supplyCode = read(supply);
        s.anodeCode = read(anode);
        s.supplyVolts = s.supplyCode * rail / 1023;
        s.anodeVolts = s.anodeCode * rail / 1023;
        readings.samples.push_back(s);
    }
    return readings;
}

DiodeFit fitSeed(const Truth& t, const std::vector<double>& resistors, double noiseLsb, unsigned seed) {
    std::vector<DiodeReadings> captures;
    for (size_t k = 0; k < resistors.size(); ++k) {
        captures.push_back(capture(t, resistors[k], noiseLsb, seed * 31 + unsigned(k)));
    }
    return fitDiode(captures, thermalVoltage(celsius));
}

bool covers(const DiodeParameter& p, double truth, bool logarithmic = false) {
    return logarithmic ? std::fabs(std::log(p.value) - std::log(truth)) <= p.halfWidth
                       : std::fabs(p.value - truth) <= p.halfWidth;
}

// The built-in diode of veltra-sim (sim/junctions.h) and two others.
const Truth builtIn{2.52e-9, 1.752, 0.568};
const Truth silicon{4e-15, 1.05, 1.8};
const Truth leaky{8e-8, 2.1, 4};

struct CoverageCase {
    const char* name;
    Truth truth;
    std::vector<double> resistors;
    double noiseLsb;
    bool rsDetermined;
};

void PrintTo(const CoverageCase& c, std::ostream* out) {
    *out << c.name;
}

class DiodeCoverage : public testing::TestWithParam<CoverageCase> {};

// Over the seeds: the 95 % intervals cover the truth about as often as they say, the model is
// called adequate, RS is determined exactly where the captures reach its currents, and where
// it is not the bound holds the truth.
TEST_P(DiodeCoverage, IntervalsHoldTheTruth) {
    const CoverageCase& c = GetParam();
    unsigned coverIs = 0, coverN = 0, coverRs = 0, adequate = 0, rsDetermined = 0, bounded = 0;
    double worstIs = 0, worstN = 0, worstRs = 0;
    for (unsigned seed = 1; seed <= seedCount; ++seed) {
        const DiodeFit fit = fitSeed(c.truth, c.resistors, c.noiseLsb, seed);
        ASSERT_TRUE(fit.converged) << "seed " << seed << ": " << fit.failure;
        EXPECT_TRUE(fit.is.determined && fit.n.determined) << "seed " << seed;
        coverIs += covers(fit.is, c.truth.is, true);
        coverN += covers(fit.n, c.truth.n);
        worstIs = std::max(worstIs, std::fabs(std::log(fit.is.value / c.truth.is)));
        worstN = std::max(worstN, std::fabs(fit.n.value - c.truth.n));
        if (fit.rs.determined) {
            ++rsDetermined;
            coverRs += covers(fit.rs, c.truth.rs);
            worstRs = std::max(worstRs, std::fabs(fit.rs.value - c.truth.rs));
        } else {
            EXPECT_EQ(fit.rs.value, 0) << "seed " << seed;
            bounded += fit.rsBoundKnown && fit.rsUpperBound >= c.truth.rs;
        }
        adequate += fit.adequate;
    }
    std::printf(
        "%s: covering IS %u, N %u, RS %u of %u (RS determined in %u, bounded in %u); adequate %u; "
        "largest error ln IS %.4f, N %.4f, RS %.4f Ohm\n",
        c.name, coverIs, coverN, coverRs, seedCount, rsDetermined, bounded, adequate, worstIs, worstN, worstRs);
    // 95 % of 20 seeds is 19; 17 or fewer happens by chance in 1.6 % of tables.
    const unsigned least = seedCount * 17 / 20;
    EXPECT_GE(coverIs, least);
    EXPECT_GE(coverN, least);
    EXPECT_GE(adequate, seedCount * 19 / 20);
    if (c.rsDetermined) {
        // At 5 LSB RS's interval is now and then wider than half its value: not determined then.
        EXPECT_GE(rsDetermined, seedCount * 19 / 20);
        EXPECT_GE(coverRs, rsDetermined * 17 / 20);
    } else {
        EXPECT_EQ(rsDetermined, 0u);
        EXPECT_GE(bounded, least);
    }
}

INSTANTIATE_TEST_SUITE_P(Diodes, DiodeCoverage,
                         testing::Values(CoverageCase{"builtIn_100_and_10k", builtIn, {100, 10000}, 2, true},
                                         CoverageCase{"builtIn_100", builtIn, {100}, 2, true},
                                         CoverageCase{"builtIn_10k", builtIn, {10000}, 2, false},
                                         CoverageCase{"builtIn_1M_below_the_knee", builtIn, {1e6}, 2, false},
                                         CoverageCase{"silicon_100_and_10k", silicon, {100, 10000}, 2, true},
                                         CoverageCase{"leaky_100_and_10k", leaky, {100, 10000}, 2, true},
                                         CoverageCase{"builtIn_100_and_10k_5lsb", builtIn, {100, 10000}, 5, true}),
                         [](const testing::TestParamInfo<CoverageCase>& info) { return std::string(info.param.name); });

// The 10 kΩ capture adds the microamperes, where IS and N show without RS: together with the
// 100 Ω one their intervals are much narrower than from the 100 Ω one alone, seed by seed.
TEST(DiodeCaptures, TwoResistorsDetermineIsAndNBetter) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const DiodeFit alone = fitSeed(builtIn, {100}, 2, seed);
        const DiodeFit both = fitSeed(builtIn, {100, 10000}, 2, seed);
        ASSERT_TRUE(alone.converged && both.converged) << alone.failure << both.failure;
        EXPECT_LT(both.is.halfWidth, 0.6 * alone.is.halfWidth) << "seed " << seed;
        EXPECT_LT(both.n.halfWidth, 0.6 * alone.n.halfWidth) << "seed " << seed;
        EXPECT_TRUE(both.rs.determined);
        ASSERT_EQ(both.captures.size(), 2u);
        EXPECT_GT(both.captures[0].points, 500u);
        EXPECT_GT(both.captures[1].points, 500u);
    }
}

// A junction with a strong recombination current beside the ideal one: two exponentials that
// one Shockley law cannot follow. The fit says so in every seed.
TEST(DiodeCaptures, RecombinationCurrentIsNotAdequate) {
    const Truth recombining{1e-14, 1.0, 0.5, 2e-9, 2.0};
    for (unsigned seed = 1; seed <= 5; ++seed) {
        const DiodeFit fit = fitSeed(recombining, {100, 10000}, 2, seed);
        ASSERT_TRUE(fit.converged) << fit.failure;
        EXPECT_FALSE(fit.adequate) << "seed " << seed;
        ASSERT_FALSE(fit.warnings.empty());
        EXPECT_EQ(fit.warnings.front().find("Das Shockley-Modell mit Serienwiderstand beschreibt die Messung nicht"),
                  0u);
        EXPECT_FALSE(fit.check.failed.empty());
    }
}

// U_T is k T / q at the temperature given: fitted at 25 °C instead of the simulation's 27 °C,
// N comes out larger by the ratio of the absolute temperatures, IS the same.
TEST(DiodeCaptures, TemperatureScalesN) {
    EXPECT_NEAR(thermalVoltage(25), 0.025693, 1e-6);
    std::vector<DiodeReadings> captures = {capture(builtIn, 100, 2, 7), capture(builtIn, 10000, 2, 8)};
    const DiodeFit at27 = fitDiode(captures, thermalVoltage(27));
    const DiodeFit at25 = fitDiode(captures, thermalVoltage(25));
    ASSERT_TRUE(at27.converged && at25.converged);
    EXPECT_NEAR(at25.n.value / at27.n.value, 300.15 / 298.15, 1e-6);
    EXPECT_NEAR(at25.is.value / at27.is.value, 1, 1e-5);
    EXPECT_NEAR(at25.rs.value, at27.rs.value, 1e-6);
}

// Captures with nothing of the diode in them: a flat line of zeros is refused as a value.
TEST(DiodeCaptures, NoCurrentIsNoFit) {
    DiodeReadings empty;
    empty.name = "leer";
    empty.samples.resize(1024);
    const DiodeFit fit = fitDiode({empty}, thermalVoltage(25));
    EXPECT_FALSE(fit.converged);
    EXPECT_FALSE(fit.failure.empty());
}

}  // namespace
