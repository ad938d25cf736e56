// The resize tool's speed and memory:
//   bench_resize file --input F --out F [--runs N]
//       resize_image_file to 25 % (Lanczos 3, JPEG 90): best ms.
//   bench_resize batch --photos DIR --out DIR [--runs N]
//       `resize_images` through the dispatcher, every .jpg of DIR to long edge 1500 (JPEG 90): best
//       wall-clock ms (one line "resize_images <ms> <count>").
//   bench_resize peak --input F --out F --mode edge2000|turn
//       one resize_image_file in this process (long edge 2000, or a manual quarter turn of the whole
//       picture), then its peak resident memory (VmHWM) in MiB beside the decoded RGBA size.
//   bench_resize snap --input F
//       crop_alpha_snap_targets_file, then VmHWM beside the decoded size.
//   bench_resize speckled --out F [--side N]
//       writes an N x N PNG (10000 by default) of isolated visible dots on a transparent ground.
// scripts/bench-resize makes the inputs and times vips beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_host.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "resize/resize_image.hpp"
#include "resize/snap_targets.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

int fail(const std::string& what) {
    std::fprintf(stderr, "bench_resize: %s\n", what.c_str());
    return 1;
}

double decoded_mib(const fs::path& input) {
    auto header = imaging::probe_image_file(input);
    return header ? double(header->width) * header->height * 4 / (1 << 20) : 0;
}

resize::ResizeRequest request(const fs::path& in, const fs::path& out, resize::ResizeMode mode) {
    resize::ResizeRequest r;
    r.input = in.string();
    r.output = out.string();
    r.mode = std::move(mode);
    r.format = imaging::OutputFormat::Jpeg;
    r.quality = 90;
    r.overwrite = true;
    return r;
}

int run_file(int argc, char** argv) {
    const fs::path in = bench::option(argc, argv, "--input"), out = bench::option(argc, argv, "--out");
    const int runs = std::atoi(bench::option(argc, argv, "--runs", "3").c_str());
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto result = resize::resize_image_file(request(in, out, resize::ResizeScale{25}), nullptr);
        const double ms = ms_since(start);
        if (!result) return fail(result.error());
        best = std::min(best, ms);
    }
    std::printf("resize_image_file %.0f\n", best);
    return 0;
}

int run_batch(int argc, char** argv) {
    const fs::path photos = bench::option(argc, argv, "--photos"), out = bench::option(argc, argv, "--out");
    const int runs = std::atoi(bench::option(argc, argv, "--runs", "3").c_str());
    fs::create_directories(out);
    nlohmann::json requests = nlohmann::json::array();
    for (const auto& entry : fs::directory_iterator(photos)) {
        if (entry.path().extension() != ".jpg") continue;
        requests.push_back({{"input", entry.path().string()},
                            {"output", (out / entry.path().filename()).string()},
                            {"mode", {{"kind", "edge"}, {"edge", "long"}, {"pixels", 1500}}},
                            {"format", "jpeg"},
                            {"quality", 90},
                            {"overwrite", true}});
    }
    bench::CommandHost host;
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const app::CommandReply reply = host.call("resize_images", {{"requests", requests}});
        const double ms = ms_since(start);
        if (!reply.ok) return fail(reply.text);
        for (const auto& item : nlohmann::json::parse(reply.text))
            if (!item["error"].is_null()) return fail(item["error"].get<std::string>());
        best = std::min(best, ms);
    }
    std::printf("resize_images %.0f %zu\n", best, requests.size());
    return 0;
}

int run_peak(int argc, char** argv) {
    const fs::path in = bench::option(argc, argv, "--input"), out = bench::option(argc, argv, "--out");
    const std::string mode = bench::option(argc, argv, "--mode", "edge2000");
    resize::ResizeMode resize_mode = resize::ResizeEdgeLength{resize::ResizeEdge::Long, 2000};
    if (mode == "turn") {
        auto header = imaging::probe_image_file(in);
        if (!header) return fail(header.error());
        resize::ResizeManual turn;
        turn.width = header->height;
        turn.height = header->width;
        turn.rotate = 90;
        resize_mode = turn;
    }
    resize::ResizeRequest r = request(in, out, resize_mode);
    r.format = out.extension() == ".png" ? imaging::OutputFormat::Png : imaging::OutputFormat::Jpeg;
    auto result = resize::resize_image_file(r, nullptr);
    if (!result) return fail(result.error());
    std::printf("peak %s %.0f MiB (decoded %.0f MiB, file %.0f MiB)\n", mode.c_str(), bench::peak_mib(), decoded_mib(in),
                double(fs::file_size(in)) / (1 << 20));
    return 0;
}

int run_snap(int argc, char** argv) {
    const fs::path in = bench::option(argc, argv, "--input");
    const auto start = Clock::now();
    auto targets = resize::crop_alpha_snap_targets_file(in);
    if (!targets) return fail(targets.error());
    std::printf("snap %.0f ms, %zu regions, peak %.0f MiB (decoded %.0f MiB, file %.0f MiB)\n", ms_since(start),
                targets->regions.size(), bench::peak_mib(), decoded_mib(in), double(fs::file_size(in)) / (1 << 20));
    return 0;
}

int run_speckled(int argc, char** argv) {
    const fs::path out = bench::option(argc, argv, "--out");
    const uint32_t side = static_cast<uint32_t>(std::atol(bench::option(argc, argv, "--side", "10000").c_str()));
    imaging::RgbaImage image{side, side, std::vector<uint8_t>(imaging::RgbaImage::byte_size(side, side), 0)};
    // A dot on every other pixel of every other row: a quarter of the pixels, each its own region.
    for (uint32_t y = 0; y < side; y += 2)
        for (uint32_t x = 0; x < side; x += 2) {
            uint8_t* p = image.pixels.data() + (size_t{y} * side + x) * 4;
            p[0] = 200, p[1] = 30, p[2] = 30, p[3] = 255;
        }
    auto png = imaging::encode_png(image);
    if (!png) return fail(png.error());
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "file") return run_file(argc, argv);
    if (what == "batch") return run_batch(argc, argv);
    if (what == "peak") return run_peak(argc, argv);
    if (what == "snap") return run_snap(argc, argv);
    if (what == "speckled") return run_speckled(argc, argv);
    return fail("usage: bench_resize file|batch|peak|snap|speckled ...");
}
