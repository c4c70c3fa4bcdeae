// kurvix --export of 10^7 points against the I/O floor of the same run: reading the
// measurement file and writing as many text bytes as the export writes, once the same way
// (a new file, synced and renamed) and once plainly (no sync). The files go to
// $KURVIX_BENCH_DIR (default /tmp), so a run on a RAM disk shows the cost without the disk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "replace_file.h"

// Times three ways of producing the same amount of text from one generated measurement file. The
// scratch folder, the measurement file and the export's size are function-local statics, each made
// on first use and then shared by the benchmarks. Both floors first run the real export once to
// learn how many bytes to write, so they depend on a working kurvix binary. After the runs, main
// deletes the files and then the folder.
extern char** environ;

namespace {

constexpr size_t points = 10'000'000;
// Must stay at 64 or below, since the curve index gets the upper six bits of a point's first byte.
constexpr size_t curves = 9;

std::string benchDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("KURVIX_BENCH_DIR");
        std::string pattern =
            std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kurvix-export-bench-XXXXXX";
        // mkdtemp overwrites the six X in place, so pattern holds the real folder name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no scratch folder in " + pattern);
        }
        return pattern;
    }();
    return dir;
}

// A measurement of random points over nine curves, as the demo captures them; made once.
const std::string& measurementFile() {
    static const std::string path = [] {
        std::string bytes(256, '\0');
        bytes.replace(0, 13, "\x1DZORNIKA-MFMD");
        // The explicit length 14 is needed because the bytes contain zeros, at which a plain C
        // string would end.
        bytes.replace(13, 14,
                      std::string("\x01\x00\x00\x00"
                                  "S\x01\x05\x00\x32\x00\xB8\x01\x14\x00",
                                  14));
        const std::pair<int, const char*> texts[] = {{27, "V\n"},   {37, "U_{DS}\n"}, {57, "mA\n"},
                                                     {67, "I_D\n"}, {87, "V\n"},      {97, "U_{GS}\n"}};
        // Each text replaces as many bytes as it is long, so the header stays 256 bytes and the
        // rest of each field stays zero.
        for (const auto& [pos, text] : texts) {
            bytes.replace(static_cast<size_t>(pos), std::string(text).size(), text);
        }
        bytes[117] = 0x0D;
        // The fixed seed gives the same points, and so the same export work, in each run.
        std::mt19937 random(42);
        bytes.resize(256 + 4 * points);
        for (size_t i = 256; i < bytes.size(); i += 4) {
            const unsigned x = random() % 1024;
            const unsigned y = random() % 1024;
            const unsigned curve = random() % curves;
            // Curve 5 with x = 700 gives 5 << 2 | 2 = 22 here and 188 in the next byte; x stays
            // below 1024, so its high part never reaches the curve bits.
            bytes[i] = static_cast<char>((curve << 2) | (x >> 8));
            bytes[i + 1] = static_cast<char>(x & 0xFF);
            bytes[i + 2] = static_cast<char>(y >> 8);
            bytes[i + 3] = static_cast<char>(y & 0xFF);
        }
        const std::string file = benchDir() + "/export.zmf";
        // The temporary stream closes at the end of this statement, so the data is flushed before
        // a child process opens the file.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }();
    return path;
}

void runKurvixExport(const std::string& out) {
    std::vector<std::string> args = {KURVIX_BIN, "--in", measurementFile(), "--export", out};
    // These pointers refer into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Its version line would come between the benchmark's own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected; error messages of the child still appear.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The order matters: waitpid runs only after a successful spawn, and status is read only once
    // the child has been reaped.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("kurvix --export failed");
    }
}

size_t fileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

void BM_KurvixExport(benchmark::State& state) {
    const std::string out = benchDir() + "/export.csv";
    for (auto _ : state) {
        runKurvixExport(out);
    }
    state.counters["text_bytes"] = static_cast<double>(fileSize(out));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points));
}

size_t readWhole(const std::string& path, std::vector<char>& piece) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    size_t read = 0;
    for (ssize_t n; (n = ::read(fd, piece.data(), piece.size())) > 0;) {
        read += static_cast<size_t>(n);
    }
    ::close(fd);
    return read;
}

// Called before the timed loops, so neither this export nor the making of the measurement file
// counts towards a floor.
size_t exportedBytes() {
    static const size_t bytes = [] {
        const std::string exported = benchDir() + "/sized.csv";
        runKurvixExport(exported);
        const size_t size = fileSize(exported);
        std::remove(exported.c_str());
        return size;
    }();
    return bytes;
}

// Reads the measurement file in 1 MiB pieces, then writes the export's number of bytes in
// 1 MiB pieces through the same replace-when-complete writer.
void BM_IoFloor(benchmark::State& state) {
    const std::string out = benchDir() + "/floor.csv";
    const size_t textBytes = exportedBytes();
    std::vector<char> piece(1u << 20, 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(readWhole(measurementFile(), piece));
        sys::replaceFile(out, [&](const sys::Sink& sink) {
            // The last piece may be shorter: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
            for (size_t left = textBytes; left > 0;) {
                const size_t n = std::min(left, piece.size());
                sink(std::string_view(piece.data(), n));
                left -= n;
            }
        });
    }
    state.counters["text_bytes"] = static_cast<double>(textBytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points));
}

// The same bytes written plainly into an existing file, without a sync: the lowest floor.
void BM_IoFloorUnsynced(benchmark::State& state) {
    const std::string out = benchDir() + "/plain.csv";
    const size_t textBytes = exportedBytes();
    std::vector<char> piece(1u << 20, 'x');
    for (auto _ : state) {
        benchmark::DoNotOptimize(readWhole(measurementFile(), piece));
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (size_t left = textBytes; left > 0;) {
            const ssize_t n = ::write(fd, piece.data(), std::min(left, piece.size()));
            if (n <= 0) {
                throw std::runtime_error("write failed");
            }
            // write may accept fewer bytes than asked, so only the accepted count is subtracted
            // and the rest follows in the next turn.
            left -= static_cast<size_t>(n);
        }
        ::close(fd);
    }
    state.counters["text_bytes"] = static_cast<double>(textBytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points));
}

}  // namespace

BENCHMARK(BM_IoFloorUnsynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_IoFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Wall time is needed because the export's work happens in a child, which this process's CPU time
// leaves out.
BENCHMARK(BM_KurvixExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove((benchDir() + "/export.zmf").c_str());
    // rmdir removes only an empty folder, so a benchmark that leaves a new file must add its name
    // here.
    for (const char* name : {"/export.csv", "/floor.csv", "/plain.csv"}) {
        std::remove((benchDir() + name).c_str());
    }
    ::rmdir(benchDir().c_str());
    return 0;
}
