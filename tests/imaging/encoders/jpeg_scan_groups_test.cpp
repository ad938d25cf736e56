// Scans coded on several threads and put together make exactly the file one compressor makes. A
// progressive file read back holds the same coefficients as the baseline one the encoder makes, so
// the threaded coding is also checked on its own, without the one-piece fallback behind it.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(JpegScanGroups, SameBytesForGreyFiles) {
    RgbaImage image = testing::test_pattern(1283, 817, true);
    for (size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i + 1] = image.pixels[i + 2] = image.pixels[i];
    for (const bool opaque : {true, false}) {
        if (opaque)
            for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
        const auto whole = jpeg_compress_grey(image.pixels.data(), size_t{image.width} * 4, image.width, image.height,
                                              opaque, {70, 70, 70}, 88, some_markers(), JpegScanCoding::one_piece);
        const auto shared = jpeg_compress_grey(image.pixels.data(), size_t{image.width} * 4, image.width, image.height,
                                               opaque, {70, 70, 70}, 88, some_markers(), JpegScanCoding::scan_groups);
        ASSERT_TRUE(whole && shared);
        EXPECT_TRUE(*whole == *shared) << (opaque ? "opaque" : "flattened");
    }
}

// A plain baseline file of rows [y0, y0 + h) of a w-wide RGB picture, as libjpeg writes it by
// default (4:2:0, no restart markers).
std::vector<uint8_t> baseline_rows(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t y0, uint32_t h, int quality) {
    RgbaImage band{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h), 255)};
    for (size_t i = 0; i < size_t{w} * h; ++i)
        std::copy_n(&rgb[(size_t{y0} * w + i) * 3], 3, &band.pixels[i * 4]);
    return testing::make_jpeg(band, {.quality = quality, .subsampled = true});
}

// Bands joined behind restart markers hold the coefficients of the picture coded whole (the
// progressive files made from both are equal); bands that cannot be joined give nothing.
TEST(JpegScanGroups, BaselineBandsJoinIntoTheWholePicture) {
    using Bands = std::vector<std::vector<uint8_t>>;
    const uint32_t w = 333, h = 257;
    const auto rgb = noise_rgb(w, h, 11);
    const auto whole = progressive_from_baseline(baseline_rows(rgb, w, 0, h, 85), {}, 4);
    ASSERT_TRUE(whole);
    const auto band = [&](uint32_t y0, uint32_t rows) { return baseline_rows(rgb, w, y0, rows, 85); };
    // Restart numbers wrap after eight: sixteen bands of 16 rows and one of a single row.
    Bands many;
    for (uint32_t y = 0; y < 256; y += 16) many.push_back(band(y, 16));
    many.push_back(band(256, 1));
    for (const auto& bands : {Bands{band(0, 80), band(80, 80), band(160, 80), band(240, 17)}, many,
                              Bands{band(0, 257)}}) {
        const auto joined = join_baseline_bands(bands, h);
        ASSERT_TRUE(joined) << bands.size() << " bands";
        const auto coded = progressive_from_baseline(*joined, {}, 4);
        ASSERT_TRUE(coded) << bands.size() << " bands";
        EXPECT_TRUE(*coded == *whole) << bands.size() << " bands";
    }
    Bands off_grid;  // bands of 40 rows: not whole 16-row MCU rows
    for (uint32_t y = 0; y < 240; y += 40) off_grid.push_back(band(y, 40));
    off_grid.push_back(band(240, 17));
    EXPECT_FALSE(join_baseline_bands(off_grid, h));
    EXPECT_FALSE(join_baseline_bands(Bands{band(0, 64), band(64, 32), band(96, 64), band(160, 64), band(224, 33)},
                                     h));  // a band between others of another height
    EXPECT_FALSE(join_baseline_bands(Bands{band(0, 64), band(64, 64)}, h));                  // rows missing
    EXPECT_FALSE(join_baseline_bands(Bands{band(0, 64), band(64, 64), band(128, 129)}, h));  // a taller last band
    EXPECT_FALSE(join_baseline_bands(Bands{band(0, 160), baseline_rows(noise_rgb(200, h, 3), 200, 160, 97, 85)},
                                     h));  // another width
    EXPECT_FALSE(join_baseline_bands({}, h));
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
