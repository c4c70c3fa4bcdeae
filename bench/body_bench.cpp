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

#include "file_logic.h"
#include "files_handler.h"

namespace {

std::string benchDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/kurvix-bench-XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    return dir;
}

// A measurement file with n random points over all 64 curves, made once per size.
const std::string& measurementFile(size_t points) {
    static std::map<size_t, std::string> files;
    auto found = files.find(points);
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
    const std::string path = benchDir() + "/body" + std::to_string(points) + ".zmf";
    std::ofstream(path, std::ios::binary) << bytes;
    return files[points] = path;
}

void BM_BodyPath(benchmark::State& state) {
    const size_t points = static_cast<size_t>(state.range(0));
    const std::string& path = measurementFile(points);
    FileLogic::TMP_PATH = benchDir() + "/tempfile";
    FilesHandler handler(path.c_str());
    for (auto _ : state) {
        DataBody body = FileLogic::extractBody(handler);
        benchmark::DoNotOptimize(body.getCurves().data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points));
}

void BM_IoFloor(benchmark::State& state) {
    const size_t points = static_cast<size_t>(state.range(0));
    const std::string& path = measurementFile(points);
    FilesHandler handler(path.c_str());
    const std::string copy = benchDir() + "/floor";
    for (auto _ : state) {
        std::vector<uint8_t> bytes = handler.readBody();
        std::FILE* out = std::fopen(copy.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points));
}

BENCHMARK(BM_IoFloor)->RangeMultiplier(10)->Range(10000, 10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodyPath)->RangeMultiplier(10)->Range(10000, 10000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(benchDir());
    return 0;
}
