// Cold decoding of a device frame and its mask: a made 3810 x 2300 laptop frame (a shaded,
// slightly grainy body with rounded transparent corners, a transparent screen opening and a camera
// notch) and its mask, both lossless WebP as the catalog ships them, through decode_frame_assets
// with an empty cache each time (RGBA frame, grey mask, silhouette, notch depth). Each run is
// timed beside `dwebp -ppm` of the same two files, one after the other, so both see the same
// machine load. Goal: at most 1.25x dwebp.
// Usage: bench_mockup_frame DATA_DIR [runs, default 5]; scripts/bench-mockup-frame runs it.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mockup/frame_assets.hpp"
#include "support/fixtures.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 3810, kHeight = 2300;
constexpr mockup::ScreenRect kScreen{300, 150, 3210, 2000};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool inside_rounded(uint32_t x, uint32_t y, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t r) {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
    const int64_t cx = std::clamp<int64_t>(x, x0 + r, x1 - 1 - r), cy = std::clamp<int64_t>(y, y0 + r, y1 - 1 - r);
    const int64_t dx = int64_t(x) - cx, dy = int64_t(y) - cy;
    return dx * dx + dy * dy <= int64_t(r) * r;
}

void make_inputs(const fs::path& frame_path, const fs::path& mask_path) {
    imaging::RgbaImage frame{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight * 4)};
    imaging::RgbaImage mask{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight * 4)};
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* f = frame.pixels.data() + (size_t(y) * kWidth + x) * 4;
            uint8_t* m = mask.pixels.data() + (size_t(y) * kWidth + x) * 4;
            noise = noise * 1103515245u + 12345u;
            const bool body = inside_rounded(x, y, 40, 20, kWidth - 40, kHeight - 20, 160);
            const bool screen = inside_rounded(x, y, kScreen.x, kScreen.y, kScreen.x + kScreen.width,
                                               kScreen.y + kScreen.height, 24);
            const bool notch = x >= 1750 && x < 2060 && y >= kScreen.y && y < kScreen.y + 60;
            const uint8_t shade = uint8_t(60 + (x * 40) / kWidth + (y * 30) / kHeight + ((noise >> 28) & 3));
            if (body && (!screen || notch)) {
                f[0] = shade, f[1] = uint8_t(shade + 2), f[2] = uint8_t(shade + 5), f[3] = 255;
            } else if (body && screen) {
                f[3] = 0;
            } else {
                // The soft edge of the body fades out over its outer band.
                f[0] = f[1] = f[2] = 30;
                f[3] = inside_rounded(x, y, 36, 16, kWidth - 36, kHeight - 16, 164) ? 90 : 0;
            }
            const uint8_t cover = screen && !notch ? 255 : 0;
            m[0] = m[1] = m[2] = cover;
            m[3] = 255;
        }
    }
    write_bytes(frame_path, morvane::testing::make_webp(frame, {.lossless = true, .alpha = true}));
    write_bytes(mask_path, morvane::testing::make_webp(mask, {.lossless = true, .alpha = false}));
}

// One program run to its end; false when it could not be started or failed.
bool run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return std::fprintf(stderr, "usage: %s DATA_DIR [runs]\n", argv[0]), 2;
    const fs::path dir = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    fs::create_directories(dir);
    const fs::path frame_path = dir / "frame-3810x2300.webp", mask_path = dir / "mask-3810x2300.webp";
    if (!fs::exists(frame_path) || !fs::exists(mask_path)) make_inputs(frame_path, mask_path);
    std::printf("frame %.1f MiB, mask %.1f MiB\n", double(fs::file_size(frame_path)) / (1 << 20),
                double(fs::file_size(mask_path)) / (1 << 20));

    double best_ours = 1e300, best_dwebp = 1e300, best_silhouette = 1e300;
    uint32_t top_inset = 0;
    for (int i = 0; i < runs; ++i) {
        mockup::FrameAssetCache cache;
        auto start = Clock::now();
        auto assets = mockup::decode_frame_assets(cache, frame_path, mask_path, "frame", "mask", kScreen, std::nullopt);
        const double ours = ms_since(start);
        if (!assets) return std::fprintf(stderr, "decode failed: %s\n", assets.error().c_str()), 1;
        top_inset = (*assets)->safe_insets.top;
        start = Clock::now();
        const auto silhouette = mockup::frame_silhouette((*assets)->frame);
        best_silhouette = std::min(best_silhouette, ms_since(start));
        assets->reset();

        start = Clock::now();
        const bool ok = run({"dwebp", "-quiet", "-ppm", frame_path.string(), "-o", (dir / "frame.ppm").string()}) &&
                        run({"dwebp", "-quiet", "-ppm", mask_path.string(), "-o", (dir / "mask.ppm").string()});
        const double dwebp = ms_since(start);
        if (!ok) return std::fprintf(stderr, "dwebp failed (Debian package webp)\n"), 1;
        best_ours = std::min(best_ours, ours);
        best_dwebp = std::min(best_dwebp, dwebp);
    }
    std::printf("cold decode %.1f ms (silhouette alone %.1f ms, notch depth %u); dwebp -ppm of both %.1f ms; "
                "ours / dwebp %.2f (goal <= 1.25)\n",
                best_ours, best_silhouette, top_inset, best_dwebp, best_ours / best_dwebp);
    return 0;
}
