// The watermark tool's costs, one measurement per mode (scripts/bench-watermark runs them and the
// reference tools beside them):
//   batch --photos DIR --logo FILE --out DIR [--runs N]
//       `watermark_images` through the dispatcher: every photo with the logo at 15 %, bottom right,
//       opacity 40, to JPEG q90. Prints "batch <best ms> <items>".
//   apply --width W --height H [--runs N]
//       apply_watermark in memory: a tiled text at 30 degrees over a W x H picture. Prints
//       "apply <best ms> <ms per megapixel> <best processor ms, all threads>".
//   file --input FILE --out FILE
//       watermark_image_file of one photo (tiled text) and the process's peak resident memory.
//       Prints "file <ms> <peak bytes> <rgba bytes>".
//   fonts [--runs N]
//       list_system_fonts_core in this fresh process: the first call, then the best later call.
//       Prints "fonts <first ms> <later ms> <families>".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_host.hpp"
#include "watermark/font_listing.hpp"
#include "watermark/watermark_apply.hpp"
#include "watermark/watermark_jobs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

int fail(const std::string& what) {
    std::fprintf(stderr, "bench_watermark: %s\n", what.c_str());
    return 1;
}

watermark::WatermarkConfig tiled_text() {
    watermark::WatermarkConfig c;
    c.text = "Morvane © 2026";
    c.size = 4;
    c.size_mode = watermark::WatermarkSizeMode::Percent;
    c.rotation = 30;
    c.opacity = 40;
    c.position = watermark::WatermarkPosition::Tile;
    return c;
}

int batch(int argc, char** argv) {
    const fs::path photos = bench::option(argc, argv, "--photos"), logo = bench::option(argc, argv, "--logo"), out = bench::option(argc, argv, "--out");
    const int runs = std::stoi(bench::option(argc, argv, "--runs", "3"));
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(photos))
        if (entry.path().extension() == ".jpg") inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) return fail("no photos in " + photos.string());
    bench::CommandHost host;
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(out);
        fs::create_directories(out);
        nlohmann::json requests = nlohmann::json::array();
        for (const auto& input : inputs)
            requests.push_back({{"input", input.string()},
                                {"output", (out / input.filename()).string()},
                                {"format", "jpeg"},
                                {"quality", 90},
                                {"watermark",
                                 {{"kind", "image"}, {"imagePath", logo.string()}, {"size", 15}, {"sizeMode", "percent"},
                                  {"anchor", "bottomRight"}, {"margin", 24}, {"opacity", 40}}}});
        const auto start = Clock::now();
        const app::CommandReply reply = host.call("watermark_images", {{"requests", requests}});
        const double ms = ms_since(start);
        if (!reply.ok) return fail(reply.text);
        const auto items = nlohmann::json::parse(reply.text);
        for (const auto& item : items)
            if (!item["error"].is_null()) return fail(item.dump());
        best = std::min(best, ms);
    }
    std::printf("batch %.0f %zu\n", best, inputs.size());
    return 0;
}

int apply(int argc, char** argv) {
    const uint32_t w = uint32_t(std::stoul(bench::option(argc, argv, "--width", "6000")));
    const uint32_t h = uint32_t(std::stoul(bench::option(argc, argv, "--height", "4000")));
    const int runs = std::stoi(bench::option(argc, argv, "--runs", "5"));
    imaging::RgbaImage image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 7 / 5);
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    const watermark::WatermarkConfig config = tiled_text();
    double best = 1e300, best_cpu = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const std::clock_t cpu_start = std::clock();
        auto out = watermark::apply_watermark(image, config);
        const double ms = ms_since(start);
        const double cpu_ms = double(std::clock() - cpu_start) * 1000.0 / CLOCKS_PER_SEC;
        if (!out) return fail(out.error());
        best = std::min(best, ms);
        best_cpu = std::min(best_cpu, cpu_ms);
    }
    // The processor time of all threads too: on a busy machine the wall time says little.
    std::printf("apply %.1f %.2f %.1f\n", best, best / (double(w) * h / 1e6), best_cpu);
    return 0;
}

int file(int argc, char** argv) {
    watermark::WatermarkRequest request;
    request.input = bench::option(argc, argv, "--input");
    request.output = bench::option(argc, argv, "--out");
    request.format = imaging::OutputFormat::Jpeg;
    request.overwrite = true;
    request.watermark = tiled_text();
    const auto start = Clock::now();
    auto result = watermark::watermark_image_file(request);
    const double ms = ms_since(start);
    if (!result) return fail(result.error());
    std::printf("file %.0f %llu %llu\n", ms, static_cast<unsigned long long>(bench::peak_mib() * 1024 * 1024),
                static_cast<unsigned long long>(imaging::RgbaImage::byte_size(result->width, result->height)));
    return 0;
}

int fonts(int argc, char** argv) {
    const int runs = std::stoi(bench::option(argc, argv, "--runs", "20"));
    auto start = Clock::now();
    const size_t families = watermark::list_system_fonts_core().size();
    const double first = ms_since(start);
    double later = 1e300;
    for (int run = 0; run < runs; ++run) {
        start = Clock::now();
        (void)watermark::list_system_fonts_core();
        later = std::min(later, ms_since(start));
    }
    std::printf("fonts %.2f %.2f %zu\n", first, later, families);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "batch") return batch(argc, argv);
    if (mode == "apply") return apply(argc, argv);
    if (mode == "file") return file(argc, argv);
    if (mode == "fonts") return fonts(argc, argv);
    return fail("usage: bench_watermark batch|apply|file|fonts [options]");
}
