// The virtual board's built-in junction devices over one sweep of output 0 (1024 steps, channels
// 1 and 2 read at each, as the firmware takes a sequence), each sweep at the next of the family's
// output-1 codes: the bipolar transistor by the Newton solver the board uses, against the
// bisection it falls back to, in the same run; and the diode. A paced sequence of 1024 steps
// takes 355.6 ms on the line.
#include <benchmark/benchmark.h>

#include <memory>

#include "board.h"
#include "junctions.h"

namespace {

constexpr int steps = 1024;
constexpr uint16_t output1Codes[] = {100, 190, 280, 370, 460, 550, 640, 730, 820, 910};

// The NPN solved by bisection alone, as the board did before the Newton solver: once per step,
// channel 1 and 2 read from the same solution.
class BisectionNpn : public Device {
public:
    explicit BisectionNpn(const BoardSetup& boardSetup) : setup(boardSetup) {}

    Volts volts(uint16_t output0Code, uint16_t output1Code) override {
        if (output0Code != output0 || output1Code != output1) {
            const BjtNodes nodes =
                npnNodesByBisection(setup.bjt, outputVolts(setup.errors, 0, output0Code),
                                    outputVolts(setup.errors, 1, output1Code), setup.mosfet.rDrain, setup.rBase);
            latest = {nodes.collector, nodes.base};
            output0 = output0Code;
            output1 = output1Code;
        }
        return latest;
    }

private:
    BoardSetup setup;
    int output0 = -1;
    int output1 = -1;
    Volts latest;
};

void sweeps(benchmark::State& state, Board& board) {
    size_t curve = 0;
    unsigned sum = 0;
    for (auto _ : state) {
        board.setAnalogOut(1, output1Codes[curve++ % std::size(output1Codes)]);
        for (int i = 0; i < steps; ++i) {
            board.setAnalogOut(0, static_cast<uint16_t>(i));
            sum += board.analogIn(1) + board.analogIn(2);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["steps"] = steps;
}

BoardSetup setupOf(circuit::Kind kind) {
    BoardSetup setup;
    setup.circuit = kind;
    return setup;
}

void BM_NpnSweep(benchmark::State& state) {
    Board board(setupOf(circuit::Kind::Npn));
    sweeps(state, board);
}

void BM_PnpSweep(benchmark::State& state) {
    Board board(setupOf(circuit::Kind::Pnp));
    sweeps(state, board);
}

void BM_NpnSweepBisection(benchmark::State& state) {
    const BoardSetup setup = setupOf(circuit::Kind::Npn);
    Board board(setup, std::make_unique<BisectionNpn>(setup));
    sweeps(state, board);
}

void BM_DiodeSweep(benchmark::State& state) {
    Board board(setupOf(circuit::Kind::Diode));
    sweeps(state, board);
}

}  // namespace

BENCHMARK(BM_NpnSweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PnpSweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NpnSweepBisection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiodeSweep)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
