// The split tool's speed and memory:
//   bench_split time --input FILE --out DIR [--rows R --cols C] [--runs N]
//       `split_image` through the dispatcher, FILE cut R x C (4 x 4 by default) into JPEG q92 tiles
//       in a chosen folder: best wall-clock ms (one line "split_image <ms> <tiles>").
//   bench_split peak --input FILE --out DIR
//       one such split in this process, then its peak resident memory (VmHWM) in MiB beside the
//       RGBA size of the picture and of one tile.
// scripts/bench-rotate-split makes the input and times ImageMagick's crop beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "command_host.hpp"
#include "imaging/image_loader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;
using bench::option;
using bench::peak_mib;

int fail(const std::string& what) {
    std::fprintf(stderr, "bench_split: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: bench_split time|peak --input FILE --out DIR [options]");
    const std::string mode = argv[1];
    const fs::path input = option(argc, argv, "--input"), out = option(argc, argv, "--out");
    const int runs = mode == "peak" ? 1 : std::max(1, std::atoi(option(argc, argv, "--runs", "3").c_str()));
    const int rows = std::atoi(option(argc, argv, "--rows", "4").c_str());
    const int cols = std::atoi(option(argc, argv, "--cols", "4").c_str());
    auto header = imaging::probe_image_file(input);
    if (!header) return fail(header.error());
    const double before = peak_mib();
    bench::CommandHost host;
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        fs::remove_all(out);
        const auto start = Clock::now();
        const app::CommandReply reply = host.call(
            "split_image", {{"request",
                             {{"input", input.string()}, {"mode", {{"kind", "grid"}, {"rows", rows}, {"cols", cols}}},
                              {"format", "jpeg"}, {"quality", 92}, {"saveMode", "custom"}, {"outputDir", out.string()}}}});
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!reply.ok) return fail(reply.text);
    }
    if (mode == "peak") {
        const double rgba = double(imaging::RgbaImage::byte_size(header->width, header->height)) / (1 << 20);
        const double tile = rgba / (rows * cols);
        std::printf("split_image_peak %.0f MiB (before %.0f MiB), RGBA %.0f MiB, tile %.0f MiB, goal %.0f MiB\n",
                    peak_mib(), before, rgba, tile, rgba + 2 * tile + 64 + before);
    } else {
        std::printf("split_image %.0f %d\n", best, rows * cols);
    }
    return 0;
}
