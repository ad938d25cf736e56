// What an open cut-out session holds: a 12 MP photo loaded through the stand-in encoder (whose
// outputs have the real encoder's shapes, 16 MB), then 64 different prompts decoded and cached.
// Prints what the session holds beyond its decoded picture (goal: under 70 MB) and the resident
// memory it adds; the two differ by the freed buffers the allocator keeps (about 10 MB with glibc's
// adaptive mmap threshold; none with MALLOC_MMAP_THRESHOLD_=131072).
// Run: build/bench/bench_cutout_session
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cutout/cutout_manager.hpp"
#include "cutout/load_job.hpp"
#include "cutout/mask_jobs.hpp"
#include "imaging/encoders/encoders.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;

// Freed memory the allocator still holds is handed back first: only what is in use counts.
double resident_mib() {
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

}  // namespace

int main() {
    const fs::path models = MORVANE_TEST_MODELS_DIR;
    const fs::path dir = fs::temp_directory_path() / ("morvane-cutout-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    imaging::RgbaImage photo{4000, 3000, std::vector<uint8_t>(size_t{4000} * 3000 * 4)};
    for (size_t i = 0; i < photo.pixels.size(); i += 4) {
        const size_t p = i / 4;
        photo.pixels[i] = static_cast<uint8_t>(p % 4000 / 16);
        photo.pixels[i + 1] = static_cast<uint8_t>(p / 4000 / 12);
        photo.pixels[i + 2] = static_cast<uint8_t>((p * 7) % 251);
        photo.pixels[i + 3] = 255;
    }
    {
        auto png = imaging::encode_png(photo);
        if (!png) return 1;
        std::ofstream(dir / "photo.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                                 static_cast<std::streamsize>(png->size()));
    }
    const double image_mib = double(photo.pixels.size()) / (1024.0 * 1024.0);
    photo = {};

    cutout::CutoutManager manager;
    // Warm both network sessions on a small picture first, so their own memory is not counted.
    const imaging::RgbaImage small{8, 8, std::vector<uint8_t>(256, 255)};
    {
        auto png = imaging::encode_png(small);
        std::ofstream(dir / "small.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                                 static_cast<std::streamsize>(png->size()));
    }
    auto warm = cutout::cutout_load_job(manager, models / "sam_encoder_pool.onnx", (dir / "small.png").string(), dir);
    if (!warm) return std::fprintf(stderr, "%s\n", warm.error().c_str()), 1;
    (void)cutout::cutout_hover_job(manager, models / "sam_decoder_squares.onnx", {warm->session_id, 1, 1});
    (void)cutout::cutout_predict_job(
        manager, models / "sam_decoder_squares.onnx",
        {warm->session_id, {cutout::CutoutRegion{"r", {{1, 1, 1}}, std::nullopt, cutout::MaskLevel::Auto}}, false, {}, 1536});
    manager.close_session(std::nullopt);

    const double before = resident_mib();
    auto loaded = cutout::cutout_load_job(manager, models / "sam_encoder_pool.onnx", (dir / "photo.png").string(), dir);
    if (!loaded) return std::fprintf(stderr, "%s\n", loaded.error().c_str()), 1;
    const double after_load = resident_mib();
    for (int i = 0; i < 64; ++i) {
        cutout::CutoutPredictRequest request{loaded->session_id,
                                             {cutout::CutoutRegion{"r", {{float(100 + 50 * i), 1500, 1}}, std::nullopt,
                                                                   cutout::MaskLevel::Auto}},
                                             false, {}, 1536};
        auto mask = cutout::cutout_predict_job(manager, models / "sam_decoder_squares.onnx", request);
        if (!mask) return std::fprintf(stderr, "%s\n", mask.error().c_str()), 1;
        if (std::getenv("MORVANE_BENCH_TRACE") && i % 8 == 7) std::printf("  %d prompts: +%.1f MiB\n", i + 1, resident_mib() - before);
    }
    const double after_prompts = resident_mib();
    double held = 0;
    manager.with_image_session([&](std::optional<cutout::CutoutImageSession>& open) {
        if (!open) return;
        for (const cutout::SamTensor& t : *open->embeddings) held += double(t.values.capacity() * sizeof(float));
        held += double(open->prompt_cache.size()) * double(3 * cutout::kMaskCells * sizeof(float));
    });
    held /= 1024.0 * 1024.0;
    fs::remove_all(dir);
    const double over_image = after_prompts - before - image_mib;
    std::printf("image %.1f MiB; resident after load +%.1f MiB, after 64 prompts +%.1f MiB (%.1f beyond the image)\n",
                image_mib, after_load - before, after_prompts - before, over_image);
    std::printf("held beyond the image: %.1f MiB (goal < 70)\n", held);
    return held < 70 ? 0 : 2;
}
