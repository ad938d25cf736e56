// The object eraser on a 24 MP photo with the stand-in inpainting network (its own cost is small
// and measured apart): an erase of two far scribbles, its preview encode, what the erase adds to
// the process's peak memory, the history of 30 erases, and the pre- and post-processing of one
// 2300 x 2300 window. scripts/bench-eraser runs it beside `vips pngsave --compression 1` of the
// same pixels and the same window steps in OpenCV (bench/peers/eraser_opencv.py).
// Goals: everything but the network and the preview under 60 ms; the preview at most 0.3x vips;
// the window steps at most 0.8x OpenCV; an erase adds at most the hole mask, the tensors and 32
// bytes per window pixel; 30 erases of 512 x 512 windows keep the history under 64 MB.
// Usage: bench_eraser PHOTO.png PREVIEW_OUT.png [runs]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "eraser/edit_jobs.hpp"
#include "eraser/eraser_manager.hpp"
#include "eraser/lama.hpp"
#include "eraser/load_job.hpp"
#include "eraser/stroke_mask.hpp"
#include "inference/session.hpp"
#include "inference/tensor.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

eraser::EraserStroke scribble(float x, float y) {
    return {eraser::EraserStrokeMode::Erase, 25, {{x, y}, {x + 60, y + 20}, {x + 90, y - 10}}};
}

// One bare network run on zero inputs: what the erase spends inside the library.
double network_ms(eraser::EraserManager& manager, const fs::path& model) {
    std::vector<float> image(3 * 512 * 512, 0.0f), mask(512 * 512, 0.0f);
    double ms = 0;
    auto ran = manager.model_slot().with_session(
        model, [&](const inference::CachedModelSession& slot) -> std::expected<void, std::string> {
            const std::array<int64_t, 4> image_shape = {1, 3, 512, 512}, mask_shape = {1, 1, 512, 512};
            auto a = inference::create_float_tensor(image, image_shape);
            auto b = inference::create_float_tensor(mask, mask_shape);
            if (!a || !b) return std::unexpected(std::string("tensor"));
            const std::array<inference::TensorInput, 2> inputs = {inference::TensorInput{"image", a->get()},
                                                                  inference::TensorInput{"mask", b->get()}};
            const auto start = Clock::now();
            auto out = slot.session.run(inputs, slot.session.output_names());
            ms = ms_since(start);
            if (!out) return std::unexpected(out.error());
            return {};
        });
    return ran ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return std::fprintf(stderr, "usage: %s PHOTO.png PREVIEW_OUT.png [runs]\n", argv[0]), 2;
    const fs::path model = fs::path(MORVANE_TEST_MODELS_DIR) / "lama_fill.onnx";
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const fs::path previews = fs::temp_directory_path() / ("morvane-eraser-bench-" + std::to_string(getpid()));
    eraser::EraserManager manager;
    auto loaded = eraser::eraser_load_job(manager, argv[1], previews);
    if (!loaded) return std::fprintf(stderr, "%s\n", loaded.error().c_str()), 1;
    const std::string id = loaded->session_id;
    const uint32_t w = loaded->width, h = loaded->height;
    const auto strokes = [&](int k) {
        const float shift = float(k % 7) * 40;
        return std::vector<eraser::EraserStroke>{scribble(w * 0.1f + shift, h * 0.15f), scribble(w * 0.8f - shift, h * 0.8f)};
    };
    // Warm up: the network session and its memory arena.
    if (auto first = eraser::eraser_apply_job(manager, model, previews, {id, strokes(0)}); !first) {
        return std::fprintf(stderr, "%s\n", first.error().c_str()), 1;
    }

    double apply_best = 1e18, network_best = 1e18, preview_best = 1e18;
    long peak_above_kib = 0;
    size_t window_pixels = 0;
    for (int run = 0; run < runs; ++run) {
        malloc_trim(0);  // what earlier runs freed is not counted as this one's baseline
        const long rss = status_kib("VmRSS:");
        reset_peak();
        const auto start = Clock::now();
        auto state = eraser::eraser_apply_job(manager, model, previews, {id, strokes(run + 1)});
        apply_best = std::min(apply_best, ms_since(start));
        if (!state) return std::fprintf(stderr, "%s\n", state.error().c_str()), 1;
        peak_above_kib = std::max(peak_above_kib, status_kib("VmHWM:") - rss);
        network_best = std::min(network_best, 2 * network_ms(manager, model));
    }
    // The preview of the edited picture with the last erase's windows laid over it.
    std::shared_ptr<const imaging::RgbaImage> picture;
    std::vector<imaging::encoders::PngPatch> patches;
    bool opaque = true;
    manager.with_image_session([&](std::optional<eraser::EraserImageSession>& open) {
        picture = open->snapshot();
        opaque = open->opaque;
        for (const eraser::EraserEditBlock& b : open->undo.back().blocks) {
            patches.push_back({b.rect.x, b.rect.y, b.rect.width, b.rect.height, b.after});
            window_pixels += size_t{b.rect.width} * b.rect.height;
        }
    });
    std::vector<uint8_t> png;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        auto bytes = eraser::encode_eraser_preview(*picture, opaque, patches);
        preview_best = std::min(preview_best, ms_since(start));
        if (!bytes) return std::fprintf(stderr, "%s\n", bytes.error().c_str()), 1;
        png = std::move(*bytes);
    }
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    picture.reset();

    // The part of it done under the session's lock before the network: painting and planning.
    double plan_best = 1e18;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const std::vector<uint8_t> mask = eraser::paint_eraser_strokes(strokes(run), w, h);
        const auto regions = eraser::plan_erase_regions(mask, w, h);
        plan_best = std::min(plan_best, ms_since(start));
        if (regions.size() != 2) return std::fprintf(stderr, "expected two regions, got %zu\n", regions.size()), 1;
    }
    const double rest = apply_best - network_best - preview_best;
    std::printf("apply_ms %.1f network_ms %.1f preview_ms %.1f\n", apply_best, network_best, preview_best);
    std::printf("apply_without_network_and_preview_ms %.1f (goal < 60), of which painting and planning %.1f\n", rest,
                plan_best);
    const double mask_mib = double(w) * h / (1 << 20);
    const double tensors_mib = 7.0;  // image 3, mask 1, output 3
    const double window_mib = 32.0 * window_pixels / (1 << 20);
    std::printf("erase_peak_mib %.1f; allowance: mask %.1f + tensors %.1f + windows %.1f = %.1f; preview file %.1f MiB\n",
                peak_above_kib / 1024.0, mask_mib, tensors_mib, window_mib, mask_mib + tensors_mib + window_mib,
                png.size() / double(1 << 20));

    // 30 erases of one 512 x 512 window each.
    eraser::EraserManager small;
    auto second = eraser::eraser_load_job(small, argv[1], previews);
    if (!second) return std::fprintf(stderr, "%s\n", second.error().c_str()), 1;
    for (int k = 0; k < 30; ++k) {
        const float x = 300 + float(k % 10) * 520, y = 300 + float(k / 10) * 600;
        if (auto s = eraser::eraser_apply_job(small, model, previews, {second->session_id, {{eraser::EraserStrokeMode::Erase, 8, {{x, y}}}}}); !s) {
            return std::fprintf(stderr, "%s\n", s.error().c_str()), 1;
        }
    }
    size_t history = 0;
    small.with_image_session([&](std::optional<eraser::EraserImageSession>& open) {
        for (const eraser::EraserEdit& e : open->undo)
            for (const eraser::EraserEditBlock& b : e.blocks) history += b.before.size() + b.after.size();
    });
    std::printf("history_of_30_erases_mib %.1f (goal < 64)\n", history / double(1 << 20));
    small.close_session(std::nullopt);

    // All of run_lama but the network, for a 512 x 512 window with a scribble and for one 2300 x
    // 2300 window with a 1000 x 1000 hole.
    for (const uint32_t side : {512u, 2300u}) {
        imaging::RgbaImage window{side, side, std::vector<uint8_t>(size_t{side} * side * 4)};
        for (size_t i = 0; i < window.pixels.size(); ++i) window.pixels[i] = uint8_t((i * 2654435761u) >> 24);
        std::vector<uint8_t> holes(size_t{side} * side, 0);
        const uint32_t hole = side == 512 ? 60 : 1000, at = (side - hole) / 2;
        for (uint32_t y = at; y < at + hole; ++y) std::fill_n(holes.begin() + size_t{y} * side + at, hole, 255);
        double window_best = 1e18;
        for (int run = 0; run < runs + 1; ++run) {
            imaging::RgbaImage copy = window;
            const auto start = Clock::now();
            auto done = eraser::run_lama(manager, model, copy, holes, imaging::PixelRect{0, 0, side, side});
            const double ms = ms_since(start);
            if (!done) return std::fprintf(stderr, "%s\n", done.error().c_str()), 1;
            if (run > 0) window_best = std::min(window_best, ms - network_ms(manager, model));
        }
        std::printf("window_%u_steps_ms %.1f\n", side, window_best);
    }
    fs::remove_all(previews);
    return 0;
}
