// The rotate tool's speed and memory:
//   bench_rotate pass [--width W --height H] [--runs N]
//       apply_rotate_flip of an RGBA picture (24 MP by default) for each turn and mirror: best ms.
//   bench_rotate batch --photos DIR --out DIR [--runs N]
//       `rotate_images` through the dispatcher, every .jpg of DIR turned 90 degrees to JPEG q92:
//       best wall-clock ms (one line "rotate_images <ms> <count>").
//   bench_rotate peak --input FILE --out FILE
//       one `rotate_image` (90 degrees, JPEG q92) in this process, then its peak resident memory
//       (VmHWM) in MiB beside the RGBA size of the picture.
// scripts/bench-rotate-split makes the inputs and times `vips rot` beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_host.hpp"
#include "imaging/image_loader.hpp"
#include "rotate/rotate_flip.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;
using bench::option;
using bench::peak_mib;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

int fail(const std::string& what) {
    std::fprintf(stderr, "bench_rotate: %s\n", what.c_str());
    return 1;
}

int pass(int runs, uint32_t width, uint32_t height) {
    imaging::RgbaImage image{width, height, std::vector<uint8_t>(imaging::RgbaImage::byte_size(width, height))};
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 2654435761u >> 24);
    struct Case {
        const char* name;
        uint16_t angle;
        bool h, v;
    };
    for (const Case c : {Case{"rotate90", 90, false, false}, Case{"rotate270", 270, false, false},
                         Case{"rotate180", 180, false, false}, Case{"flipH", 0, true, false},
                         Case{"flipV", 0, false, true}, Case{"transpose", 90, true, false}}) {
        double best = 1e300;
        for (int r = 0; r < runs; ++r) {
            imaging::RgbaImage copy = image;
            const auto start = Clock::now();
            auto turned = rotate::apply_rotate_flip(std::move(copy), c.angle, c.h, c.v);
            best = std::min(best, ms_since(start));
            if (!turned) return fail(turned.error());
        }
        std::printf("%s %ux%u %.1f ms\n", c.name, width, height, best);
    }
    return 0;
}

int batch(int runs, const fs::path& photos, const fs::path& out) {
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(photos))
        if (entry.path().extension() == ".jpg") inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) return fail("no .jpg files in " + photos.string());
    fs::create_directories(out);
    nlohmann::json requests = nlohmann::json::array();
    for (const fs::path& input : inputs)
        requests.push_back({{"input", input.string()}, {"output", (out / input.filename()).string()}, {"rotate", 90},
                            {"format", "jpeg"}, {"quality", 92}, {"overwrite", true}});
    bench::CommandHost host;
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        const app::CommandReply reply = host.call("rotate_images", {{"requests", requests}});
        const double ms = ms_since(start);
        if (!reply.ok) return fail(reply.text);
        for (const auto& item : nlohmann::json::parse(reply.text))
            if (!item["outcome"].is_object()) return fail(item.dump());
        best = std::min(best, ms);
    }
    std::printf("rotate_images %.0f %zu\n", best, inputs.size());
    return 0;
}

int peak(const fs::path& input, const fs::path& out) {
    auto header = imaging::probe_image_file(input);
    if (!header) return fail(header.error());
    const double before = peak_mib();
    bench::CommandHost host;
    const app::CommandReply reply = host.call(
        "rotate_image", {{"request",
                          {{"input", input.string()}, {"output", out.string()}, {"rotate", 90}, {"format", "jpeg"},
                           {"quality", 92}, {"overwrite", true}}}});
    if (!reply.ok) return fail(reply.text);
    const double rgba = double(imaging::RgbaImage::byte_size(header->width, header->height)) / (1 << 20);
    std::printf("rotate_image_peak %.0f MiB (before %.0f MiB), RGBA %.0f MiB, goal %.0f MiB\n", peak_mib(), before, rgba,
                2 * rgba + 64 + before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: bench_rotate pass|batch|peak [options]");
    const std::string mode = argv[1];
    const int runs = std::max(1, std::atoi(option(argc, argv, "--runs", "3").c_str()));
    if (mode == "pass")
        return pass(runs, uint32_t(std::atoi(option(argc, argv, "--width", "6000").c_str())),
                    uint32_t(std::atoi(option(argc, argv, "--height", "4000").c_str())));
    if (mode == "batch") return batch(runs, option(argc, argv, "--photos"), option(argc, argv, "--out"));
    if (mode == "peak") return peak(option(argc, argv, "--input"), option(argc, argv, "--out"));
    return fail("unknown mode " + mode);
}
