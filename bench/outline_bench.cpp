// The sticker outline tool, timed and weighed in one process per measurement:
//   make FILE W H             writes a W x H PNG whose subject (an ellipse) sits on a clear ground
//   mask FILE W H             writes the W x H work mask (255 on the subject) as a PGM for the
//                             reference distance transform
//   distance W H [RUNS]       the outline's distance field of that mask (the squared transform and
//                             the square roots): "distance_ms <best>"
//   render FILE [RUNS]        prepares FILE from its own alpha: "prepare_ms", "work_mp",
//                             "prepare_ms_per_work_mp"; then render_outline (solid, shadow):
//                             "render_ms <best>", "output_mp", "render_ms_per_output_mp"
//   peak FILE DIR             one prepare with its previews: "peak_bytes_above_idle", and the budget
//                             24 x work pixels + 12 x source pixels as "budget_bytes"
//   export-peak FILE OUT      one export to PNG (solid, shadow), alone in this process:
//                             "export_peak_bytes", "export_peak_bytes_per_source_mp" and the
//                             memory-gate estimate as "export_estimate_bytes"
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/encoders/encoders.hpp"
#include "imaging/output/output_placement.hpp"
#include "outline/jobs.hpp"
#include "outline/outline_memory.hpp"
#include "outline/prepare.hpp"
#include "outline/renderer.hpp"
#include "outline/subject_mask.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_outline: %s\n", why.c_str());
    std::exit(1);
}

double rss_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0;
}

bool in_subject(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const double u = (x + 0.5) / w * 2 - 1, v = (y + 0.5) / h * 2 - 1;
    return u * u + v * v <= 0.6 + 0.05 * std::sin(12 * std::atan2(v, u));
}

int make(const fs::path& file, uint32_t w, uint32_t h) {
    imaging::RgbaImage image{w, h, std::vector<uint8_t>(imaging::RgbaImage::byte_size(w, h), 0)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (!in_subject(x, y, w, h)) continue;
            uint8_t* p = image.pixels.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 3), p[2] = uint8_t((x + y) * 5), p[3] = 255;
        }
    auto png = imaging::encode_png(image);
    if (!png) die(png.error());
    if (auto written = imaging::unique_output_path(file, *png, true); !written) die(written.error());
    return 0;
}

std::vector<uint8_t> work_mask(uint32_t w, uint32_t h) {
    std::vector<uint8_t> mask(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) mask[size_t(y) * w + x] = in_subject(x, y, w, h) ? 255 : 0;
    return mask;
}

int mask(const fs::path& file, uint32_t w, uint32_t h) {
    const auto m = work_mask(w, h);
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << w << " " << h << "\n255\n";
    out.write(reinterpret_cast<const char*>(m.data()), std::streamsize(m.size()));
    return out ? 0 : 1;
}

int distance(uint32_t w, uint32_t h, int runs) {
    const auto m = work_mask(w, h);
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const auto field = outline::outside_distance_field(m, w, h, 1200.0f);
        best = std::min(best, ms_since(start));
    }
    std::printf("distance_ms %.1f\n", best);
    return 0;
}

outline::SubjectMaskInputs inputs_for(const fs::path& file) {
    outline::SubjectMaskInputs inputs;
    inputs.input = file;
    inputs.auto_cutout = false;
    return inputs;
}

int render(const fs::path& file, int runs) {
    auto start = Clock::now();
    auto prepared = outline::outline_subject_mask(inputs_for(file));
    if (!prepared) die(prepared.error());
    const double prepare_ms = ms_since(start);
    const double work_mp = double(prepared->work_width) * prepared->work_height / 1e6;
    std::printf("prepare_ms %.1f\nwork_mp %.2f\nprepare_ms_per_work_mp %.2f\n", prepare_ms, work_mp, prepare_ms / work_mp);
    const outline::OutlineConfig config;  // solid with the default shadow
    double best = 1e300;
    uint64_t pixels = 0;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        const imaging::RgbaImage out = outline::render_outline(*prepared, config);
        best = std::min(best, ms_since(start));
        pixels = uint64_t(out.width) * out.height;
    }
    const double output_mp = double(pixels) / 1e6;
    std::printf("render_ms %.1f\noutput_mp %.2f\nrender_ms_per_output_mp %.2f\n", best, output_mp, best / output_mp);
    return 0;
}

int peak(const fs::path& file, const fs::path& dir) {
    remove_bg::RemoveBgManager remove_bg;
    outline::OutlineManager manager;
    const double idle = rss_bytes();
    const outline::OutlinePrepareRequest request{file.string(), false, true, 0.35f, std::nullopt};
    auto result = outline::outline_prepare_job(manager, request, std::nullopt, remove_bg, dir);
    if (!result) die(result.error());
    const double above = rss_bytes() - idle;
    const double budget = 24.0 * result->work_width * result->work_height +
                          12.0 * double(result->source_width) * result->source_height;
    std::printf("peak_bytes_above_idle %.0f\nbudget_bytes %.0f\nratio %.2f\n", above, budget, above / budget);
    manager.clear_previews(std::nullopt);
    return 0;
}

int export_peak(const fs::path& file, const fs::path& out) {
    remove_bg::RemoveBgManager remove_bg;
    outline::OutlineManager manager;
    const double idle = rss_bytes();
    outline::OutlineExportRequest request;
    request.input = file.string();
    request.output = out.string();
    request.overwrite = true;
    request.config.auto_cutout = false;
    auto result = outline::outline_item_job(manager, remove_bg, std::nullopt, request, {});
    if (!result) die(result.error());
    const double peak = rss_bytes() - idle;
    const double source_mp = double(result->source_width) * result->source_height / 1e6;
    std::printf("export_peak_bytes %.0f\nexport_peak_bytes_per_source_mp %.0f\nexport_estimate_bytes %llu\n", peak,
                peak / source_mp,
                static_cast<unsigned long long>(outline::outline_item_bytes(file, request.config, request.format)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 4 && args[0] == "make") return make(args[1], std::stoul(args[2]), std::stoul(args[3]));
    if (args.size() >= 4 && args[0] == "mask") return mask(args[1], std::stoul(args[2]), std::stoul(args[3]));
    if (args.size() >= 3 && args[0] == "distance")
        return distance(std::stoul(args[1]), std::stoul(args[2]), args.size() > 3 ? std::stoi(args[3]) : 3);
    if (args.size() >= 2 && args[0] == "render") return render(args[1], args.size() > 2 ? std::stoi(args[2]) : 3);
    if (args.size() >= 3 && args[0] == "peak") return peak(args[1], args[2]);
    if (args.size() >= 3 && args[0] == "export-peak") return export_peak(args[1], args[2]);
    std::fprintf(stderr,
                 "usage: bench_outline make FILE W H | mask FILE W H | distance W H [RUNS] | render FILE [RUNS] | "
                 "peak FILE DIR | export-peak FILE OUT\n");
    return 2;
}
