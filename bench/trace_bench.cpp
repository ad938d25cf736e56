// Tracer speed on the two sizes the vectorize tool meets most: a 1600 x 1600 flat-colour logo and
// a 1600 x 1067 photo, in spline mode. bench_trace [PHOTO.png]: without a photo, coffee.png from
// the shared test data is resized to 1600 wide with `vips resize` into a private temporary folder.
// Counters: paths traced and the pixel count (the memory goal is linear in it).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/image_loader.hpp"
#include "vectorize/tracer/tracer.hpp"

extern char** environ;

namespace {

using morvane::imaging::RgbaImage;
using morvane::vectorize::TraceSettings;

/// Hard-edged shapes in eight colours on a transparent background: a badge, a ring around a disc,
/// a rounded bar, a star, a diamond and a row of blocky letters.
RgbaImage flat_logo(uint32_t size) {
    RgbaImage img{size, size, std::vector<uint8_t>(RgbaImage::byte_size(size, size), 0)};
    const double s = size;
    auto put = [&](uint32_t x, uint32_t y, uint32_t rgb) {
        uint8_t* p = &img.pixels[(size_t{y} * size + x) * 4];
        p[0] = uint8_t(rgb >> 16);
        p[1] = uint8_t(rgb >> 8);
        p[2] = uint8_t(rgb);
        p[3] = 255;
    };
    auto rounded_box = [](double x, double y, double x0, double y0, double x1, double y1, double r) {
        const double dx = std::max({x0 + r - x, 0.0, x - (x1 - r)});
        const double dy = std::max({y0 + r - y, 0.0, y - (y1 - r)});
        return x >= x0 && x <= x1 && y >= y0 && y <= y1 && dx * dx + dy * dy <= r * r;
    };
    for (uint32_t py = 0; py < size; ++py) {
        for (uint32_t px = 0; px < size; ++px) {
            const double x = (px + 0.5) / s, y = (py + 0.5) / s;
            if (!rounded_box(x, y, 0.03, 0.03, 0.97, 0.97, 0.12)) continue;
            uint32_t c = 0xF4F1E8;
            const double ring = std::hypot(x - 0.5, y - 0.4);
            if (ring <= 0.3 && ring >= 0.2) c = 0x1F5FBF;
            if (ring <= 0.12) c = 0xF2C40F;
            if (rounded_box(x, y, 0.12, 0.76, 0.88, 0.9, 0.05)) c = 0xC0392B;
            const double a = std::atan2(y - 0.16, x - 0.16), r = std::hypot(x - 0.16, y - 0.16);
            if (r <= 0.05 + 0.04 * std::cos(5 * a)) c = 0x27AE60;
            if (std::fabs(x - 0.86) + std::fabs(y - 0.2) <= 0.08) c = 0x8E44AD;
            // Blocky letters in the bar: vertical strokes and a crossbar each.
            for (int k = 0; k < 6; ++k) {
                const double lx = 0.18 + k * 0.115;
                const bool stroke = (x >= lx && x <= lx + 0.02) || (x >= lx + 0.06 && x <= lx + 0.08);
                if (y >= 0.79 && y <= 0.87 && (stroke || (y >= 0.82 && y <= 0.84 && x >= lx && x <= lx + 0.08))) {
                    c = 0xFFFFFF;
                }
            }
            put(px, py, c);
        }
    }
    return img;
}

/// The photo reduced to 16 colours (k-means over a sample, fixed start), as a posterised source
/// with the flat layers a tracer works on.
RgbaImage posterise(RgbaImage img, int colours) {
    const size_t n = size_t{img.width} * img.height;
    std::vector<std::array<double, 3>> centre(colours);
    for (int k = 0; k < colours; ++k) {
        const uint8_t* p = &img.pixels[(n * k / colours) * 4];
        centre[k] = {double(p[0]), double(p[1]), double(p[2])};
    }
    auto nearest = [&](const uint8_t* p) {
        int best = 0;
        double bd = 1e300;
        for (int k = 0; k < colours; ++k) {
            const double d = std::pow(p[0] - centre[k][0], 2) + std::pow(p[1] - centre[k][1], 2) +
                             std::pow(p[2] - centre[k][2], 2);
            if (d < bd) {
                bd = d;
                best = k;
            }
        }
        return best;
    };
    for (int it = 0; it < 8; ++it) {
        std::vector<std::array<double, 4>> sum(colours, {0, 0, 0, 0});
        for (size_t i = 0; i < n; i += 7) {
            const uint8_t* p = &img.pixels[i * 4];
            auto& s = sum[nearest(p)];
            s = {s[0] + p[0], s[1] + p[1], s[2] + p[2], s[3] + 1};
        }
        for (int k = 0; k < colours; ++k) {
            if (sum[k][3] > 0) centre[k] = {sum[k][0] / sum[k][3], sum[k][1] / sum[k][3], sum[k][2] / sum[k][3]};
        }
    }
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = &img.pixels[i * 4];
        const auto& c = centre[nearest(p)];
        p[0] = uint8_t(std::lround(c[0]));
        p[1] = uint8_t(std::lround(c[1]));
        p[2] = uint8_t(std::lround(c[2]));
        p[3] = 255;
    }
    return img;
}

void trace(benchmark::State& state, RgbaImage img, TraceSettings settings) {
    size_t paths = 0;
    for (auto _ : state) {
        auto result = morvane::vectorize::trace_image(img, settings);
        if (!result) {
            state.SkipWithError(result.error().c_str());
            return;
        }
        paths = result->paths.size();
        benchmark::DoNotOptimize(result->paths.data());
    }
    state.counters["paths"] = double(paths);
    state.counters["pixels"] = double(img.width) * img.height;
}

bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string photo = argc > 1 ? argv[1] : "";
    std::filesystem::path scratch;
    if (photo.empty()) {
        char folder[] = "/tmp/bench-trace-XXXXXX";
        if (!mkdtemp(folder)) {
            std::cerr << "cannot create a scratch folder\n";
            return 1;
        }
        scratch = folder;
        photo = (scratch / "coffee-1600.png").string();
        // coffee.png is 600 x 400: 1600 / 600 gives 1600 x 1067.
        if (!run({"vips", "resize", "/work/shared/testdata/coffee.png", photo, "2.6666667"})) {
            std::cerr << "vips resize failed (is libvips-tools installed?)\n";
            return 1;
        }
    }
    std::ifstream in(photo, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto loaded = morvane::imaging::load_image_rgba(bytes, false);
    if (!scratch.empty()) std::filesystem::remove_all(scratch);
    if (!loaded) {
        std::cerr << photo << ": " << loaded.error() << "\n";
        return 1;
    }

    const TraceSettings spline;  // spline mode, stacked, the defaults
    benchmark::RegisterBenchmark("trace/logo_1600x1600", trace, flat_logo(1600), spline)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("trace/photo_16_colours", trace, posterise(loaded->image, 16), spline)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("trace/photo_as_is", trace, loaded->image, spline)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
