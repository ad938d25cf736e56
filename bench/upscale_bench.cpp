// Cost of everything around the model runs of upscaling and background removal, measured with the
// stand-in models of tests/models (which cost next to nothing themselves):
//  - per 256-pixel tile: the input tensor of a 352 x 352 padded tile, the 1408 x 1408 output turned
//    into bytes, the 2x Lanczos half, the core placed into the output (goal: under 1 ms a tile);
//    2x as the engine does it (the core's half straight from the values) and the long way;
//  - the whole 4x upscale of a 1024 x 1024 image (16 tiles) and the model runs alone;
//  - background removal of a 24-megapixel photo (6000 x 4000): the steps before and after the
//    model (goal: under 300 ms together), the model run alone and the whole call.
// Run: build/bench/bench_upscale [--benchmark_filter=...]. The photo is the shared coffee sample
// enlarged with Lanczos 3 when it is beside the checkout, else a synthetic pattern.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/image_loader.hpp"
#include "imaging/resample/resample.hpp"
#include "inference/environment.hpp"
#include "inference/tensor.hpp"
#include "remove_bg/remove_bg_manager.hpp"
#include "remove_bg/segmentation.hpp"
#include "upscale/upscale_engine.hpp"
#include "upscale/tile_convert.hpp"
#include "upscale/upscale_manager.hpp"

namespace {

using morvane::imaging::RgbaImage;
namespace upscale = morvane::upscale;
namespace remove_bg = morvane::remove_bg;

const std::filesystem::path kRepo = std::filesystem::path(__FILE__).parent_path().parent_path();

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

const OrtEnv& env() {
    static const OrtEnv* e = [] {
        auto made = morvane::inference::init_onnx_runtime();
        if (!made) die(made.error());
        return *made;
    }();
    return *e;
}

const morvane::inference::Session& upscaler() {
    static const auto built = [] {
        auto b = upscale::build_upscale_session(env(), kRepo / "tests/models/upscale_x4_nearest.onnx");
        if (!b) die(b.error());
        return std::move(*b);
    }();
    return built.session;
}

const morvane::inference::Session& segmenter() {
    static const auto built = [] {
        auto b = remove_bg::build_remove_bg_session(env(), kRepo / "tests/models/segmentation_channel_sum.onnx");
        if (!b) die(b.error());
        return std::move(*b);
    }();
    return built.session;
}

RgbaImage pattern(uint32_t w, uint32_t h) {
    RgbaImage im{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    uint32_t state = 12345;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            uint8_t* p = im.pixels.data() + (uint64_t{y} * w + x) * 4;
            p[0] = uint8_t(x + (state >> 28));
            p[1] = uint8_t(y + (state >> 26));
            p[2] = uint8_t((x ^ y) >> 2);
            p[3] = 255;
        }
    }
    return im;
}

// The 24-megapixel photo, opaque.
const RgbaImage& photo() {
    static const RgbaImage image = [] {
        const auto sample = kRepo.parent_path() / "shared/testdata/coffee.png";
        std::ifstream in(sample, std::ios::binary);
        if (in) {
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto loaded = morvane::imaging::load_image_rgba(bytes, false);
            if (loaded) {
                auto big = morvane::imaging::resize_rgba(loaded->image, 6000, 4000,
                                                         morvane::imaging::ResampleKernel::Lanczos3);
                if (big) return std::move(*big);
            }
        }
        return pattern(6000, 4000);
    }();
    return image;
}

// --- Upscaling: one 256-pixel tile (padded 352 x 352) inside a 1024 x 1024 image ----------------

// The engine's padded tile side and its 4x output side.
constexpr size_t kPadded = upscale::kUpscaleTileSize + 2 * upscale::kUpscaleTileOverlap;
constexpr size_t kOut = 4 * kPadded;

struct TileSetup {
    RgbaImage source = pattern(1024, 1024);
    morvane::imaging::RgbImage work = upscale::prepare_upscale_input(source, false);
    // An inner tile: core (256, 256, 512, 512), padded (208, 208, 560, 560).
    upscale::UpscaleTile tile =
        upscale::plan_upscale_tiles(1024, 1024, upscale::kUpscaleTileSize, upscale::kUpscaleTileOverlap)[5];
    std::vector<float> input = std::vector<float>(3 * kPadded * kPadded);
    std::vector<float> output = std::vector<float>(3 * kOut * kOut, 0.4f);
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kOut * kOut * 3);
    RgbaImage out4{4096, 4096, std::vector<uint8_t>(RgbaImage::byte_size(4096, 4096))};
    RgbaImage out2{2048, 2048, std::vector<uint8_t>(RgbaImage::byte_size(2048, 2048))};
};

TileSetup& tile_setup() {
    static TileSetup setup;
    return setup;
}

void BM_TileTensorFill(benchmark::State& state) {
    TileSetup& t = tile_setup();
    for (auto _ : state) {
        upscale::fill_tile_tensor(t.work.pixels, t.work.width, t.tile.padded, t.input);
        benchmark::DoNotOptimize(t.input.data());
    }
}
BENCHMARK(BM_TileTensorFill)->Unit(benchmark::kMicrosecond);

void BM_TileOutputToBytes(benchmark::State& state) {
    TileSetup& t = tile_setup();
    for (auto _ : state) {
        upscale::tile_tensor_to_rgb(t.output, kOut, kOut, t.rgb);
        benchmark::DoNotOptimize(t.rgb.data());
    }
}
BENCHMARK(BM_TileOutputToBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TilePlace4x(benchmark::State& state) {
    TileSetup& t = tile_setup();
    for (auto _ : state) {
        upscale::place_tile_core(t.rgb, kOut, t.tile, 4, t.out4);
        benchmark::DoNotOptimize(t.out4.pixels.data());
    }
}
BENCHMARK(BM_TilePlace4x)->Unit(benchmark::kMicrosecond);

void BM_TileHalf2x(benchmark::State& state) {
    TileSetup& t = tile_setup();
    for (auto _ : state) {
        auto half = upscale::downsample_tile_half(t.rgb, kOut, kOut);
        benchmark::DoNotOptimize(half->data());
    }
}
BENCHMARK(BM_TileHalf2x)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TilePlaceFromPlanes4x(benchmark::State& state) {
    TileSetup& t = tile_setup();
    for (auto _ : state) {
        upscale::place_core_from_planes(t.output, t.tile, t.out4);
        benchmark::DoNotOptimize(t.out4.pixels.data());
    }
}
BENCHMARK(BM_TilePlaceFromPlanes4x)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same conversion on the calling thread alone, for comparison with the split one above.
void BM_TilePlaceFromPlanes4xOneThread(benchmark::State& state) {
    TileSetup& t = tile_setup();
    const size_t plane = kOut * kOut;
    const size_t margin = 4 * upscale::kUpscaleTileOverlap;
    const float* r = t.output.data();
    for (auto _ : state) {
        for (size_t row = 0; row < 1024; ++row) {
            const size_t at = (margin + row) * kOut + margin;
            uint8_t* to = t.out4.pixels.data() + ((1024 + row) * size_t(4096) + 1024) * 4;
            upscale::planes_to_rgba(r + at, r + plane + at, r + 2 * plane + at, 1024, to);
        }
        benchmark::DoNotOptimize(t.out4.pixels.data());
    }
}
BENCHMARK(BM_TilePlaceFromPlanes4xOneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Everything a 4x tile costs besides its model run: the input tensor, then the core's output
// values converted straight into the output image.
void BM_TilePrePost4x(benchmark::State& state) {
    TileSetup& t = tile_setup();
    for (auto _ : state) {
        upscale::fill_tile_tensor(t.work.pixels, t.work.width, t.tile.padded, t.input);
        upscale::place_core_from_planes(t.output, t.tile, t.out4);
        benchmark::DoNotOptimize(t.out4.pixels.data());
    }
}
BENCHMARK(BM_TilePrePost4x)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same for 2x: the Lanczos half of the core computed from the output values.
void BM_TilePrePost2x(benchmark::State& state) {
    TileSetup& t = tile_setup();
    for (auto _ : state) {
        upscale::fill_tile_tensor(t.work.pixels, t.work.width, t.tile.padded, t.input);
        upscale::place_half_core_from_planes(t.output, t.tile, t.out2);
        benchmark::DoNotOptimize(t.out2.pixels.data());
    }
}
BENCHMARK(BM_TilePrePost2x)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 2x the long way, for comparison: the whole tile to bytes, halved, then its core copied.
void BM_TilePrePost2xViaBytes(benchmark::State& state) {
    TileSetup& t = tile_setup();
    for (auto _ : state) {
        upscale::fill_tile_tensor(t.work.pixels, t.work.width, t.tile.padded, t.input);
        upscale::tile_tensor_to_rgb(t.output, kOut, kOut, t.rgb);
        auto half = upscale::downsample_tile_half(t.rgb, kOut, kOut);
        upscale::place_tile_core(*half, kOut / 2, t.tile, 2, t.out2);
        benchmark::DoNotOptimize(t.out2.pixels.data());
    }
}
BENCHMARK(BM_TilePrePost2xViaBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Once per image, shared by its tiles: the transparency scan and the RGB work image.
void BM_UpscaleImagePrep1024(benchmark::State& state) {
    RgbaImage source = pattern(1024, 1024);
    if (state.range(0) != 0) {
        for (size_t i = 3; i < source.pixels.size(); i += 4) source.pixels[i] = (i / 4) % 7 == 0 ? 0 : 255;
    }
    for (auto _ : state) {
        const bool transparent = upscale::has_transparency(source);
        auto work = upscale::prepare_upscale_input(source, transparent);
        benchmark::DoNotOptimize(work.pixels.data());
    }
}
BENCHMARK(BM_UpscaleImagePrep1024)->Arg(0)->Arg(1)->ArgNames({"transparent"})->Unit(benchmark::kMillisecond);

// The model runs of a 1024 x 1024 upscale alone, on the 16 padded tiles' shapes.
void BM_UpscaleModelRuns1024(benchmark::State& state) {
    const auto tiles = upscale::plan_upscale_tiles(1024, 1024, upscale::kUpscaleTileSize, upscale::kUpscaleTileOverlap);
    std::vector<std::vector<float>> inputs;
    std::vector<morvane::inference::UniqueValue> tensors;
    for (const auto& tile : tiles) {
        inputs.emplace_back(size_t(3) * tile.padded.width() * tile.padded.height(), 0.5f);
        const int64_t shape[] = {1, 3, tile.padded.height(), tile.padded.width()};
        tensors.push_back(std::move(*morvane::inference::create_float_tensor(inputs.back(), shape)));
    }
    for (auto _ : state) {
        for (const auto& tensor : tensors) {
            auto out = upscaler().run_first_input(*tensor);
            benchmark::DoNotOptimize(out->data());
        }
    }
}
BENCHMARK(BM_UpscaleModelRuns1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upscale4x1024(benchmark::State& state) {
    const RgbaImage source = pattern(1024, 1024);
    for (auto _ : state) {
        auto out = upscale::upscale_rgba(upscaler(), source, upscale::UpscaleScale::X4, nullptr, {});
        if (!out) die(out.error());
        benchmark::DoNotOptimize(out->pixels.data());
    }
}
BENCHMARK(BM_Upscale4x1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Background removal of a 24-megapixel photo -------------------------------------------------

void BM_RemoveBgBeforeModel24MP(benchmark::State& state) {
    const RgbaImage& image = photo();
    std::vector<float> tensor(3 * size_t(remove_bg::kModelSide) * remove_bg::kModelSide);
    for (auto _ : state) {
        auto rgb = remove_bg::prepare_remove_bg_rgb(image);
        if (!rgb) die(rgb.error());
        remove_bg::fill_remove_bg_tensor(*rgb, tensor);
        benchmark::DoNotOptimize(tensor.data());
    }
}
BENCHMARK(BM_RemoveBgBeforeModel24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// After the model as the batch job does it: the cut-out composed in the decoded picture's pixels.
void BM_RemoveBgAfterModel24MP(benchmark::State& state) {
    RgbaImage image = photo();  // composing again and again costs the same: no branch on the values
    std::vector<float> logits(size_t(remove_bg::kModelSide) * remove_bg::kModelSide);
    for (size_t i = 0; i < logits.size(); ++i) logits[i] = float(int(i % 2048) - 1024) / 64.0f;
    for (auto _ : state) {
        const auto mask = remove_bg::sigmoid_to_alpha(logits);
        auto fitted = remove_bg::resize_mask_to_source(mask, image.width, image.height);
        if (!fitted) die(fitted.error());
        remove_bg::compose_cutout_in_place(image, *fitted);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_RemoveBgAfterModel24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same into a new picture, as callers that keep their image get it.
void BM_RemoveBgAfterModelNewImage24MP(benchmark::State& state) {
    const RgbaImage& image = photo();
    std::vector<float> logits(size_t(remove_bg::kModelSide) * remove_bg::kModelSide);
    for (size_t i = 0; i < logits.size(); ++i) logits[i] = float(int(i % 2048) - 1024) / 64.0f;
    for (auto _ : state) {
        const auto mask = remove_bg::sigmoid_to_alpha(logits);
        auto fitted = remove_bg::resize_mask_to_source(mask, image.width, image.height);
        if (!fitted) die(fitted.error());
        auto cut = remove_bg::compose_cutout(image, *fitted);
        benchmark::DoNotOptimize(cut.pixels.data());
    }
}
BENCHMARK(BM_RemoveBgAfterModelNewImage24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the two above, one by one.
void BM_RemoveBgPart(benchmark::State& state) {
    const RgbaImage& image = photo();
    std::vector<float> tensor(3 * size_t(remove_bg::kModelSide) * remove_bg::kModelSide);
    std::vector<float> logits(size_t(remove_bg::kModelSide) * remove_bg::kModelSide);
    for (size_t i = 0; i < logits.size(); ++i) logits[i] = float(int(i % 2048) - 1024) / 64.0f;
    const auto squeezed = remove_bg::prepare_remove_bg_rgb(image);
    const auto mask = remove_bg::sigmoid_to_alpha(logits);
    const auto fitted = remove_bg::resize_mask_to_source(mask, image.width, image.height);
    RgbaImage work = image;
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0: benchmark::DoNotOptimize(remove_bg::prepare_remove_bg_rgb(image)); break;
            case 1: remove_bg::fill_remove_bg_tensor(*squeezed, tensor); break;
            case 2: benchmark::DoNotOptimize(remove_bg::sigmoid_to_alpha(logits)); break;
            case 3: benchmark::DoNotOptimize(remove_bg::resize_mask_to_source(mask, image.width, image.height)); break;
            case 4: benchmark::DoNotOptimize(remove_bg::compose_cutout(image, *fitted)); break;
            case 5: remove_bg::compose_cutout_in_place(work, *fitted); break;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RemoveBgPart)->DenseRange(0, 5)->ArgNames({"squeeze0_tensor1_sigmoid2_stretch3_compose4_inplace5"})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveBgModelRun(benchmark::State& state) {
    std::vector<float> input(3 * size_t(remove_bg::kModelSide) * remove_bg::kModelSide, 0.1f);
    const int64_t shape[] = {1, 3, remove_bg::kModelSide, remove_bg::kModelSide};
    auto tensor = morvane::inference::create_float_tensor(input, shape);
    for (auto _ : state) {
        auto out = segmenter().run_first_input(**tensor);
        benchmark::DoNotOptimize(out->data());
    }
}
BENCHMARK(BM_RemoveBgModelRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole cut-out as the batch job calls it (the copy of the photo it hands over is not timed).
void BM_RemoveBgWhole24MP(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        RgbaImage image = photo();
        state.ResumeTiming();
        auto cut = remove_bg::run_remove_bg_model(segmenter(), std::move(image));
        if (!cut) die(cut.error());
        benchmark::DoNotOptimize(cut->pixels.data());
    }
}
BENCHMARK(BM_RemoveBgWhole24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
