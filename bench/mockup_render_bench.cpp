// The mockup render of a large export: a 2x "4:3" canvas (3840 x 2880) with a 2880 x 1800
// screenshot (coffee.png scaled up, written as PNG) in a made 3810 x 2300 laptop frame (lossless
// WebP frame and mask, with a notch), soft shadow, the default gradient background. The frame is
// decoded once before timing, so every timed render finds it in the cache. Encoding (PNG, JPEG,
// WebP) is timed apart. Peak memory growth is VmHWM after the renders minus VmRSS before them.
// Goals: render under 250 ms (about 22 ns per canvas pixel); peak growth under 256 MB.
// Usage: bench_mockup_render DATA_DIR [runs, default 5].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/image_loader.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/source_file.hpp"
#include "mockup/export_jobs.hpp"
#include "mockup/render.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrameWidth = 3810, kFrameHeight = 2300;
// make_frame draws the opening from this rectangle and main gives the same one to the device, so
// image and description agree. It spans x 300 to 3509 and y 150 to 2149.
constexpr mockup::ScreenRect kScreen{300, 150, 3210, 2000};
// Going up twice from this source file's path, first to bench and then to its parent, gives the
// folder that make_screenshot searches from.
const fs::path kRepo = fs::path(__FILE__).parent_path().parent_path();

// Being noreturn, it lets callers use a result directly after their error check.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "bench_mockup_render: %s\n", why.c_str());
    std::exit(1);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Finds a line such as "VmRSS:   262144 kB"; atof skips the blanks and stops at the unit, so this
// gives 256 MiB. The colon in the prefix keeps a key from matching a longer one. A missing key
// gives 0.
double status_mib(const char* key) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024.0;
    return 0;
}

// Writing 5 makes Linux set VmHWM back to the current resident size. The flush forces the write to
// happen now, so a refusal shows in the returned stream state.
bool reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

bool inside_rounded(uint32_t x, uint32_t y, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t r) {
    if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
    // Clamping finds the nearest point of the rectangle shrunk by r, and the pixel is inside if it
    // lies within r of that point. For the body (x0 40, y0 20, r 160), pixel (40, 20) is nearest
    // to (200, 180): 160² + 160² exceeds 160², so it is outside, while (40, 180) is exactly 160
    // away and inside. Each side must be at least 2r + 1 long to keep the clamp bounds in order.
    const int64_t cx = std::clamp<int64_t>(x, x0 + r, x1 - 1 - r), cy = std::clamp<int64_t>(y, y0 + r, y1 - 1 - r);
    const int64_t dx = int64_t(x) - cx, dy = int64_t(y) - cy;
    return dx * dx + dy * dy <= int64_t(r) * r;
}

void make_frame(const fs::path& frame_path, const fs::path& mask_path) {
    imaging::RgbaImage frame{kFrameWidth, kFrameHeight, std::vector<uint8_t>(size_t(kFrameWidth) * kFrameHeight * 4)};
    imaging::RgbaImage mask{kFrameWidth, kFrameHeight, std::vector<uint8_t>(size_t(kFrameWidth) * kFrameHeight * 4)};
    for (uint32_t y = 0; y < kFrameHeight; ++y) {
        for (uint32_t x = 0; x < kFrameWidth; ++x) {
            uint8_t* f = frame.pixels.data() + (size_t(y) * kFrameWidth + x) * 4;
            uint8_t* m = mask.pixels.data() + (size_t(y) * kFrameWidth + x) * 4;
            const bool body = inside_rounded(x, y, 40, 20, kFrameWidth - 40, kFrameHeight - 20, 160);
            const bool screen = inside_rounded(x, y, kScreen.x, kScreen.y, kScreen.x + kScreen.width,
                                               kScreen.y + kScreen.height, 24);
            // The notch hangs from the top edge of the opening, 310 pixels wide and 60 high. It
            // counts as body in the frame and as covered in the mask.
            const bool notch = x >= 1750 && x < 2060 && y >= kScreen.y && y < kScreen.y + 60;
            // Integer division limits the two gradients to 39 and 29, so shade runs from 60 to 128
            // and adding 5 below stays within a byte.
            const uint8_t shade = uint8_t(60 + (x * 40) / kFrameWidth + (y * 30) / kFrameHeight);
            f[0] = shade, f[1] = uint8_t(shade + 2), f[2] = uint8_t(shade + 5);
            // Alpha is 255 on the body and the notch and 0 in the opening and outside the rounded
            // corners. The mask is 255 just where the opening shows the screenshot.
            f[3] = body && (!screen || notch) ? 255 : 0;
            m[0] = m[1] = m[2] = screen && !notch ? 255 : 0;
            m[3] = 255;
        }
    }
    morvane::testing::write_file(frame_path, morvane::testing::make_webp(frame, {.lossless = true, .alpha = true}));
    morvane::testing::write_file(mask_path, morvane::testing::make_webp(mask, {.lossless = true}));
}

void make_screenshot(const fs::path& path) {
    fs::path sample = kRepo.parent_path() / "shared/testdata/coffee.png";
    if (!fs::exists(sample)) sample = kRepo / "tests/fixtures/coffee.png";
    auto bytes = imaging::read_source_file(sample);
    if (!bytes) die(bytes.error());
    auto loaded = imaging::load_image_rgba(*bytes, false);
    if (!loaded) die(loaded.error());
    auto big = imaging::resize_rgba(loaded->image, 2880, 1800, imaging::ResampleKernel::Lanczos3);
    if (!big) die(big.error());
    // PNG colour type 2 is RGB without an alpha channel.
    morvane::testing::write_file(path, morvane::testing::make_png(*big, {.color_type = 2}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return std::fprintf(stderr, "usage: %s DATA_DIR [runs]\n", argv[0]), 2;
    const fs::path dir = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    fs::create_directories(dir);
    mockup::PreparedRasterDevice device;
    device.frame_path = dir / "frame-3810x2300.webp";
    device.mask_path = dir / "mask-3810x2300.webp";
    // Files from an earlier run are reused, and if either is missing both are drawn again. After
    // changing make_frame, delete them or use another DATA_DIR, or the old images are still
    // measured.
    if (!fs::exists(device.frame_path) || !fs::exists(device.mask_path)) make_frame(device.frame_path, device.mask_path);
    const fs::path screenshot = dir / "screenshot-2880x1800.png";
    if (!fs::exists(screenshot)) make_screenshot(screenshot);
    device.variant.frame_size = {kFrameWidth, kFrameHeight};
    device.variant.screen = kScreen;
    // These are fixed labels, not digests of the files. They differ between frame and mask and
    // stay the same for the warm and the timed renders.
    device.variant.frame.sha256 = "bench-frame";
    device.variant.mask.sha256 = "bench-mask";
    // The key pair has to match the selection in config.device below.
    const mockup::PreparedRasterDevices devices = {{{"laptop", "silver"}, device}};

    mockup::MockupConfig config;
    config.device = mockup::RasterDeviceSelection{"laptop", "silver", false};
    config.canvas_preset = mockup::MockupCanvasPreset::Ratio4x3;
    config.export_scale = 2;
    mockup::MockupManager manager;

    // Warm: decodes the frame into the cache.
    auto warm = mockup::render_mockup(manager, screenshot.string(), config, std::nullopt, devices);
    if (!warm) die(warm.error());
    // Lets go of the warm result so its canvas is not held through the timed renders.
    warm = {};

    // The order matters: read the current size, reset the peak, render, then read the peak.
    // Without the reset, VmHWM would still include drawing the inputs and decoding the frame,
    // which is why a refused reset prints no figure.
    const double rss_before = status_mib("VmRSS");
    const bool peak_measured = reset_peak();
    double best = 1e300;
    std::optional<mockup::MockupRenderResult> last;
    for (int i = 0; i < runs; ++i) {
        // Frees the previous canvas first. At 3840 x 2880 with 4 bytes per pixel it takes about 42
        // MiB, and holding two at once would raise the measured peak.
        last.reset();
        const auto start = Clock::now();
        auto rendered = mockup::render_mockup(manager, screenshot.string(), config, std::nullopt, devices);
        best = std::min(best, ms_since(start));
        if (!rendered) die(rendered.error());
        // runs is at least 1, so last holds a result once the loop ends.
        last = std::move(*rendered);
    }
    // Read before the encoders run, so their memory is not counted as the render's.
    const double peak = status_mib("VmHWM");
    const double pixels = double(last->canvas.width) * last->canvas.height;
    // Milliseconds times 1e6 are nanoseconds: 243.3 ms over 11,059,200 pixels is about 22 ns each.
    std::printf("render %ux%u (frame cached): best %.1f ms of %d, %.1f ns per canvas pixel (goal < 250 ms)\n",
                last->canvas.width, last->canvas.height, best, runs, best * 1e6 / pixels);
    if (peak_measured)
        std::printf("peak memory growth %.0f MiB (goal < 256 MB; VmHWM %.0f MiB, VmRSS before %.0f MiB)\n",
                    peak - rss_before, peak, rss_before);
    else
        std::printf("peak memory growth: not measured (/proc/self/clear_refs refused)\n");

    for (auto [format, name] : std::vector<std::pair<imaging::OutputFormat, const char*>>{
             {imaging::OutputFormat::Png, "PNG"}, {imaging::OutputFormat::Jpeg, "JPEG q92"},
             {imaging::OutputFormat::Webp, "WebP q92"}}) {
        // Each format gets its own copy of the canvas, made before the clock starts, so copying is
        // not timed and one encode cannot affect the next.
        imaging::RgbaImage canvas = last->canvas;
        const auto start = Clock::now();
        auto bytes = mockup::encode_mockup(canvas, format, 92, std::nullopt);
        const double ms = ms_since(start);
        if (!bytes) die(bytes.error());
        std::printf("encode %s: %.1f ms, %.1f MiB\n", name, ms, double(bytes->size()) / (1 << 20));
    }
    return 0;
}
