// Scans coded on several threads and put together make exactly the file one compressor makes. A
// progressive file read back holds the same coefficients as the baseline one the encoder makes, so
// the threaded coding is also checked on its own, without the one-piece fallback behind it.
#include <gtest/gtest.h>

#include <random>

#include "imaging/encoders/jpeg_scan_groups.hpp"
#include "imaging/encoders/jpeg_writer.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging::encoders {
namespace {

// Noise codes many non-zero coefficients in every band (long refinement scans); the pattern's
// smooth ramps code mostly zeros (long end-of-band runs). Both kinds of scan data must survive.
std::vector<uint8_t> noise_rgb(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    for (uint8_t& v : rgb) v = uint8_t(random());
    return rgb;
}

std::vector<uint8_t> pattern_rgb(uint32_t w, uint32_t h) {
    const RgbaImage image = testing::test_pattern(w, h);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < image.pixels.size(); i += 4) rgb.insert(rgb.end(), &image.pixels[i], &image.pixels[i + 3]);
    return rgb;
}

std::vector<JpegMarker> some_markers() {
    return {{0xE1, std::vector<uint8_t>(300, 7)}, {0xE2, std::vector<uint8_t>(40, 9)}, {0xE2, {1, 2, 3}}};
}

TEST(JpegScanGroups, SameBytesAsOneCompressor) {
    struct Case {
        uint32_t w, h;
        bool noise;
        int quality;
    };
    // Sides off the 16-pixel grid, single rows and columns, one block, and extreme qualities (1 has
    // quantisers above 255, 100 keeps the most bits).
    const Case cases[] = {{1, 1, true, 92},      {17, 9, true, 92},    {1, 700, true, 75},   {700, 1, false, 75},
                          {333, 257, true, 1},   {333, 257, true, 100}, {333, 257, false, 50}, {1283, 817, true, 92},
                          {1283, 817, false, 92}, {64, 2000, false, 10}};
    for (const Case& c : cases) {
        const auto rgb = c.noise ? noise_rgb(c.w, c.h, c.w * 31 + c.h) : pattern_rgb(c.w, c.h);
        const auto markers = some_markers();
        const auto whole = jpeg_compress_rgb(rgb, c.w, c.h, c.quality, markers, JpegScanCoding::one_piece);
        const auto shared = jpeg_compress_rgb(rgb, c.w, c.h, c.quality, markers, JpegScanCoding::scan_groups);
        ASSERT_TRUE(whole && shared) << c.w << " x " << c.h;
        EXPECT_TRUE(*whole == *shared) << c.w << " x " << c.h << " q" << c.quality << ": " << whole->size() << " vs "
                                       << shared->size() << " bytes";
        const auto direct = progressive_from_baseline(*whole, markers, 4);
        ASSERT_TRUE(direct) << c.w << " x " << c.h;
        EXPECT_TRUE(*direct == *whole) << c.w << " x " << c.h << " q" << c.quality;
    }
}

TEST(JpegScanGroups, SameBytesFromRgbaRowsOpaqueAndFlattened) {
    RgbaImage image = testing::test_pattern(517, 301, true);
    for (const bool opaque : {true, false}) {
        if (opaque)
            for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
        const auto whole = jpeg_compress_rgba(image.pixels.data(), size_t{image.width} * 4, image.width, image.height,
                                              opaque, {10, 20, 30}, 88, some_markers(), JpegScanCoding::one_piece);
        const auto shared = jpeg_compress_rgba(image.pixels.data(), size_t{image.width} * 4, image.width, image.height,
                                               opaque, {10, 20, 30}, 88, some_markers(), JpegScanCoding::scan_groups);
        ASSERT_TRUE(whole && shared);
        EXPECT_TRUE(*whole == *shared) << (opaque ? "opaque" : "flattened");
    }
}

TEST(JpegScanGroups, OneThreadGivesTheSameFileAndBadInputGivesNothing) {
    const auto rgb = noise_rgb(200, 120, 5);
    const auto whole = jpeg_compress_rgb(rgb, 200, 120, 90, {}, JpegScanCoding::one_piece);
    ASSERT_TRUE(whole);
    const auto again = progressive_from_baseline(*whole, {}, 1);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == *whole);
    const std::vector<uint8_t> not_jpeg = {0xFF, 0xD8, 0xFF, 0xD9, 1, 2, 3};
    EXPECT_FALSE(progressive_from_baseline(not_jpeg, {}, 4));
    EXPECT_FALSE(progressive_from_baseline({}, {}, 4));
}

}  // namespace
}  // namespace morvane::imaging::encoders
