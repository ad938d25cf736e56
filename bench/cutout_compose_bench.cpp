// The cut-out composition of a 24-megapixel export: the shared coffee photo enlarged to 6000 x 4000
// (Lanczos 3) under a soft elliptical mask, composed plainly and with colour decontamination, for
// an edge 40 pixels wide (a matted edge) and 400 pixels wide (ten times the semi-transparent
// pixels). Prints the best and median wall-clock time of each, and the peak memory one decontaminated
// compose adds above what the process held before it (VmHWM after the call minus VmRSS before,
// with the peak reset in between), per pixel; the goal is well under 32 bytes a pixel, which the
// whole export must stay under.
// Run: build/bench/bench_cutout_compose [--runs N]   (default 5)
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cutout/compose.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/source_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace imaging = morvane::imaging;
using Clock = std::chrono::steady_clock;

const fs::path kRepo = fs::path(__FILE__).parent_path().parent_path();
constexpr uint32_t kWidth = 6000, kHeight = 4000;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_cutout_compose: %s\n", why.c_str());
    std::exit(1);
}

double status_mib(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024.0;
    return 0;
}

// Resets VmHWM to the current resident size; false where the kernel does not allow it.
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

imaging::RgbaImage photo() {
    fs::path sample = kRepo.parent_path() / "shared/testdata/coffee.png";
    if (!fs::exists(sample)) sample = kRepo / "tests/fixtures/coffee.png";
    auto bytes = imaging::read_source_file(sample);
    if (!bytes) die(bytes.error());
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) die(loaded.error());
    auto big = imaging::resize_rgba(loaded->image, kWidth, kHeight, imaging::ResampleKernel::Lanczos3);
    if (!big) die(big.error());
    return std::move(*big);
}

// 255 inside an ellipse over 70 % x 80 % of the picture, falling to 0 across `edge` pixels.
std::vector<uint8_t> soft_ellipse(double edge) {
    std::vector<uint8_t> mask(size_t{kWidth} * kHeight);
    const double rx = kWidth * 0.35, ry = kHeight * 0.4;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const double dx = (x + 0.5 - kWidth / 2.0) / rx, dy = (y + 0.5 - kHeight / 2.0) / ry;
            const double outside = (std::sqrt(dx * dx + dy * dy) - 1.0) * std::min(rx, ry);
            mask[size_t{y} * kWidth + x] = static_cast<uint8_t>(std::lround(std::clamp(0.5 - outside / edge, 0.0, 1.0) * 255));
        }
    return mask;
}

struct Times {
    double best, median;
};

Times time_runs(const imaging::RgbaImage& image, const std::vector<uint8_t>& mask, bool decontaminate, int runs) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const imaging::RgbaImage out = morvane::cutout::compose_cutout(image, mask, decontaminate);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (out.pixels.size() != image.pixels.size()) die("wrong result size");
    }
    std::ranges::sort(ms);
    return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    const imaging::RgbaImage image = photo();
    const double pixels = double(kWidth) * kHeight;

    for (const double edge : {40.0, 400.0}) {
        const std::vector<uint8_t> mask = soft_ellipse(edge);
        const size_t semi = size_t(std::ranges::count_if(mask, [](uint8_t v) { return v > 0 && v < 255; }));

        // Memory first, while nothing of an earlier compose is left in the allocator's pools.
        malloc_trim(0);
        const bool reset = reset_peak();
        const double before = status_mib("VmRSS");
        double peak = 0;
        {
            const imaging::RgbaImage out = morvane::cutout::compose_cutout(image, mask, true);
            peak = status_mib("VmHWM");
        }
        const double extra = peak - before;

        const Times plain = time_runs(image, mask, false, runs);
        const Times clean = time_runs(image, mask, true, runs);
        std::printf("%ux%u, edge %.0f px (%.1f%% semi-transparent):\n", kWidth, kHeight, edge, 100.0 * double(semi) / pixels);
        std::printf("  plain            best %7.1f ms  median %7.1f ms\n", plain.best, plain.median);
        std::printf("  decontaminated   best %7.1f ms  median %7.1f ms\n", clean.best, clean.median);
        if (reset)
            std::printf("  peak extra memory of one decontaminated compose: %.0f MiB = %.1f bytes/pixel "
                        "(result alone: 4.0)\n", extra, extra * 1024 * 1024 / pixels);
        else
            std::printf("  peak extra memory: not measured (/proc/self/clear_refs refused)\n");
    }
    return 0;
}
