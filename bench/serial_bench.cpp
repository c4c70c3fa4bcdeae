// One analog sequence (1024 pairs and the status byte, 4097 bytes) streamed from the
// virtual board through USART::readInt, byte by byte and with the reply length announced.
// Paced at the line rate, the figures are wall time over line time (4097 bytes at 86.8 us)
// and the reading process's CPU time over wall time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>

#include "sim_process.h"
#include "usart.h"

namespace {

constexpr double lineTimeSeconds = 4097 * 10.0 / 115200;

double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

void streamSequence(USART& usart, bool hinted) {
    usart.clearInputBuffer();
    for (uint8_t byte : {13, 0, 1}) {
        usart.writeByte(byte);
    }
    usart.writeInt(0);
    usart.writeInt(1);
    usart.writeInt(1024);
    if (hinted) {
        usart.expectReply(4097);
    }
    for (int i = 0; i < 2048; ++i) {
        benchmark::DoNotOptimize(usart.readInt());
    }
    benchmark::DoNotOptimize(usart.readByte());
}

void runSequences(benchmark::State& state, const std::vector<std::string>& simArgs, bool hinted) {
    SimProcess sim(simArgs);
    USART usart;
    usart.setBaudrate(115200);
    usart.openDevice(sim.device());
    double wall = 0;
    double cpu = 0;
    for (auto _ : state) {
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        streamSequence(usart, hinted);
        cpu += cpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["wall_over_line"] = wall / iterations / lineTimeSeconds;
    state.counters["cpu_over_wall"] = cpu / wall;
    state.SetBytesProcessed(state.iterations() * 4097);
    usart.closeDevice();
}

void BM_PacedSequence(benchmark::State& state) {
    runSequences(state, {"--pace"}, false);
}

void BM_UnpacedSequence(benchmark::State& state) {
    runSequences(state, {}, false);
}

void BM_PacedSequenceWithHint(benchmark::State& state) {
    runSequences(state, {"--pace"}, true);
}

void BM_UnpacedSequenceWithHint(benchmark::State& state) {
    runSequences(state, {}, true);
}

BENCHMARK(BM_PacedSequence)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpacedSequence)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedSequenceWithHint)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpacedSequenceWithHint)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
