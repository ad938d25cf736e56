// The cut-out tool's mask maths:
//  - the trimap of a 22-pixel band plus the guided matte refinement of a 1440 x 960 photo with a
//    blob selection, alone and beside the same work in OpenCV (bench/peers/cutout_opencv.py: two
//    exact distance transforms and ximgproc.guidedFilter, radius 2, eps 0.015, through Debian's
//    python3-opencv; goal: at most 0.8 x OpenCV's time);
//  - hover post-processing: 65,536 logits thresholded and the 256 x 256 mask as a PNG data URL
//    (goal: under 1 ms);
//  - prediction post-processing of a 4000 x 3000 image at long side 1536: the mask at 1536 x 1152,
//    inverted, two brush strokes, the PNG data URL (goal: under 15 ms).
// Run: build/bench/bench_cutout [--benchmark_filter=...]; the machine may be shared, so repeat
// (--benchmark_repetitions=5) and take the best. The photo is the shared coffee sample enlarged with
// Lanczos 3 when it is beside the checkout, else a synthetic pattern.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cutout/brush_strokes.hpp"
#include "cutout/mask_png.hpp"
#include "cutout/mask_raster.hpp"
#include "cutout/matte_refine.hpp"
#include "cutout/trimap.hpp"
#include "imaging/distance/distance_transform.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/resample/resample.hpp"

namespace {

namespace fs = std::filesystem;
namespace cutout = morvane::cutout;
namespace imaging = morvane::imaging;
using Clock = std::chrono::steady_clock;

const fs::path kRepo = fs::path(__FILE__).parent_path().parent_path();
constexpr uint32_t kWidth = 1440, kHeight = 960;
constexpr float kEdgeWidth = 22.0f;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_cutout: %s\n", why.c_str());
    std::exit(1);
}

imaging::RgbaImage pattern(uint32_t w, uint32_t h) {
    imaging::RgbaImage im{w, h, std::vector<uint8_t>(imaging::RgbaImage::byte_size(w, h))};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = im.pixels.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.03));
            p[1] = uint8_t((x ^ y) & 0xff);
            p[2] = uint8_t((x * 3 + y * 5) / 7);
            p[3] = 255;
        }
    return im;
}

imaging::RgbaImage photo(uint32_t w, uint32_t h) {
    std::ifstream in(kRepo.parent_path() / "shared/testdata/coffee.png", std::ios::binary);
    if (in) {
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto loaded = imaging::load_image_rgba(bytes, false))
            if (auto big = imaging::resize_rgba(loaded->image, w, h, imaging::ResampleKernel::Lanczos3))
                return std::move(*big);
    }
    return pattern(w, h);
}

/// A wobbly blob over the middle of the picture, as a selection might be.
bool in_blob(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const double u = (x + 0.5) / w * 2 - 1, v = (y + 0.5) / h * 2 - 1;
    return u * u + v * v <= 0.5 + 0.05 * std::sin(9 * std::atan2(v, u));
}

struct RefineSetup {
    imaging::RgbaImage image = photo(kWidth, kHeight);
    std::vector<uint8_t> mask, matte;

    RefineSetup() {
        const size_t n = size_t(kWidth) * kHeight;
        mask.resize(n);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) mask[size_t(y) * kWidth + x] = in_blob(x, y, kWidth, kHeight) ? 255 : 0;
        // A matte as the matting network gives it: a ramp about 6 pixels wide across the boundary.
        std::vector<uint8_t> outside(n);
        for (size_t i = 0; i < n; ++i) outside[i] = mask[i] ? 0 : 1;
        const auto to_out = imaging::distance_transform_sq(outside, kWidth, kHeight);
        const auto to_in = imaging::distance_transform_sq(mask, kWidth, kHeight);
        matte.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const double signed_distance = mask[i] ? std::sqrt(to_out[i]) - 0.5 : 0.5 - std::sqrt(to_in[i]);
            matte[i] = uint8_t(std::clamp(0.5 + signed_distance / 6.0, 0.0, 1.0) * 255 + 0.5);
        }
    }
};

RefineSetup& refine_setup() {
    static RefineSetup setup;
    return setup;
}

/// One trimap and refinement, as the render does it; returns the refined matte.
std::vector<uint8_t> trimap_and_refine(const RefineSetup& s) {
    const auto trimap = cutout::build_trimap(s.mask, kWidth, kHeight, s.image.pixels, kEdgeWidth);
    std::vector<uint8_t> matte = s.matte;
    cutout::guided_refine_matte(s.image.pixels, trimap, s.mask, matte, kWidth, kHeight);
    return matte;
}

void BM_Trimap(benchmark::State& state) {
    const RefineSetup& s = refine_setup();
    for (auto _ : state) benchmark::DoNotOptimize(cutout::build_trimap(s.mask, kWidth, kHeight, s.image.pixels, kEdgeWidth));
}
BENCHMARK(BM_Trimap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GuidedRefine(benchmark::State& state) {
    const RefineSetup& s = refine_setup();
    const auto trimap = cutout::build_trimap(s.mask, kWidth, kHeight, s.image.pixels, kEdgeWidth);
    std::vector<uint8_t> matte;
    for (auto _ : state) {
        matte = s.matte;
        cutout::guided_refine_matte(s.image.pixels, trimap, s.mask, matte, kWidth, kHeight);
        benchmark::DoNotOptimize(matte.data());
    }
}
BENCHMARK(BM_GuidedRefine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrimapAndRefine(benchmark::State& state) {
    const RefineSetup& s = refine_setup();
    for (auto _ : state) benchmark::DoNotOptimize(trimap_and_refine(s));
}
BENCHMARK(BM_TrimapAndRefine)->Unit(benchmark::kMillisecond)->UseRealTime();

void write_pnm(const fs::path& file, const char* magic, uint32_t w, uint32_t h, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << magic << "\n" << w << " " << h << "\n255\n";
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) die("cannot write " + file.string());
}

/// The peer's best time over `runs` in milliseconds, or nothing when it cannot run.
std::optional<double> opencv_ms(const RefineSetup& s, int runs) {
    const fs::path dir = fs::temp_directory_path() / ("morvane-bench-cutout-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<uint8_t> bgr(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
        for (size_t c = 0; c < 3; ++c) bgr[i * 3 + c] = s.image.pixels[i * 4 + c];  // PPM holds RGB
    write_pnm(dir / "image.ppm", "P6", kWidth, kHeight, bgr);
    write_pnm(dir / "mask.pgm", "P5", kWidth, kHeight, s.mask);
    write_pnm(dir / "matte.pgm", "P5", kWidth, kHeight, s.matte);
    const std::string command = "/usr/bin/python3 '" + (kRepo / "bench/peers/cutout_opencv.py").string() + "' '" +
                                (dir / "image.ppm").string() + "' '" + (dir / "mask.pgm").string() + "' '" +
                                (dir / "matte.pgm").string() + "' " + std::to_string(runs);
    FILE* pipe = popen(command.c_str(), "r");
    double ms = -1;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "refine_ms %lf", &ms) != 1) ms = -1;
        if (pclose(pipe) != 0) ms = -1;
    }
    fs::remove_all(dir);
    if (ms <= 0) return std::nullopt;
    return ms;
}

// Both sides' best of ten runs in one row: "ours_ms", "opencv_ms" and their "ratio".
void BM_TrimapAndRefineVsOpenCV(benchmark::State& state) {
    const RefineSetup& s = refine_setup();
    constexpr int kRuns = 10;
    for (auto _ : state) {
        double best = 1e300;
        for (int i = 0; i < kRuns; ++i) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(trimap_and_refine(s));
            best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        const std::optional<double> theirs = opencv_ms(s, kRuns);
        if (!theirs) {
            state.SkipWithError("the OpenCV peer failed (python3-opencv: scripts/setup --bench)");
            break;
        }
        state.SetIterationTime(best / 1000.0);
        state.counters["ours_ms"] = best;
        state.counters["opencv_ms"] = *theirs;
        state.counters["ratio"] = best / *theirs;
    }
}
BENCHMARK(BM_TrimapAndRefineVsOpenCV)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// --- Hover and prediction post-processing ---------------------------------------------------------

/// Logits of an object: positive inside an ellipse over the grid, falling off outside about as
/// steeply as the decoder's do (the soft edge is some 5 output pixels wide at 1536).
std::vector<float> object_logits() {
    std::vector<float> grid(cutout::kLogitGridCells);
    for (uint32_t y = 0; y < cutout::kLogitGridSide; ++y)
        for (uint32_t x = 0; x < cutout::kLogitGridSide; ++x) {
            const float u = (x - 120.0f) / 70.0f, v = (y - 135.0f) / 90.0f;
            grid[y * cutout::kLogitGridSide + x] = 30.0f * (1.0f - std::sqrt(u * u + v * v));
        }
    return grid;
}

void BM_HoverPostprocess(benchmark::State& state) {
    const std::vector<float> logits = object_logits();
    std::vector<uint8_t> mask(cutout::kLogitGridCells);
    for (auto _ : state) {
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = logits[i] > 0.0f ? 255 : 0;
        auto url = cutout::mask_png_data_url(mask, cutout::kLogitGridSide, cutout::kLogitGridSide);
        if (!url) die(url.error());
        benchmark::DoNotOptimize(url->data());
    }
}
BENCHMARK(BM_HoverPostprocess)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr uint32_t kPhotoWidth = 4000, kPhotoHeight = 3000, kMaskWidth = 1536, kMaskHeight = 1152;

/// A keep stroke across the object's edge and an erase stroke inside it, 40 points each.
std::vector<cutout::BrushStroke> two_strokes() {
    std::vector<cutout::BrushStroke> strokes(2);
    strokes[0].mode = cutout::BrushMode::Keep;
    strokes[0].radius = 60;
    strokes[1].mode = cutout::BrushMode::Erase;
    strokes[1].radius = 35;
    for (int i = 0; i < 40; ++i) {
        strokes[0].points.push_back({900.0f + i * 30.0f, 600.0f + 400 * std::sin(i * 0.1f)});
        strokes[1].points.push_back({1500.0f + i * 15.0f, 1500.0f + i * 10.0f});
    }
    return strokes;
}

std::vector<uint8_t> predicted_mask(const std::vector<float>& logits, const std::vector<cutout::BrushStroke>& strokes) {
    std::vector<uint8_t> mask = cutout::logits_to_mask(logits, kPhotoWidth, kPhotoHeight,
                                                       {0, 0, kPhotoWidth, kPhotoHeight}, kMaskWidth, kMaskHeight);
    for (uint8_t& v : mask) v = uint8_t(255 - v);
    cutout::apply_brush_strokes(strokes, kPhotoWidth, kPhotoHeight, kMaskWidth, kMaskHeight, 0, 0, mask, {});
    return mask;
}

void BM_PredictPostprocess12MP(benchmark::State& state) {
    const std::vector<float> logits = object_logits();
    const auto strokes = two_strokes();
    for (auto _ : state) {
        const std::vector<uint8_t> mask = predicted_mask(logits, strokes);
        auto url = cutout::mask_png_data_url(mask, kMaskWidth, kMaskHeight);
        if (!url) die(url.error());
        benchmark::DoNotOptimize(url->data());
    }
}
BENCHMARK(BM_PredictPostprocess12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its parts.
void BM_PredictMask12MP(benchmark::State& state) {
    const std::vector<float> logits = object_logits();
    const auto strokes = two_strokes();
    for (auto _ : state) benchmark::DoNotOptimize(predicted_mask(logits, strokes));
}
BENCHMARK(BM_PredictMask12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PredictPng12MP(benchmark::State& state) {
    const std::vector<uint8_t> mask = predicted_mask(object_logits(), two_strokes());
    size_t bytes = 0;
    for (auto _ : state) {
        auto url = cutout::mask_png_data_url(mask, kMaskWidth, kMaskHeight);
        if (!url) die(url.error());
        bytes = url->size();
        benchmark::DoNotOptimize(url->data());
    }
    state.counters["url_bytes"] = double(bytes);
}
BENCHMARK(BM_PredictPng12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
