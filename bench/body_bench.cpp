// Body path of kurvix (decode, sort into curves, write curve files) against the I/O floor:
// reading the same bytes and writing them out again.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files_handler.h"
#include "measurement_file.h"

namespace {

std::string benchDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/kurvix-bench-XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    return dir;
}

// A measurement file with random points over the given number of curves, made once.
const std::string& measurementFile(size_t points, size_t curves) {
    static std::map<std::pair<size_t, size_t>, std::string> files;
    auto found = files.find({points, curves});
    if (found != files.end()) {
        return found->second;
    }
    std::string bytes(256, '\0');
    bytes.replace(0, 13, "\x1DZORNIKA-MFMD");
    std::mt19937 random(42);
    bytes.resize(256 + 4 * points);
    for (size_t i = 256; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(random());
    }
    for (size_t i = 256; i < bytes.size(); i += 4) {
        bytes[i] = static_cast<char>((static_cast<uint8_t>(bytes[i]) & 0x03) | ((random() % curves) << 2));
    }
    const std::string path = benchDir() + "/body" + std::to_string(points) + "-" + std::to_string(curves) + ".zmf";
    std::ofstream(path, std::ios::binary) << bytes;
    return files[{points, curves}] = path;
}

// The body path of a kurvix run: decode and sort in two passes, write the curve files.
void BM_BodyPath(benchmark::State& state) {
    const size_t points = static_cast<size_t>(state.range(0));
    const std::string& path = measurementFile(points, static_cast<size_t>(state.range(1)));
    const std::string prefix = benchDir() + "/tempfile";
    FilesHandler handler(path.c_str());
    for (auto _ : state) {
        const CurveRecords records = handler.readCurves(zmf::singleCurve);
        handler.writeCurveFiles(records, curveFilePaths(prefix, records.curveIndices()));
        benchmark::DoNotOptimize(records.curves().data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points));
}

// Reading the body into memory and writing it out again as one file.
void BM_IoFloor(benchmark::State& state) {
    const size_t points = static_cast<size_t>(state.range(0));
    const std::string& path = measurementFile(points, 64);
    const std::string copy = benchDir() + "/floor";
    for (auto _ : state) {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        std::fseek(in, 0, SEEK_END);
        std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(in)) - 256);
        std::fseek(in, 256, SEEK_SET);
        benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), in));
        std::fclose(in);
        std::FILE* out = std::fopen(copy.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points));
}

BENCHMARK(BM_IoFloor)->RangeMultiplier(10)->Range(10000, 10000000)->Unit(benchmark::kMillisecond);
// Arguments: points, curves (9 as in the demo's family of curves, 64 the most a file holds, 1
// where large quarters of the curve are sorted in place).
BENCHMARK(BM_BodyPath)->ArgsProduct({{10000, 100000, 1000000, 10000000}, {1, 9, 64}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(benchDir());
    return 0;
}
