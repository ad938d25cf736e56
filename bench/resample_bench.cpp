// Resampler throughput on a 24-megapixel RGBA picture (6000 x 4000, varied alpha, colour weighted
// by alpha as the tools use it): shrink to 1500 x 1000 and enlarge to 12000 x 8000.
//
// The libvips figures to compare with come from scripts/bench-resample, which builds this, makes a
// 6000 x 4000 RGBA image from the shared coffee photo (alpha = its green band) and times, on the
// same machine, best of 5:
//   vips resize coffee.png r0.v 10 && vips extract_area r0.v r1.v 0 0 6000 4000
//   vips extract_band r1.v g.v 1 && vips bandjoin "r1.v g.v" big.v
//   vips resize big.v out.v 0.25 --kernel lanczos3
//   vips resize big.v out.v 0.25 --kernel mitchell
//   vips resize big.v out.v 2.0 --kernel lanczos3
// and, for vips's start-up, load and write alone (subtracted for the "net" figure):
//   vips extract_area big.v out.v 0 0 1500 1000     (the shrinks)
//   vips embed big.v out.v 0 0 12000 8000           (the enlargement)
// Note that vips enlarges through an interpolator (its affine path), not with the Lanczos kernel.
//
// The "/threads:1" and "/reference" rows show what the SIMD steps and the threads each bring.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/resample/resample.hpp"
#include "imaging/resample/resample_driver.hpp"
#include "imaging/resample/row_passes.hpp"

namespace {

using morvane::imaging::ResampleKernel;
using morvane::imaging::ResizeOptions;
using morvane::imaging::RgbaImage;

const RgbaImage& source() {
    static const RgbaImage image = [] {
        RgbaImage im{6000, 4000, std::vector<uint8_t>(RgbaImage::byte_size(6000, 4000))};
        uint32_t state = 12345;
        for (uint32_t y = 0; y < im.height; ++y) {
            for (uint32_t x = 0; x < im.width; ++x) {
                state = state * 1664525u + 1013904223u;
                uint8_t* p = im.pixels.data() + (uint64_t{y} * im.width + x) * 4;
                p[0] = static_cast<uint8_t>(x + (state >> 28));
                p[1] = static_cast<uint8_t>(y + (state >> 26));
                p[2] = static_cast<uint8_t>((x ^ y) >> 2);
                p[3] = static_cast<uint8_t>(x / 24 + y / 16);
            }
        }
        return im;
    }();
    return image;
}

// arguments: target width, target height, kernel, threads (0 = automatic)
void resize(benchmark::State& state) {
    const RgbaImage& src = source();
    ResizeOptions options;
    options.threads = static_cast<uint32_t>(state.range(3));
    for (auto _ : state) {
        auto out = morvane::imaging::resize_rgba(src, static_cast<uint32_t>(state.range(0)),
                                                 static_cast<uint32_t>(state.range(1)),
                                                 static_cast<ResampleKernel>(state.range(2)), options);
        if (!out) {
            state.SkipWithError(out.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(out->pixels.data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(state.range(0)) * double(state.range(1)) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// The reference steps on one thread: the baseline the SIMD steps are measured against.
void resize_reference(benchmark::State& state) {
    const RgbaImage& src = source();
    const auto view = *morvane::imaging::wrap_rgba(src);
    ResizeOptions options;
    options.threads = 1;
    for (auto _ : state) {
        auto out = morvane::imaging::resample::resample_with(
            view, static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)),
            static_cast<ResampleKernel>(state.range(2)), options, morvane::imaging::resample::scalar_row_passes());
        if (!out) {
            state.SkipWithError(out.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(out->data());
    }
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr int64_t kLanczos = static_cast<int64_t>(ResampleKernel::Lanczos3);
constexpr int64_t kMitchell = static_cast<int64_t>(ResampleKernel::Mitchell);

BENCHMARK(resize)
    ->Name("lanczos3_6000x4000_to_1500x1000")
    ->Args({1500, 1000, kLanczos, 0})
    ->Args({1500, 1000, kLanczos, 1})
    ->ArgNames({"w", "h", "kernel", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK(resize)
    ->Name("mitchell_6000x4000_to_1500x1000")
    ->Args({1500, 1000, kMitchell, 0})
    ->Args({1500, 1000, kMitchell, 1})
    ->ArgNames({"w", "h", "kernel", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK(resize)
    ->Name("lanczos3_6000x4000_to_12000x8000")
    ->Args({12000, 8000, kLanczos, 0})
    ->Args({12000, 8000, kLanczos, 1})
    ->ArgNames({"w", "h", "kernel", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK(resize_reference)
    ->Name("lanczos3_6000x4000_to_1500x1000/reference")
    ->Args({1500, 1000, kLanczos})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    source();  // made before timing starts
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
