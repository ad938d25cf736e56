// The cut-out's output paths on a 24 MP photo with the stand-in networks (their costs are small,
// so the times are nearly all ours): the full-resolution PNG export (wall time, and peak memory
// above the loaded session), and refine previews of the whole image at the 1440 px cap in
// milliseconds per rendered megapixel (goal: at most 50). scripts/bench-cutout-output runs it and
// times `vips copy` of the same picture to PNG beside it (goal: the export at most 1.5x).
// Usage: bench_cutout_output PHOTO.png OUT.png [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cutout/cutout_manager.hpp"
#include "cutout/load_job.hpp"
#include "cutout/output_jobs.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return 0;
}

// Lets VmHWM start again from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<cutout::CutoutRegion> click(float x, float y) {
    return {cutout::CutoutRegion{"r", {{x, y, 1}}, std::nullopt, cutout::MaskLevel::Auto}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return std::fprintf(stderr, "usage: %s PHOTO.png OUT.png [runs]\n", argv[0]), 2;
    const fs::path models = MORVANE_TEST_MODELS_DIR;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const fs::path previews = fs::temp_directory_path() / ("morvane-cutout-bench-" + std::to_string(getpid()));
    cutout::CutoutManager manager;
    auto loaded = cutout::cutout_load_job(manager, models / "sam_encoder_pool.onnx", argv[1], previews);
    if (!loaded) return std::fprintf(stderr, "%s\n", loaded.error().c_str()), 1;
    const double pixels = double(loaded->width) * loaded->height;
    const fs::path decoder = models / "sam_decoder_squares.onnx";
    const fs::path matting = models / "vitmatte_red.onnx";
    const float cx = loaded->width / 2.0f, cy = loaded->height / 2.0f;

    double best_export = 1e9;
    double peak_bytes_per_pixel = 0;
    // MORVANE_BENCH_REFINE_ONLY=1 profiles the previews alone.
    const bool refine_only = std::getenv("MORVANE_BENCH_REFINE_ONLY") != nullptr;
    for (int i = 0; i < (refine_only ? 0 : runs); ++i) {
        cutout::CutoutExportRequest request;
        request.session_id = loaded->session_id;
        // A new click each run: the render cache must not answer.
        request.regions = click(cx + float(i), cy);
        request.format = imaging::OutputFormat::Png;
        request.output = argv[2];
        request.overwrite = true;
        reset_peak();
        const long base = status_kib("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        auto exported = cutout::cutout_export_job(manager, decoder, matting, request);
        const double took = seconds_since(start);
        if (!exported) return std::fprintf(stderr, "%s\n", exported.error().c_str()), 1;
        best_export = std::min(best_export, took);
        peak_bytes_per_pixel = std::max(peak_bytes_per_pixel, double(status_kib("VmHWM:") - base) * 1024.0 / pixels);
    }
    if (!refine_only) std::printf("export_png %.3f s (%ux%u)\n", best_export, loaded->width, loaded->height);
    if (!refine_only) {
        // The encoding alone, of the exported picture.
        std::ifstream in(argv[2], std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto picture = imaging::load_image_rgba(bytes, false);
        if (picture) {
            double best = 1e9;
            for (int i = 0; i < runs; ++i) {
                const auto start = std::chrono::steady_clock::now();
                auto png = imaging::encode_png(picture->image);
                best = std::min(best, seconds_since(start));
            }
            std::printf("  of which encode_png alone %.3f s\n", best);
        }
    }
    if (!refine_only) std::printf("export_peak %.1f bytes per pixel above the session (goal < 32)\n", peak_bytes_per_pixel);

    double best_refine = 1e9;
    uint32_t rendered_w = 0, rendered_h = 0;
    for (int i = 0; i < runs; ++i) {
        cutout::CutoutRefineRequest request;
        request.session_id = loaded->session_id;
        request.regions = click(cx, cy + float(i + 1));
        const auto start = std::chrono::steady_clock::now();
        auto refined = cutout::cutout_refine_job(manager, decoder, matting, previews, request);
        const double took = seconds_since(start);
        if (!refined) return std::fprintf(stderr, "%s\n", refined.error().c_str()), 1;
        rendered_w = refined->width;
        rendered_h = refined->height;
        best_refine = std::min(best_refine, took);
    }
    const double rendered_mp = double(rendered_w) * rendered_h / 1e6;
    std::printf("refine_preview %.1f ms for %ux%u, %.1f ms per rendered megapixel (goal <= 50)\n", best_refine * 1e3,
                rendered_w, rendered_h, best_refine * 1e3 / rendered_mp);
    manager.close_session(std::nullopt);
    fs::remove_all(previews);
    return 0;
}
