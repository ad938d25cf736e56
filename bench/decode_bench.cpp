// Decode throughput of the loader on real files: bench_decode FILE... (scripts/bench makes 24 MP
// JPEG and PNG inputs and times libvips on the same files for comparison).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "imaging/image_loader.hpp"

namespace {

std::vector<uint8_t> read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void decode(benchmark::State& state, std::vector<uint8_t> bytes) {
    for (auto _ : state) {
        auto loaded = morvane::imaging::load_image_rgba(bytes, false);
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(loaded->image.pixels.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        auto bytes = read_all(argv[i]);
        if (bytes.empty()) {
            std::cerr << "cannot read " << argv[i] << "\n";
            return 1;
        }
        benchmark::RegisterBenchmark((std::string("load_image_rgba/") + argv[i]).c_str(), decode, std::move(bytes))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
