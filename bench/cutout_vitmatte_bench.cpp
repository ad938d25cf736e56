// The matting pass around the network: the window input (composite over white, [-1, 1], trimap
// plane, padding), the output read and the tiled blending, on the stand-in network that answers the
// window's red (tests/models/vitmatte_red.onnx, a slice, an add and a multiply). Goal: everything
// but the network far under 50 ms per megapixel of the processed region. The "model/" row times
// the stand-in's own run on a 1024 x 1024 window, to be taken off the others; per_MP is the
// time per megapixel of the windows that ran.
//   refine/interactive_1440x1080   the capped preview render: 2 x 2 tiles around an elliptic band
//   refine/export_6000x4000        a 24 MP export: the band around the same ellipse, 7 x 5 tiles
//                                  of which the ones inside the ellipse are skipped
//   refine/one_window_1000x1000    the single-window path
//   window/1024x1024               run_vitmatte_window alone
// Run: build/bench/bench_cutout_vitmatte
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cutout/cutout_manager.hpp"
#include "cutout/vitmatte.hpp"
#include "imaging/helpers/geometry_helpers.hpp"
#include "inference/environment.hpp"
#include "inference/tensor.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;

const fs::path kModel = fs::path(MORVANE_TEST_MODELS_DIR) / "vitmatte_red.onnx";

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_cutout_vitmatte: %s\n", why.c_str());
    std::exit(1);
}

// A picture with some texture and soft alpha, and the trimap of an ellipse with a 16-pixel band.
struct Scene {
    imaging::RgbaImage render;
    std::vector<uint8_t> trimap;
    std::vector<uint8_t> mask;
    double window_megapixels = 0;  // the windows that hold an unknown pixel
};

bool window_has_unknown(const Scene& s, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    for (uint32_t r = 0; r < h; ++r)
        if (std::memchr(s.trimap.data() + size_t{y + r} * s.render.width + x, 128, w) != nullptr) return true;
    return false;
}

Scene make_scene(uint32_t width, uint32_t height) {
    Scene s;
    s.render = {width, height, std::vector<uint8_t>(imaging::RgbaImage::byte_size(width, height))};
    s.trimap.resize(size_t{width} * height);
    s.mask.resize(size_t{width} * height);
    const double a = width * 0.4, b = height * 0.4, side = std::min(a, b);
    uint32_t x0 = width, x1 = 0, y0 = height, y1 = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = size_t{y} * width + x;
            uint8_t* p = s.render.pixels.data() + i * 4;
            p[0] = static_cast<uint8_t>(x * 7 + y);
            p[1] = static_cast<uint8_t>(x ^ y);
            p[2] = static_cast<uint8_t>(y * 3);
            p[3] = static_cast<uint8_t>(x % 97 < 90 ? 255 : 128 + x % 97);
            const double dx = (x - width / 2.0) / a, dy = (y - height / 2.0) / b;
            const double d = (std::sqrt(dx * dx + dy * dy) - 1.0) * side;
            s.trimap[i] = std::abs(d) < 8 ? 128 : d < 0 ? 255 : 0;
            s.mask[i] = d < 0 ? 255 : 0;
            if (s.trimap[i] == 128) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
    x0 = x0 > 64 ? x0 - 64 : 0, y0 = y0 > 64 ? y0 - 64 : 0;
    x1 = std::min(x1 + 65, width), y1 = std::min(y1 + 65, height);
    if (x1 - x0 <= 1024 && y1 - y0 <= 1024) {
        s.window_megapixels = double(x1 - x0) * (y1 - y0) / 1e6;
        return s;
    }
    for (const uint32_t ty : imaging::matte_tile_starts(y0, y1))
        for (const uint32_t tx : imaging::matte_tile_starts(x0, x1)) {
            const uint32_t w = std::min(x1 - tx, 1024u), h = std::min(y1 - ty, 1024u);
            if (window_has_unknown(s, tx, ty, w, h)) s.window_megapixels += double(w) * h / 1e6;
        }
    return s;
}

void refine(benchmark::State& state, uint32_t width, uint32_t height) {
    const Scene scene = make_scene(width, height);
    cutout::CutoutManager manager;
    for (auto _ : state) {
        auto got = cutout::refine_with_vitmatte(manager, kModel, scene.render, scene.trimap, scene.mask);
        if (!got) {
            state.SkipWithError(got.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(got->mask.data());
    }
    state.counters["windows_MP"] = scene.window_megapixels;
    state.counters["per_MP"] = benchmark::Counter(scene.window_megapixels, benchmark::Counter::kIsIterationInvariantRate |
                                                                               benchmark::Counter::kInvert);
}

const inference::Session& session() {
    static const inference::Session* const made = [] {
        auto env = inference::init_onnx_runtime();
        if (!env) die(env.error());
        auto built = cutout::create_cutout_onnx_session(**env, kModel);
        if (!built) die(built.error());
        return new inference::Session(std::move(built->session));
    }();
    return *made;
}

void window(benchmark::State& state) {
    const Scene scene = make_scene(1024, 1024);
    for (auto _ : state) {
        auto got = cutout::run_vitmatte_window(session(), scene.render.pixels, scene.trimap, 1024, 0, 0, 1024, 1024);
        if (!got) {
            state.SkipWithError(got.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(got->data());
    }
    state.counters["per_MP"] =
        benchmark::Counter(1.048576, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The stand-in network alone on a prepared 1024 x 1024 input.
void model(benchmark::State& state) {
    std::vector<float> input(4 * 1024 * 1024, 0.25f);
    const std::array<int64_t, 4> shape = {1, 4, 1024, 1024};
    auto tensor = inference::create_float_tensor(input, shape);
    if (!tensor) die(tensor.error());
    const std::array<inference::TensorInput, 1> inputs = {{{"pixel_values", tensor->get()}}};
    for (auto _ : state) {
        auto outputs = session().run(inputs, std::span(session().output_names()).first(1));
        if (!outputs) {
            state.SkipWithError(outputs.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(outputs->front().value.get());
    }
    state.counters["per_MP"] =
        benchmark::Counter(1.048576, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK_CAPTURE(refine, interactive_1440x1080, 1440, 1080)
    ->Name("refine/interactive_1440x1080")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK_CAPTURE(refine, export_6000x4000, 6000, 4000)
    ->Name("refine/export_6000x4000")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK_CAPTURE(refine, one_window_1000x1000, 1000, 1000)
    ->Name("refine/one_window_1000x1000")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK(window)->Name("window/1024x1024")->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest)->UseRealTime();
BENCHMARK(model)->Name("model/1024x1024")->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
