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
//   join DIR OUT [RUNS]    the four photos of DIR (name order) as a 2 x 2 grid of their own size
//                          to JPEG q92 through stitch_images_job, best of RUNS:
//                          "join <ms>" then "peak_rss_mb <n>"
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

std::vector<fs::path> photos_in(const fs::path& dir, size_t count = 9) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    if (found.size() != count) die("expected " + std::to_string(count) + " photos in " + dir.string());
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

// Slots the size of their photos, laid out row by row, `across` to a row.
stitch::StitchRequest join_request(const std::vector<fs::path>& photos, uint32_t across, const fs::path& output) {
    stitch::StitchRequest request;
    request.output = output.string();
    request.format = imaging::OutputFormat::Jpeg;
    request.quality = 92;
    request.overwrite = true;
    uint32_t row_top = 0, row_height = 0, x = 0;
    for (size_t i = 0; i < photos.size(); ++i) {
        auto header = imaging::probe_image_file(photos[i]);
        if (!header) die(header.error());
        if (i % across == 0) {
            row_top += row_height;
            row_height = 0;
            x = 0;
        }
        stitch::StitchSlot slot;
        slot.input = photos[i].string();
        slot.x = x;
        slot.y = row_top;
        slot.width = header->width;
        slot.height = header->height;
        x += header->width;
        row_height = std::max(row_height, header->height);
        request.canvas_width = std::max(request.canvas_width, x);
        request.slots.push_back(slot);
    }
    request.canvas_height = row_top + row_height;
    return request;
}

int join(const fs::path& dir, const fs::path& out, int runs) {
    const auto request = join_request(photos_in(dir, 4), 2, out / "join.jpg");
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto result = stitch::stitch_images_job(request);
        const double ms = ms_since(start);
        if (!result) die(result.error());
        best = std::min(best, ms);
    }
    std::printf("join %.0f\npeak_rss_mb %ld\n", best, peak_rss_mb());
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
    if (args.size() >= 3 && args[0] == "join") return join(args[1], args[2], args.size() > 3 ? std::atoi(args[3].c_str()) : 1);
    std::fprintf(stderr, "usage: bench_stitch grid DIR OUT [RUNS] | cover DIR OUT | join DIR OUT [RUNS]\n");
    return 2;
}
