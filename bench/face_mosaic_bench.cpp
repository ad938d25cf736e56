// Face detection and face mosaic, timed and weighed in one process per measurement:
//   detect IMAGE [RUNS]      detection (high recall) of a decoded picture, best of RUNS after a
//                            warm-up run that makes the session: "detect <ms> faces <n> first <ms>"
//   mosaic JPEG DIR [RUNS]   face_mosaic_file with two blur regions to JPEG q92, and the same
//                            file's decode and encode alone, and the covering alone: "mosaic <ms>",
//                            "decode_encode <ms>", "render <ms>"
//   peak IMAGE DIR regions|detect|whole
//                            one face_mosaic_file (two blur regions, detected faces, or one blur
//                            region over the whole frame), then "peak_rss_mb <n>" of this process
// scripts/bench-face-mosaic makes the inputs and runs the OpenCV peer beside it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "face_mosaic/face_mosaic_manager.hpp"
#include "face_mosaic/face_mosaic_ops.hpp"
#include "face_mosaic/mosaic_renderer.hpp"
#include "face_mosaic/yunet_detector.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/source_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
namespace fm = morvane::face_mosaic;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_face_mosaic: %s\n", why.c_str());
    std::exit(1);
}

imaging::LoadedImage load(const fs::path& path) {
    auto bytes = imaging::read_source_file(path);
    if (!bytes) die(bytes.error());
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) die(loaded.error());
    return std::move(*loaded);
}

int detect(const fs::path& image, int runs) {
    const imaging::LoadedImage loaded = load(image);
    fm::FaceMosaicManager manager;
    Clock::time_point start = Clock::now();
    auto faces = fm::detect_faces_in_image(manager, loaded.image, true);
    if (!faces) die(faces.error());
    const double first = ms_since(start);
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        faces = fm::detect_faces_in_image(manager, loaded.image, true);
        if (!faces) die(faces.error());
        best = std::min(best, ms_since(start));
    }
    std::printf("detect %.0f faces %zu first %.0f\n", best, faces->size(), first);
    return 0;
}

/// Two boxes a face apart in the middle of the picture, blurred.
fm::FaceMosaicRequest blur_request(const fs::path& input, const fs::path& output, uint32_t width, uint32_t height) {
    fm::FaceMosaicRequest request;
    request.input = input.string();
    request.output = output.string();
    request.global_style.style = fm::MosaicStyle::Blur;
    const double side = std::min(width, height) / 8.0;
    std::vector<fm::MosaicRegion> regions(2);
    for (size_t i = 0; i < regions.size(); ++i) {
        regions[i].x = width / 2.0 + (i == 0 ? -2.0 : 1.0) * side;
        regions[i].y = height / 2.0 - side / 2.0;
        regions[i].width = side;
        regions[i].height = side * 1.25;
    }
    request.regions = std::move(regions);
    request.overwrite = true;
    return request;
}

int mosaic(const fs::path& jpeg, const fs::path& dir, int runs) {
    fs::create_directories(dir);
    const imaging::LoadedImage probe = load(jpeg);
    fm::FaceMosaicManager manager;
    const fm::FaceMosaicRequest request = blur_request(jpeg, dir / "mosaic.jpg", probe.image.width, probe.image.height);
    double best_mosaic = 1e300, best_plain = 1e300;
    for (int i = 0; i < runs; ++i) {
        Clock::time_point start = Clock::now();
        auto done = fm::face_mosaic_file(request, manager);
        if (!done) die(done.error());
        best_mosaic = std::min(best_mosaic, ms_since(start));

        // The same road without the covering: read, decode, flatten, encode at the same quality, write.
        start = Clock::now();
        const imaging::LoadedImage loaded = load(jpeg);
        auto bytes = imaging::encode_jpeg(imaging::flatten_onto_color(loaded.image, imaging::kWhite), request.quality,
                                          loaded.icc_profile ? std::span<const uint8_t>(*loaded.icc_profile)
                                                             : std::span<const uint8_t>());
        if (!bytes) die(bytes.error());
        auto written = imaging::unique_output_path(dir / "plain.jpg", *bytes, true);
        if (!written) die(written.error());
        best_plain = std::min(best_plain, ms_since(start));
    }
    // The covering alone, on a decoded copy.
    double best_render = 1e300;
    for (int i = 0; i < runs; ++i) {
        imaging::RgbaImage copy = probe.image;
        const Clock::time_point start = Clock::now();
        copy = fm::render_mosaic(std::move(copy), request.global_style, *request.regions, {});
        best_render = std::min(best_render, ms_since(start));
    }
    std::printf("mosaic %.0f\ndecode_encode %.0f\nrender %.0f\n", best_mosaic, best_plain, best_render);
    return 0;
}

int peak(const fs::path& image, const fs::path& dir, const std::string& mode) {
    fs::create_directories(dir);
    fm::FaceMosaicManager manager;
    uint32_t width = 0, height = 0;
    {
        // Only the size: the measured call must be the first big allocation of the process.
        auto bytes = imaging::read_source_file(image);
        if (!bytes) die(bytes.error());
        auto header = imaging::probe_image_bytes(*bytes);
        if (!header) die(header.error());
        width = header->width;
        height = header->height;
    }
    fm::FaceMosaicRequest request = blur_request(image, dir / "peak.jpg", width, height);
    if (mode == "detect") request.regions.reset();
    if (mode == "whole") {
        fm::MosaicRegion frame;
        frame.width = width;
        frame.height = height;
        request.regions = std::vector<fm::MosaicRegion>{frame};
    }
    auto done = fm::face_mosaic_file(request, manager);
    if (!done) die(done.error());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_mb %ld regions %llu\n", usage.ru_maxrss / 1024, static_cast<unsigned long long>(done->region_count));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto runs_at = [&](size_t i) { return args.size() > i ? std::max(1, std::atoi(args[i].c_str())) : 3; };
    if (args.size() >= 2 && args[0] == "detect") return detect(args[1], runs_at(2));
    if (args.size() >= 3 && args[0] == "mosaic") return mosaic(args[1], args[2], runs_at(3));
    if (args.size() == 4 && args[0] == "peak" && (args[3] == "regions" || args[3] == "detect" || args[3] == "whole")) {
        return peak(args[1], args[2], args[3]);
    }
    std::fprintf(stderr,
                 "usage: bench_face_mosaic detect IMAGE [RUNS] | mosaic JPEG DIR [RUNS] | peak IMAGE DIR regions|detect|whole\n");
    return 2;
}
