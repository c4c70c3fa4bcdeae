// The fit of a kennwerte capture (9 curves of 1024 samples, 2 LSB of noise) from its raw
// readings and from the plain family, and the noise estimate, against the baseline of taking
// the capture from the virtual board's model in the same process.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "board.h"
#include "readings.h"
#include "square_law_fit.h"

namespace {

// Sweeps the supply over all 1024 codes at each of nine gate codes. The noise seed is a parameter,
// so the fits and the noise estimate can work on the same simulated setup. With raw false, the
// samples are reduced to what a plain family tells.
Readings capture(unsigned seed, bool raw) {
    BoardSetup setup;
    setup.mosfet = {2.05, 0.12, 0.03, 100};
    setup.noiseLsb = 2;
    setup.seed = seed;
    Board board(setup);
    Readings readings;
    readings.fromRawReadings = raw;
    readings.parameterResolutionVolts = 1e-3;
    for (int i = 0; i < 9; ++i) {
        // Gate codes run from 440 to 600 in steps of 20, which is about 2.15 V to 2.93 V at 5 V
        // for code 1023.
        const auto gate = static_cast<uint16_t>(440 + 20 * i);
        board.setAnalogOut(1, gate);
        ReadingCurve curve;
        curve.position = i;
        curve.curveIndex = static_cast<uint16_t>(i);
        curve.gateVolts = gate * 5.0 / 1023;
        for (uint16_t supply = 0; supply < 1024; ++supply) {
            board.setAnalogOut(0, supply);
            const double s = board.analogIn(0) * readings.voltsPerCode;
            const double d = board.analogIn(1) * readings.voltsPerCode;
            // Noise can lift the drain reading to the supply reading or above it. In the plain
            // family such a sample, equality included, is marked censored and carries the drain
            // voltage in place of the supply.
            const bool censored = !raw && !(s > d);
            curve.samples.push_back({censored ? d : s, d, censored});
        }
        readings.curves.push_back(std::move(curve));
    }
    return readings;
}

void BM_CaptureBaseline(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(capture(1, true));
    }
}
BENCHMARK(BM_CaptureBaseline)->Unit(benchmark::kMillisecond);

void BM_FitRawReadings(benchmark::State& state) {
    // The capture is taken once before the loop, so only the fit is timed.
    const Readings readings = capture(1, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fitSquareLaw(readings));
    }
}
BENCHMARK(BM_FitRawReadings)->Unit(benchmark::kMillisecond);

void BM_FitPlainFamily(benchmark::State& state) {
    const Readings readings = capture(1, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fitSquareLaw(readings));
    }
}
BENCHMARK(BM_FitPlainFamily)->Unit(benchmark::kMillisecond);

void BM_NoiseEstimate(benchmark::State& state) {
    const Readings readings = capture(1, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(readingNoise(readings));
    }
}
BENCHMARK(BM_NoiseEstimate)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
