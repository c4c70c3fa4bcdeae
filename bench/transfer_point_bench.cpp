// kennlinie2's dots from noisy readings. First a table: over 20 seeds of the virtual board's
// model at 2 LSB (and 5 LSB) of reading noise, the error of each dot against the model's transfer
// curve, for the estimate the demo takes now and for the rule it took before (every sample whose
// drain reading equals the curve's drain step). Then the cost of each per sequence, against the
// 355.6 ms that one paced sequence takes on the line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "board.h"
#include "transfer_point.h"

namespace {

constexpr int samples = 1024;
// 204.6 codes per volt; dividing a code by it gives volts, so gate code 450 is about 2.2 V.
constexpr double codesPerVolt = 1023 / 5.0;

struct Readings {
    std::vector<uint16_t> supply = std::vector<uint16_t>(samples);
    std::vector<uint16_t> drain = std::vector<uint16_t>(samples);
};

// One sweep as the board's firmware takes it: supply code i, then input 0, then input 1.
Readings sweep(Board& board, uint16_t gate) {
    Readings r;
    board.setAnalogOut(1, gate);
    for (int i = 0; i < samples; ++i) {
        board.setAnalogOut(0, static_cast<uint16_t>(i));
        r.supply[i] = board.analogIn(0);
        r.drain[i] = board.analogIn(1);
    }
    return r;
}

// Sums up the errors of one rule, in ADC codes. Dots whose true value is exactly 0 are also
// counted apart, because there any reading above 0 is pure noise.
struct Errors {
    double squares = 0;
    double worst = 0;
    size_t dots = 0;
    size_t zeroDots = 0;
    size_t zeroAbove2 = 0;

    void add(double value, double truth) {
        squares += (value - truth) * (value - truth);
        worst = std::max(worst, std::fabs(value - truth));
        ++dots;
        if (truth == 0) {
            ++zeroDots;
            zeroAbove2 += value > 2;
        }
    }
    void print(const char* what) const {
        std::printf("  %-7s %6zu dots  RMS %6.2f LSB  worst %6.2f LSB  below threshold %4zu dots, %4zu above 2 LSB\n",
                    what, dots, std::sqrt(squares / static_cast<double>(dots)), worst, zeroDots, zeroAbove2);
    }
};

// Both rules are judged on the very same sweeps, so a difference between their rows comes from the
// rule and not from the noise. Each pair of rows covers 20 seeds with 41 gate codes each, 820
// sweeps.
void accuracyTable() {
    struct Set {
        const char* name;
        MosfetParams params;
    };
    const Set sets[] = {{"Vth 1.9 V, k 0.08, lambda 0.05", {1.9, 0.08, 0.05, 100}},
                        {"Vth 1.2 V, k 0.3, lambda 0.1", {1.2, 0.3, 0.1, 100}},
                        {"Vth 2.8 V, k 0.02, lambda 0.02", {2.8, 0.02, 0.02, 100}},
                        {"Vth 1.6 V, k 0.05, lambda 0", {1.6, 0.05, 0, 100}}};
    for (const double noise : {2.0, 5.0}) {
        for (const Set& set : sets) {
            std::printf("%s, %.0f LSB, seeds 1 to 20:\n", set.name, noise);
            const Mosfet model(set.params);
            Errors estimate;
            Errors single;
            for (unsigned seed = 1; seed <= 20; ++seed) {
                BoardSetup setup;
                setup.mosfet = set.params;
                setup.noiseLsb = noise;
                setup.seed = seed;
                // One board serves all gate codes of a seed, so the sweeps follow one another on
                // it as in a real run.
                Board board(setup);
                for (uint16_t gate = 300; gate <= 700; gate += 10) {
                    const Readings r = sweep(board, gate);
                    // The model wants volts and the dots are in codes, so this converts both ways:
                    // the current times rDrain is the voltage drop, and that times codesPerVolt is
                    // the expected dot. A current of 0.01 A through 100 ohms gives 1 V, or 204.6
                    // codes.
                    const auto truth = [&](double drain) {
                        return model.drainCurrent(gate / codesPerVolt, drain / codesPerVolt) * set.params.rDrain *
                               codesPerVolt;
                    };
                    // Ten drain steps, 100 to 1000.
                    for (int target = 100; target < 1024; target += 100) {
                        const std::optional<double> current =
                            currentAtDrainReading(r.supply.data(), r.drain.data(), samples, target);
                        // Without an estimate there is no dot, and the step enters neither the
                        // count nor the error.
                        if (current) {
                            // Rounded and limited to a whole code from 0 to 1023 before comparing,
                            // so a slightly negative estimate counts as 0.
                            estimate.add(std::clamp(std::round(*current), 0.0, 1023.0), truth(target));
                        }
                    }
                    for (int i = 0; i < samples; ++i) {
                        // A step can give several dots or none, depending on how often the noisy
                        // drain reading hits it exactly. Supply 403 and drain 400 give a dot of 3.
                        // Since only drain readings below the supply pass, a dot is at least 1
                        // even where the true current is 0.
                        if (r.drain[i] < r.supply[i] && r.drain[i] % 100 == 0 && r.drain[i] != 0) {
                            single.add(r.supply[i] - r.drain[i], truth(r.drain[i]));
                        }
                    }
                }
            }
            estimate.print("now");
            single.print("before");
        }
    }
}

Readings noisySweep() {
    BoardSetup setup;
    setup.noiseLsb = 2;
    Board board(setup);
    return sweep(board, 450);
}

// One iteration makes the ten estimates of a whole sequence; the sweep itself is taken before the
// loop and is not timed.
void estimatePerSequence(benchmark::State& state) {
    const Readings r = noisySweep();
    for (auto _ : state) {
        for (int target = 100; target < 1024; target += 100) {
            benchmark::DoNotOptimize(currentAtDrainReading(r.supply.data(), r.drain.data(), samples, target));
        }
    }
}
BENCHMARK(estimatePerSequence);

void sampleFilterPerSequence(benchmark::State& state) {
    const Readings r = noisySweep();
    std::vector<uint16_t> dots;
    for (auto _ : state) {
        // clear keeps the capacity, so once the vector has grown the loop times the filter and not
        // the allocation.
        dots.clear();
        for (int i = 0; i < samples; ++i) {
            if (r.drain[i] < r.supply[i] && r.drain[i] % 100 == 0 && r.drain[i] != 0) {
                dots.push_back(static_cast<uint16_t>(r.supply[i] - r.drain[i]));
            }
        }
        benchmark::DoNotOptimize(dots.data());
    }
}
BENCHMARK(sampleFilterPerSequence);

}  // namespace

int main(int argc, char** argv) {
    // Runs before the benchmark arguments are read, so the table is printed whatever filter is
    // given.
    accuracyTable();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
