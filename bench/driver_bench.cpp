// The board driver against veltra-sim. Built three times: with VELTRA_BENCH_PACED the board
// sends at the line rate and one analogSequence of 1024 pairs is timed (wall time over line
// time, CPU time over wall time), with VELTRA_BENCH_LATENCY also behind the adapter model's
// 16 ms latency timer; without them the board answers at once and the round trip of one
// simple request is timed against the round trip of one byte through a pseudo-terminal echo.
// Each ends with a line of its figures against their goals. With VELTRA_BENCH_SPICE the board's
// transistor is a LEVEL=3 SPICE card, and each sequence runs at a gate code not set before, so
// each costs ngspice one new sweep (timed apart, as the gate write's reply).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_process.h"
#include "spice_cards.h"
#include "temp_dir.h"
#include "veltra.h"

namespace {

// Keeps the counters of every run for the closing line of figures.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            for (const auto& [counter, value] : run.counters) {
                counters[name + "." + counter] = value.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> counters;
};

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
#ifdef VELTRA_BENCH_SPICE
    static uint16_t gate = 400;
    double gateWrites = 0;
#endif
    for (auto _ : state) {
#ifdef VELTRA_BENCH_SPICE
        const auto writeStart = std::chrono::steady_clock::now();
        board.analogWrite1(gate++);
        gateWrites += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - writeStart).count();
#endif
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        board.analogSequence(0, a, 0, 1, b, 0, 0, 1, 1024);
        cpu += cpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["wall_over_line"] = wall / static_cast<double>(state.iterations()) / lineTimeSeconds;
    state.counters["cpu_over_wall"] = cpu / wall;
#ifdef VELTRA_BENCH_SPICE
    state.counters["new_gate_write_ms"] = gateWrites / static_cast<double>(state.iterations());
#endif
}
BENCHMARK(BM_AnalogSequencePaced)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void printFigures(const FigureReporter& figures) {
    if (figures.counters.count("BM_AnalogSequencePaced.wall_over_line") == 0) {
        return;
    }
#if defined(VELTRA_BENCH_SPICE)
    const char* const setting = "paced, SPICE transistor, a new gate code each";
    const char* const wallGoal = "1.01";
#elif defined(VELTRA_BENCH_LATENCY)
    const char* const setting = "paced, adapter latency 16 ms";
    const char* const wallGoal = "1.05";
#else
    const char* const setting = "paced";
    const char* const wallGoal = "1.01";
#endif
    std::cout << "figures (" << setting << "): wall/line "
              << figures.counters.at("BM_AnalogSequencePaced.wall_over_line") << " (goal <= " << wallGoal
              << "), cpu/wall " << figures.counters.at("BM_AnalogSequencePaced.cpu_over_wall") << " (goal <= 0.01)";
#ifdef VELTRA_BENCH_SPICE
    std::cout << ", gate write with a new sweep " << figures.counters.at("BM_AnalogSequencePaced.new_gate_write_ms")
              << " ms";
#endif
    std::cout << std::endl;
}
#else
// The floor of a round trip: one byte to a process at the far end of a pseudo-terminal,
// which writes it straight back.
class PtyEcho {
public:
    PtyEcho() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        echo = ::fork();
        if (echo == 0) {
            char buffer[256];
            for (;;) {
                pollfd entry{master, POLLIN, 0};
                ::poll(&entry, 1, -1);
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0 || ::write(master, buffer, static_cast<size_t>(n)) != n) {
                    ::_exit(0);
                }
            }
        }
    }
    ~PtyEcho() {
        ::kill(echo, SIGTERM);
        ::waitpid(echo, nullptr, 0);
        ::close(slave);
        ::close(master);
    }

    uint8_t roundTrip(uint8_t byte) {
        if (::write(slave, &byte, 1) != 1) {
            throw std::runtime_error("echo write failed");
        }
        pollfd entry{slave, POLLIN, 0};
        ::poll(&entry, 1, 1000);
        if (::read(slave, &byte, 1) != 1) {
            throw std::runtime_error("no echo");
        }
        return byte;
    }

private:
    int master = -1;
    int slave = -1;
    pid_t echo = -1;
};

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Request and echo alternate, so both see the same load on a busy machine; the counters are
// the medians of the single calls.
void BM_RoundTripOverEchoFloor(benchmark::State& state) {
    Veltra& board = *Veltra::getInstance();
    PtyEcho echo;
    std::vector<double> requestUs;
    std::vector<double> floorUs;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(board.digitalRead0());
        const auto between = Clock::now();
        benchmark::DoNotOptimize(echo.roundTrip(7));
        const auto end = Clock::now();
        requestUs.push_back(std::chrono::duration<double, std::micro>(between - start).count());
        floorUs.push_back(std::chrono::duration<double, std::micro>(end - between).count());
    }
    state.counters["request_us"] = median(requestUs);
    state.counters["floor_us"] = median(floorUs);
    state.counters["over_floor"] = median(requestUs) / median(floorUs);
}
BENCHMARK(BM_RoundTripOverEchoFloor)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void printFigures(const FigureReporter& figures) {
    if (figures.counters.count("BM_RoundTripOverEchoFloor.over_floor") == 0) {
        return;
    }
    std::cout << "figures (unpaced): round trip " << figures.counters.at("BM_RoundTripOverEchoFloor.request_us")
              << " us, pty echo floor " << figures.counters.at("BM_RoundTripOverEchoFloor.floor_us") << " us, ratio "
              << figures.counters.at("BM_RoundTripOverEchoFloor.over_floor") << " (goal <= 1.3)" << std::endl;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(VELTRA_BENCH_SPICE)
    TempDir dir;
    writeFile(dir.file("n3.lib"), level3SpiceFile);
    SimProcess sim({"--pace", "--spice", dir.file("n3.lib")});
#elif defined(VELTRA_BENCH_LATENCY)
    SimProcess sim({"--pace", "--adapter-latency", "16"});
#elif defined(VELTRA_BENCH_PACED)
    SimProcess sim({"--pace"});
#else
    SimProcess sim;
#endif
    ::setenv("VELTRA_DEVICE", sim.device().c_str(), 1);
    Veltra::getInstance();
    benchmark::Initialize(&argc, argv);
    FigureReporter figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    benchmark::Shutdown();
    printFigures(figures);
    return 0;
}
