// Subject detection on large photos, as a small timing main (not run by CTest).
//   bench_subject split            the split of detect_subject_in_image on a 6000 x 4000 opaque photo
//                                  with the stand-in segmentation model, and of the alpha path on a
//                                  6000 x 4000 cut-out (best of five runs each)
//   bench_subject make DIR         writes DIR/opaque.png and DIR/cutout.png (6000 x 4000)
//   bench_subject peak FILE        peak memory of detect_subject_cached on FILE beyond the state
//                                  after a warm-up (both sessions loaded), with the stand-in model
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "face_mosaic/yunet_detector.hpp"
#include "imaging/encoders/encoders.hpp"
#include "subject/subject_detection.hpp"

namespace {

namespace fs = std::filesystem;
namespace subject = morvane::subject;
namespace imaging = morvane::imaging;
using Clock = std::chrono::steady_clock;

// `__FILE__` is the path the compiler was given, so stripping the file name and then `bench`
// leaves the source root: `/src/bench/subject_bench.cpp` becomes `/src`. The model is therefore
// looked up in the source tree, and a relative compile path makes the lookup depend on the working
// directory.
const fs::path kRepo = fs::path(__FILE__).parent_path().parent_path();
const fs::path kStandIn = kRepo / "tests/models/segmentation_channel_sum.onnx";

// Being noreturn, it lets callers dereference a result straight after the failed check.
// `std::exit` skips the destructors of the callers' locals.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A smooth photo-like picture (compresses well as PNG) with a bright subject in the middle; with
// `cutout`, everything outside an ellipse around the subject is clear.
imaging::RgbaImage photo(uint32_t w, uint32_t h, bool cutout) {
    imaging::RgbaImage image{w, h, std::vector<uint8_t>(imaging::RgbaImage::byte_size(w, h))};
    for (uint32_t y = 0; y < h; ++y) {
        // The widening to `size_t` comes before the multiplication, so the row offset isn't
        // computed in 32 bits.
        uint8_t* p = image.pixels.data() + size_t{y} * w * 4;
        for (uint32_t x = 0; x < w; ++x, p += 4) {
            // The ellipse has half-axes of 0.3 of the width and 0.35 of the height: 1800 and 1400
            // pixels at 6000 x 4000.
            const double dx = (double(x) - w / 2.0) / (w * 0.3);
            const double dy = (double(y) - h / 2.0) / (h * 0.35);
            const bool inside = dx * dx + dy * dy < 1.0;
            // The product is divided last to keep the integer gradient: at width 6000 red climbs
            // from 0 to 59, while `x / w * 60` would be 0 everywhere.
            p[0] = inside ? 240 : uint8_t(x * 60 / w);
            p[1] = inside ? 235 : uint8_t(y * 50 / h);
            p[2] = inside ? 230 : 40;
            // Clear pixels keep their background colour; only the alpha differs between the two
            // variants.
            p[3] = cutout && !inside ? 0 : 255;
        }
    }
    return image;
}

// The high-water mark of the whole process, in KiB on Linux. It never falls, so earlier work can
// hide a later, smaller peak.
long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Unlike the peak, this figure can drop again when memory is given back. It is 0 when the status
// file has no such line.
long current_rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // Six is the length of `VmRSS:`; `atol` skips the blanks after it and stops before the
        // unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Processor time of the whole process (all threads), in milliseconds: less disturbed than the wall
// clock when the machine is busy.
double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Takes the minimum, since interference from other work can only add time. What `f` creates and
// destroys inside its body is timed too.
template <class F>
double best_of(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        f();
        best = std::min(best, ms_since(start));
    }
    return best;
}

int split() {
    morvane::remove_bg::RemoveBgManager remove_bg;
    auto& faces = subject::subject_face_detector();
    const imaging::RgbaImage opaque = photo(6000, 4000, false);
    const imaging::RgbaImage cutout = photo(6000, 4000, true);
    // Warm-up: both sessions built.
    if (auto d = subject::detect_subject_in_image(opaque, remove_bg, kStandIn); !d) die(d.error());

    const int runs = 5;
    // The whole detection is timed first, then its steps one by one on the same picture, so the
    // rows can be set against this total.
    const double total = best_of(runs, [&] {
        if (auto d = subject::detect_subject_in_image(opaque, remove_bg, kStandIn); !d) die(d.error());
    });
    const double alpha_test = best_of(runs, [&] { (void)subject::alpha_region_stats(opaque, 16, true); });
    const double face_ms = best_of(runs, [&] { (void)morvane::face_mosaic::detect_faces_in_image(faces, opaque, false); });
    // Lives outside the lambda because the model step below needs the copy from the last run.
    std::optional<imaging::RgbaImage> copy;
    const double copy_ms = best_of(runs, [&] {
        auto made = subject::make_detection_copy(opaque);
        if (!made) die(made.error());
        copy = std::move(*made);
    });
    std::optional<imaging::RgbaImage> matte;
    // Fed with the reduced copy, not the full picture, and keeps its last result for the matte
    // statistics.
    const double model_ms = best_of(runs, [&] {
        auto predicted = remove_bg.predict_alpha(kStandIn, *copy);
        if (!predicted) die(predicted.error());
        matte = std::move(predicted->image);
    });
    const double matte_ms = best_of(runs, [&] { (void)subject::alpha_region_stats(*matte, 24, false); });
    std::printf("opaque 6000x4000, stand-in model (ms, best of %d)\n", runs);
    std::printf("  total                      %8.1f\n", total);
    std::printf("  alpha test (96 MB pass)    %8.1f\n", alpha_test);
    std::printf("  face detection (YuNet)     %8.1f\n", face_ms);
    std::printf("  detection copy 1024x683    %8.1f\n", copy_ms);
    std::printf("  predict_alpha (segment.)   %8.1f\n", model_ms);
    std::printf("  matte statistics           %8.1f\n", matte_ms);
    // Sums and differences of separate minimums, which may come from different runs, so these two
    // rows are estimates and need not agree exactly.
    std::printf("  steps of its own (alpha test + copy + matte) %8.1f\n", alpha_test + copy_ms + matte_ms);
    std::printf("  total minus the two model calls             %8.1f\n", total - face_ms - model_ms);

    // No model path is passed here, so the cut-out has to be handled without the segmentation
    // model.
    const double alpha_total = best_of(runs, [&] {
        if (auto d = subject::detect_subject_in_image(cutout, remove_bg, std::nullopt); !d) die(d.error());
    });
    const double alpha_faces =
        best_of(runs, [&] { (void)morvane::face_mosaic::detect_faces_in_image(faces, cutout, false); });
    const double alpha_pass = best_of(runs, [&] { (void)subject::alpha_region_stats(cutout, 16, true); });
    std::printf("cut-out 6000x4000, alpha path (ms, best of %d)\n", runs);
    std::printf("  total                      %8.1f\n", alpha_total);
    std::printf("  face detection             %8.1f\n", alpha_faces);
    std::printf("  alpha statistics           %8.1f\n", alpha_pass);
    // An average over the runs, not a best. With several threads at work it can exceed the
    // wall-clock row above.
    const double cpu_start = cpu_ms();
    for (int i = 0; i < runs; ++i) (void)subject::alpha_region_stats(cutout, 16, true);
    std::printf("  alpha statistics, CPU time %8.1f (all threads, per run)\n", (cpu_ms() - cpu_start) / runs);
    std::printf("  beyond face detection      %8.1f\n", alpha_total - alpha_faces);
    return 0;
}

int make(const fs::path& dir) {
    fs::create_directories(dir);
    for (const bool cutout : {false, true}) {
        auto png = imaging::encode_png(photo(6000, 4000, cutout));
        if (!png) die(png.error());
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the next picture is made.
        std::ofstream(dir / (cutout ? "cutout.png" : "opaque.png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
    return 0;
}

int peak(const fs::path& file) {
    morvane::remove_bg::RemoveBgManager remove_bg;
    subject::SubjectDetectManager manager;
    {
        // Both sessions loaded on a small picture first: the measure is the detection's own.
        const imaging::RgbaImage small = photo(600, 400, false);
        if (auto d = subject::detect_subject_in_image(small, remove_bg, kStandIn); !d) die(d.error());
    }
    // Read after the small picture has been freed. The baseline is current memory rather than the
    // high-water mark, because the warm-up may have peaked above what it left resident.
    const long before = current_rss_kb();
    const long high_before = peak_rss_kb();
    auto d = subject::detect_subject_cached(file, subject::SubjectEngine::Auto, manager, remove_bg, kStandIn);
    if (!d) die(d.error());
    const long high = peak_rss_kb();
    const double image_mb = double(d->width) * d->height * 4 / (1024.0 * 1024.0);
    // With 300 MB resident before, a warm-up high-water of 350 and a final peak of 450, the
    // detection accounts for 150. If the final peak equals the earlier high-water, the detection
    // did not exceed it and the difference is only an upper bound.
    std::printf("rss_before_mb %.1f peak_mb %.1f (high-water before %.1f) peak_beyond_mb %.1f decoded_image_mb %.1f\n",
                before / 1024.0, high / 1024.0, high_before / 1024.0, (high - before) / 1024.0, image_mb);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Running without arguments means `split`. The other modes need exactly one operand; anything
    // else ends with status 2, while a failed measurement exits with 1.
    if (args.empty() || args[0] == "split") return split();
    if (args[0] == "make" && args.size() == 2) return make(args[1]);
    if (args[0] == "peak" && args.size() == 2) return peak(args[1]);
    std::fprintf(stderr, "usage: bench_subject [split | make DIR | peak FILE]\n");
    return 2;
}
