// The white-background tool, timed and weighed in one process per measurement:
//   make FILE W H            writes a W x H PNG whose subject (an ellipse) sits on a clear ground
//   images FILE DIR [RUNS]   white_bg_images_job of FILE (autoCutout off, square1200, flatLay, JPEG 92):
//                            "first <ms>" with an empty cache, "reexport <ms>" (best of RUNS) with the
//                            cut-out cached, "prepare_hit <ms>" for a cached preparation with preview
//   peak FILE DIR            one "original" flatLay item; "idle_rss_mb", "peak_rss_mb" and the peak
//                            above idle in bytes per canvas pixel
//   stages FILE [RUNS]       where an item's time goes (same settings as images): the best of RUNS
//                            for "decode", "crop", "place", "shadow", "composite" and "encode" in ms
// Compare "first" with ImageMagick on the same file, for example:
//   convert FILE -resize 912x912 \( +clone -background black -shadow 40x12+8+8 \) +swap
//           -background white -layers merge -gravity center -extent 1200x1200 -quality 92 out.jpg
// scripts/bench-white-bg runs these beside that convert. Last figures on 3000 x 1500, shared 15-core
// machine at load 10-14, medians of three: first 161-256 ms beside convert at 790-1109 ms (0.20-0.24,
// goal 0.25 met; it was 230-288 ms, 0.28, in the same moments before the shadow layers shared their
// passes, the subject and shadow ran side by side and the crop moved in place); reexport 62-102 ms
// (from 96-146; goal 60 not met at this load: the progressive JPEG encode is 33 ms of it);
// prepare_hit 0.003 ms.
// Of a first item, the shared PNG decode is about 64 ms and the JPEG encode 33 ms (see "stages").
// peak on 6000 x 4000: 11.2 bytes per pixel above idle (10.5 before the subject and shadow ran
// side by side; limit 16).
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"
#include "imaging/output/output_placement.hpp"
#include "remove_bg/remove_bg_manager.hpp"
#include "white_bg/composition.hpp"
#include "white_bg/cutout_preparation.hpp"
#include "white_bg/jobs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_white_bg: %s\n", why.c_str());
    std::exit(1);
}

double rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

int make(const fs::path& file, uint32_t w, uint32_t h) {
    imaging::RgbaImage image{w, h, std::vector<uint8_t>(imaging::RgbaImage::byte_size(w, h), 0)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w * 2 - 1, v = (y + 0.5) / h * 2 - 1;
            if (u * u + v * v > 0.8) continue;
            uint8_t* p = image.pixels.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 3), p[2] = uint8_t((x + y) * 5), p[3] = 255;
        }
    auto png = imaging::encode_png(image);
    if (!png) die(png.error());
    auto written = imaging::unique_output_path(file, *png, true);
    if (!written) die(written.error());
    return 0;
}

white_bg::WhiteBgRequest request_for(const fs::path& file, const fs::path& out) {
    white_bg::WhiteBgRequest r;
    r.input = file.string();
    r.output = out.string();
    r.overwrite = true;
    r.auto_cutout = false;
    r.shadow_mode = white_bg::WhiteBgShadowMode::FlatLay;
    return r;
}

void run_once(white_bg::WhiteBgManager& manager, remove_bg::RemoveBgManager& remove_bg,
              const white_bg::WhiteBgRequest& request) {
    const std::vector<std::optional<fs::path>> models(1);
    auto items = white_bg::white_bg_images_job(manager, remove_bg, {&request, 1}, models, {}, {});
    if (!items[0].outcome) die(items[0].error.value_or("cancelled"));
}

int images(const fs::path& file, const fs::path& dir, int runs) {
    remove_bg::RemoveBgManager remove_bg;
    white_bg::WhiteBgManager manager;
    const auto request = request_for(file, dir / "bench-whitebg.jpg");
    Clock::time_point start = Clock::now();
    run_once(manager, remove_bg, request);
    std::printf("first %.1f\n", ms_since(start));
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        run_once(manager, remove_bg, request);
        best = std::min(best, ms_since(start));
    }
    std::printf("reexport %.1f\n", best);
    auto prepared = white_bg::prepare_white_bg_cutout(manager, remove_bg, std::nullopt, dir / "previews", file, false);
    if (!prepared) die(prepared.error());
    best = 1e300;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        auto hit = white_bg::prepare_white_bg_cutout(manager, remove_bg, std::nullopt, dir / "previews", file, false);
        if (!hit || !hit->cached) die("no cache hit");
        best = std::min(best, ms_since(start));
    }
    std::printf("prepare_hit %.3f\n", best);
    manager.clear_previews();
    return 0;
}

int peak(const fs::path& file, const fs::path& dir) {
    remove_bg::RemoveBgManager remove_bg;
    white_bg::WhiteBgManager manager;
    auto request = request_for(file, dir / "bench-peak.jpg");
    request.canvas_preset = white_bg::WhiteBgCanvasPreset::Original;
    const double idle = rss_mb();
    const std::vector<std::optional<fs::path>> models(1);
    auto items = white_bg::white_bg_images_job(manager, remove_bg, {&request, 1}, models, {}, {});
    if (!items[0].outcome) die(items[0].error.value_or("cancelled"));
    const double peak_mb = rss_mb();
    const double pixels = double(items[0].outcome->width) * items[0].outcome->height;
    std::printf("idle_rss_mb %.1f\npeak_rss_mb %.1f\nbytes_per_pixel_above_idle %.2f\n", idle, peak_mb,
                (peak_mb - idle) * 1024 * 1024 / pixels);
    return 0;
}

/// Best time of `runs` calls of step (each call's result is dropped outside the timing).
template <class Step>
double best_of(int runs, Step&& step) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        auto result = step();
        best = std::min(best, ms_since(start));
        if (!result) die(result.error());
    }
    return best;
}

int stages(const fs::path& file, int runs) {
    auto bytes = imaging::read_source_file(file);
    if (!bytes) die(bytes.error());
    const double decode = best_of(runs, [&] { return imaging::load_image_rgba(*bytes, false); });
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) die(loaded.error());
    const double crop = best_of(runs, [&] { return white_bg::crop_to_foreground(loaded->image); });
    auto cutout = white_bg::crop_to_foreground(loaded->image);
    if (!cutout) die(cutout.error());

    const auto request = request_for(file, "unused.jpg");
    const white_bg::WhiteBgStepConfig settings = request.settings();
    const white_bg::CanvasSize canvas = white_bg::canvas_size(settings.canvas_preset, cutout->width, cutout->height);
    const white_bg::PlaceRect rect = white_bg::place_rect(canvas, cutout->width, cutout->height,
                                                          settings.content_ratio, settings.offset_x, settings.offset_y);
    const white_bg::ShadowLight light{settings.light_azimuth, settings.light_elevation, settings.shadow_intensity,
                                      settings.shadow_softness};
    const double place = best_of(runs, [&] { return white_bg::place_subject_on_canvas(*cutout, canvas, rect); });
    auto placed = white_bg::place_subject_on_canvas(*cutout, canvas, rect);
    if (!placed) die(placed.error());
    const double shadow = best_of(runs, [&] {
        return std::expected<white_bg::ShadowMap, std::string>(
            white_bg::render_flat_lay_shadow(*cutout, canvas, rect, light));
    });
    const white_bg::ShadowMap map = white_bg::render_flat_lay_shadow(*cutout, canvas, rect, light);
    const imaging::RgbColor white{255, 255, 255};
    double composite = 1e300;
    for (int i = 0; i < runs; ++i) {
        imaging::RgbaImage canvas_copy = *placed;  // the composite takes its canvas; the copy is not timed
        const Clock::time_point start = Clock::now();
        const imaging::RgbImage shot = white_bg::composite_with_shadow(std::move(canvas_copy), map, white);
        composite = std::min(composite, ms_since(start));
    }
    const imaging::RgbImage shot = white_bg::composite_with_shadow(*placed, map, white);
    const double encode = best_of(runs, [&] {
        return white_bg::encode_white_bg_output(shot, request.format, request.quality);
    });
    std::printf("decode %.1f\ncrop %.1f\nplace %.1f\nshadow %.1f\ncomposite %.1f\nencode %.1f\n", decode, crop,
                place, shadow, composite, encode);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && args[0] == "make") return make(args[1], std::stoul(args[2]), std::stoul(args[3]));
    if (args.size() >= 3 && args[0] == "images") return images(args[1], args[2], args.size() > 3 ? std::stoi(args[3]) : 5);
    if (args.size() >= 3 && args[0] == "peak") return peak(args[1], args[2]);
    if (args.size() >= 2 && args[0] == "stages") return stages(args[1], args.size() > 2 ? std::stoi(args[2]) : 5);
    std::fprintf(stderr,
                 "usage: bench_white_bg make FILE W H | images FILE DIR [RUNS] | peak FILE DIR | stages FILE [RUNS]\n");
    return 2;
}
