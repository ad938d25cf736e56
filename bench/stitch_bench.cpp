// Stitching, timed and weighed in one process per measurement:
//   grid DIR OUT [RUNS]    the nine JPEGs of DIR (name order) as a 3 x 3 grid of their own size
//                          (2000 x 2000 each: a 6000 x 6000 canvas) to JPEG q92 through
//                          stitch_images_job, best of RUNS: "grid <ms>"
//   cover DIR OUT          the nine photos of DIR into 1000 x 1000 cover slots (3 x 3, shrunk with
//                          a crop): the composition alone, "compose <ms> per_slot <ms>" (read,
//                          decode, crop and shrink, draw), then the whole job to JPEG q92,
//                          "stitch_images <ms>", then
//                          "peak_rss_mb <n> budget_mb <n>" where the budget is the canvas plus two
//                          of the largest decoded slot images plus 64 MB
// scripts/bench-stitch makes the inputs and runs vips and ImageMagick beside it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image_loader.hpp"
#include "stitch/stitch_compose.hpp"
#include "stitch/stitch_jobs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_stitch: %s\n", why.c_str());
    std::exit(1);
}

std::vector<fs::path> photos_in(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    if (found.size() != 9) die("expected nine photos in " + dir.string());
    return found;
}

stitch::StitchRequest grid_request(const std::vector<fs::path>& photos, uint32_t cell, const fs::path& output,
                                   imaging::OutputFormat format) {
    stitch::StitchRequest request;
    request.output = output.string();
    request.canvas_width = request.canvas_height = cell * 3;
    request.format = format;
    request.quality = 92;
    request.overwrite = true;
    for (size_t i = 0; i < photos.size(); ++i) {
        stitch::StitchSlot slot;
        slot.input = photos[i].string();
        slot.x = uint32_t(i % 3) * cell;
        slot.y = uint32_t(i / 3) * cell;
        slot.width = slot.height = cell;
        request.slots.push_back(slot);
    }
    return request;
}

long peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

int grid(const fs::path& dir, const fs::path& out, int runs) {
    const auto request = grid_request(photos_in(dir), 2000, out / "grid.jpg", imaging::OutputFormat::Jpeg);
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto result = stitch::stitch_images_job(request);
        const double ms = ms_since(start);
        if (!result) die(result.error());
        best = std::min(best, ms);
    }
    std::printf("grid %.0f\n", best);
    return 0;
}

int cover(const fs::path& dir, const fs::path& out) {
    const auto photos = photos_in(dir);
    uint64_t largest = 0;
    for (const auto& photo : photos) {
        auto header = imaging::probe_image_file(photo);
        if (!header) die(header.error());
        largest = std::max<uint64_t>(largest, uint64_t{header->width} * header->height * 4);
    }
    const auto request = grid_request(photos, 1000, out / "cover.jpg", imaging::OutputFormat::Jpeg);
    auto start = Clock::now();
    auto composed = stitch::compose_stitch(request.canvas_width, request.canvas_height, request.background, false,
                                           request.format, request.slots);
    const double compose_ms = ms_since(start);
    if (!composed) die(composed.error());
    composed->canvas = {};
    start = Clock::now();
    auto result = stitch::stitch_images_job(request);
    const double ms = ms_since(start);
    if (!result) die(result.error());
    const uint64_t canvas = uint64_t{request.canvas_width} * request.canvas_height * 4;
    std::printf("compose %.0f per_slot %.0f\nstitch_images %.0f\n", compose_ms, compose_ms / 9, ms);
    std::printf("peak_rss_mb %ld budget_mb %llu\n", peak_rss_mb(),
                static_cast<unsigned long long>((canvas + 2 * largest) / (1024 * 1024) + 64));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "grid") return grid(args[1], args[2], args.size() > 3 ? std::atoi(args[3].c_str()) : 3);
    if (args.size() == 3 && args[0] == "cover") return cover(args[1], args[2]);
    std::fprintf(stderr, "usage: bench_stitch grid DIR OUT [RUNS] | cover DIR OUT\n");
    return 2;
}
