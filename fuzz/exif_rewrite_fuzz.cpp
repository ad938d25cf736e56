// Arbitrary bytes through the three lossless rewriters in both modes, behind a JPEG, PNG and WebP
// opening so each walk gets deep: no crash, hang or read out of bounds, and every output of mode
// GpsOnly must inspect without location data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <span>
#include <vector>

#include "exif_cleaner/inspect.hpp"
#include "exif_cleaner/rewrite.hpp"

namespace {

using namespace morvane::exif_cleaner;

void check(const std::expected<RewriteOutput, std::string>& out, const RewriteOptions& options) {
    if (!out || options.mode != ExifCleanMode::GpsOnly) return;
    const auto report = inspect_metadata("fuzz", out->bytes);
    if (report && report->has_gps) {
        std::fprintf(stderr, "location left in a GpsOnly output\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte picks the options, the second the container.
    const uint8_t pick = data[0];
    RewriteOptions options;
    options.keep_icc = pick & 1;
    options.orientation_policy = pick & 2 ? OrientationPolicy::BakePixels : OrientationPolicy::KeepMinimalTag;
    options.animated = pick & 4;
    options.orientation = static_cast<uint16_t>(1 + (pick >> 3) % 9);
    options.width = pick;
    options.height = 300;
    static constexpr uint8_t kJpeg[] = {0xFF, 0xD8};
    static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr uint8_t kWebp[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    const std::span<const uint8_t> body(data + 2, size - 2);
    std::vector<uint8_t> file;
    const auto framed = [&](std::span<const uint8_t> opening) -> std::span<const uint8_t> {
        file.assign(opening.begin(), opening.end());
        file.insert(file.end(), body.begin(), body.end());
        return file;
    };
    for (const ExifCleanMode mode : {ExifCleanMode::All, ExifCleanMode::GpsOnly}) {
        options.mode = mode;
        switch (data[1] % 3) {
            case 0: check(clean_jpeg_segments(framed(kJpeg), options), options); break;
            case 1: check(clean_png_chunks(framed(kPng), options), options); break;
            default: check(clean_webp_chunks(framed(kWebp), options), options); break;
        }
    }
    return 0;
}
