// The board driver against veltra-sim. Built twice: with VELTRA_BENCH_PACED the board
// sends at the line rate and one analogSequence of 1024 pairs is timed (wall time over
// line time, CPU time over wall time); without it the board answers at once and the round
// trip of one simple request is timed, reported as the median of repetitions.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "sim_process.h"
#include "veltra.h"

namespace {

#ifdef VELTRA_BENCH_PACED
constexpr double lineTimeSeconds = 4097 * 10.0 / 115200;

double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

void BM_AnalogSequencePaced(benchmark::State& state) {
    Veltra& board = *Veltra::getInstance();
    uint16_t a[1024];
    uint16_t b[1024];
    double wall = 0;
    double cpu = 0;
    for (auto _ : state) {
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        board.analogSequence(0, a, 0, 1, b, 0, 0, 1, 1024);
        cpu += cpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["wall_over_line"] = wall / static_cast<double>(state.iterations()) / lineTimeSeconds;
    state.counters["cpu_over_wall"] = cpu / wall;
}
BENCHMARK(BM_AnalogSequencePaced)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
#else
void BM_SimpleRequestRoundTrip(benchmark::State& state) {
    Veltra& board = *Veltra::getInstance();
    for (auto _ : state) {
        benchmark::DoNotOptimize(board.digitalRead0());
    }
}
BENCHMARK(BM_SimpleRequestRoundTrip)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef VELTRA_BENCH_PACED
    SimProcess sim({"--pace"});
#else
    SimProcess sim;
#endif
    ::setenv("VELTRA_DEVICE", sim.device().c_str(), 1);
    Veltra::getInstance();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
