// Image to SVG, timed and weighed, one measurement per process:
//   binary PAGE.png OUT.svg [RUNS]   vectorize_export_job of the page in binary mode, best of RUNS:
//                                    "export_ms <ms> trace_ms <ms> svg_bytes <n>" (trace_ms: the
//                                    tracer alone on the prepared page, best of RUNS)
//   pbm PAGE.png OUT.pbm             the page thresholded (luminance below 128 is black) as PBM
//   iou PAGE.png DRAWN.png           the dark pixels of a drawing against the thresholded page
//   color PHOTO [RUNS]               vectorize_image_svg at the defaults: the first run in this
//                                    fresh process gives "peak_rss_mb <n> budget_mb <n>" (budget:
//                                    2 x the decoded source RGBA + 64 bytes per traced pixel), then
//                                    best of RUNS "total_ms <ms> trace_ms <ms> rest_ms <ms>"
// scripts/bench-vectorize makes the inputs and runs potrace and vips beside it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/image_loader.hpp"
#include "imaging/resample/resample.hpp"
#include "vectorize/vectorize_jobs.hpp"
#include "vectorize/vectorize_svg.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_vectorize: %s\n", why.c_str());
    std::exit(1);
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

imaging::RgbaImage load(const fs::path& path) {
    auto loaded = imaging::load_image_rgba(read_bytes(path), false);
    if (!loaded) die(loaded.error());
    return std::move(loaded->image);
}

double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

/// Dark pixels: luminance over white below 128, as binary mode decides them.
std::vector<uint8_t> dark_mask(imaging::RgbaImage image) {
    vectorize::VectorizeOptions binary;
    binary.color_mode = vectorize::VectorizeColorMode::Binary;
    vectorize::prepare_for_tracing(image, binary);
    std::vector<uint8_t> mask(size_t{image.width} * image.height);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = image.pixels[i * 4] == 0;
    return mask;
}

int binary(const fs::path& page, const fs::path& out, int runs) {
    vectorize::VectorizeExportRequest request;
    request.input = page.string();
    request.output = out.string();
    request.options.color_mode = vectorize::VectorizeColorMode::Binary;
    request.overwrite = true;
    double best = 1e300;
    uint64_t bytes = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto result = vectorize::vectorize_export_job(request);
        const double ms = ms_since(start);
        if (!result) die(result.error());
        best = std::min(best, ms);
        bytes = result->bytes_out;
    }
    imaging::RgbaImage prepared = load(page);
    vectorize::prepare_for_tracing(prepared, request.options);
    const auto settings = vectorize::trace_settings_for(request.options);
    double trace_best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto traced = vectorize::trace_image(prepared, settings);
        if (!traced) die(traced.error());
        trace_best = std::min(trace_best, ms_since(start));
    }
    std::printf("export_ms %.1f trace_ms %.1f svg_bytes %llu\n", best, trace_best, static_cast<unsigned long long>(bytes));
    return 0;
}

int pbm(const fs::path& page, const fs::path& out) {
    const imaging::RgbaImage image = load(page);
    const std::vector<uint8_t> dark = dark_mask(image);
    std::ofstream file(out, std::ios::binary);
    file << "P4\n" << image.width << " " << image.height << "\n";
    const size_t row_bytes = (image.width + 7) / 8;
    std::vector<char> row(row_bytes);
    for (uint32_t y = 0; y < image.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < image.width; ++x)
            if (dark[size_t{y} * image.width + x]) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        file.write(row.data(), std::streamsize(row.size()));
    }
    return file ? 0 : 1;
}

int iou(const fs::path& page, const fs::path& drawn_path) {
    const std::vector<uint8_t> reference = dark_mask(load(page));
    const imaging::RgbaImage drawn = load(drawn_path);
    if (drawn.pixels.size() / 4 != reference.size()) die("the drawing and the page differ in size");
    const std::vector<uint8_t> shown = dark_mask(drawn);
    size_t both = 0, either = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        both += reference[i] && shown[i];
        either += reference[i] || shown[i];
    }
    std::printf("iou %.4f\n", either ? double(both) / double(either) : 1.0);
    return 0;
}

int color(const fs::path& photo, int runs) {
    const std::vector<uint8_t> bytes = read_bytes(photo);
    const vectorize::VectorizeOptions defaults{};
    const auto header = imaging::probe_image_bytes(bytes);
    if (!header) die(header.error());
    const auto traced = vectorize::traced_size(header->width, header->height, defaults.max_dimension);
    const double budget = (2.0 * double(imaging::RgbaImage::byte_size(header->width, header->height)) +
                           64.0 * double(traced.width) * traced.height) / (1024.0 * 1024.0);
    double total_best = 1e300, trace_best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto svg = vectorize::vectorize_image_svg(bytes, defaults);
        const double total = ms_since(start);
        if (!svg) die(svg.error());
        if (i == 0) std::printf("peak_rss_mb %.0f budget_mb %.0f\n", peak_rss_mb(), budget);
        total_best = std::min(total_best, total);
    }
    // The tracer alone on the picture it was given, to take its share out of the total.
    auto loaded = imaging::load_image_rgba(bytes, false);
    if (!loaded) die(loaded.error());
    auto small = imaging::resize_rgba(loaded->image, traced.width, traced.height, imaging::ResampleKernel::Lanczos3);
    if (!small) die(small.error());
    vectorize::prepare_for_tracing(*small, defaults);
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto result = vectorize::trace_image(*small, vectorize::trace_settings_for(defaults));
        if (!result) die(result.error());
        trace_best = std::min(trace_best, ms_since(start));
    }
    std::printf("total_ms %.1f trace_ms %.1f rest_ms %.1f\n", total_best, trace_best, total_best - trace_best);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto runs_at = [&](size_t i) { return args.size() > i ? std::max(1, std::atoi(args[i].c_str())) : 3; };
    if (args.size() >= 3 && args[0] == "binary") return binary(args[1], args[2], runs_at(3));
    if (args.size() == 3 && args[0] == "pbm") return pbm(args[1], args[2]);
    if (args.size() == 3 && args[0] == "iou") return iou(args[1], args[2]);
    if (args.size() >= 2 && args[0] == "color") return color(args[1], runs_at(2));
    std::fprintf(stderr,
                 "usage: bench_vectorize binary PAGE.png OUT.svg [RUNS] | pbm PAGE.png OUT.pbm | iou PAGE.png DRAWN.png |"
                 " color PHOTO [RUNS]\n");
    return 2;
}
