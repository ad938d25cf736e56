// The preview's shortcut for large JPEGs: the DCT scale chosen for a minimum size, the loader's
// colour and orientation steps on the reduced picture, and a preview made that way staying close
// to one made from the full decode.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/codecs/jpeg_codec.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/thumbnails/thumbnails.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::imaging {
namespace {

using testing::Bytes;

TEST(JpegDecodeRgbaScaled, TakesTheStrongestReductionThatKeepsTheMinimum) {
    const Bytes jpeg = testing::make_jpeg(testing::test_pattern(1001, 601));
    struct Case {
        uint32_t min_w, min_h;
        uint32_t width, height;
    };
    const Case cases[] = {
        {0, 0, 126, 76},          // 1/8, sides rounded up
        {126, 76, 126, 76},
        {127, 76, 251, 151},      // 1/4
        {126, 77, 251, 151},
        {501, 301, 501, 301},     // 1/2
        {502, 10, 1001, 601},     // full size
        {5000, 5000, 1001, 601},  // nothing is large enough: full size
    };
    for (const auto& c : cases) {
        auto image = codecs::jpeg_decode_rgba_scaled(jpeg, c.min_w, c.min_h);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, c.width) << c.min_w << "x" << c.min_h;
        EXPECT_EQ(image->height, c.height) << c.min_w << "x" << c.min_h;
        EXPECT_EQ(image->pixels.size(), RgbaImage::byte_size(image->width, image->height));
    }
    auto full = codecs::jpeg_decode_rgba_scaled(jpeg, 1001, 601);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, *codecs::jpeg_decode_rgba(jpeg)) << "at full size it is the plain decode";
}

TEST(JpegDecodeRgbaScaled, RefusesWhatThePlainDecodeRefuses) {
    const Bytes truncated = testing::read_file(testing::fixture_path("truncated.jpg"));
    auto plain = codecs::jpeg_decode_rgba(truncated);
    auto scaled = codecs::jpeg_decode_rgba_scaled(truncated, 1, 1);
    ASSERT_FALSE(plain);
    ASSERT_FALSE(scaled);
    EXPECT_EQ(scaled.error(), plain.error());

    // Cut inside the entropy-coded data: refused rather than padded.
    Bytes cut = testing::make_jpeg(testing::test_pattern(400, 300));
    cut.resize(cut.size() / 2);
    auto short_scaled = codecs::jpeg_decode_rgba_scaled(cut, 1, 1);
    ASSERT_FALSE(short_scaled);
    EXPECT_EQ(short_scaled.error(), "Premature end of JPEG file");
}

Bytes wide_gamut_profile() {
    cmsCIExyY white{};
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &p3, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Four flat, saturated quadrants whose edges fall on MCU boundaries, so every 8 x 8 block is flat
// and the 1/8 decode of a block equals the full decode at the block's centre.
RgbaImage quadrants(uint32_t w, uint32_t h) {
    static constexpr std::array<std::array<uint8_t, 3>, 4> kColours{{{220, 30, 40}, {20, 200, 60}, {30, 40, 210}, {230, 220, 30}}};
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const auto& c = kColours[size_t((y >= h / 2) * 2 + (x >= w / 2))];
            uint8_t* p = &image.pixels[(size_t(y) * w + x) * 4];
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    return image;
}

TEST(LoadImageRgbaReduced, AppliesTheColourProfileAndOrientationLikeTheFullLoad) {
    Bytes app1{'E', 'x', 'i', 'f', 0, 0};
    const Bytes exif = testing::exif_block_with_orientation(6);
    app1.insert(app1.end(), exif.begin(), exif.end());
    Bytes app2{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    const Bytes profile = wide_gamut_profile();
    app2.insert(app2.end(), profile.begin(), profile.end());
    testing::JpegFixture options;
    options.markers = {{0xE1, app1}, {0xE2, app2}};
    const Bytes jpeg = testing::make_jpeg(quadrants(256, 128), options);

    auto full = load_image_rgba(jpeg, false);
    // Upright minimum 16 x 32 is stored 32 x 16: 1/8. Swapping the wrong way would ask for 16 x 32
    // stored and get 1/4.
    auto reduced = load_image_rgba_reduced(jpeg, false, 16, 32);
    ASSERT_TRUE(full) << full.error();
    ASSERT_TRUE(reduced) << reduced.error();
    EXPECT_EQ(reduced->header, full->header);
    ASSERT_EQ(full->image.width, 128u);
    ASSERT_EQ(reduced->image.width, 16u);
    ASSERT_EQ(reduced->image.height, 32u);
    const auto raw = codecs::jpeg_decode_rgba_scaled(jpeg, 32, 16);  // stored, no colour step
    ASSERT_TRUE(raw);

    int converted = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const uint8_t* r = &reduced->image.pixels[(size_t(y) * 16 + x) * 4];
            const uint8_t* f = &full->image.pixels[((size_t(y) * 8 + 4) * 128 + x * 8 + 4) * 4];
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(r[c], f[c], 3) << "block " << x << "," << y << " channel " << c;
            // The raw block at the same place before turning (orientation 6: stored x = upright y).
            const uint8_t* s = &raw->pixels[((size_t(15 - x)) * 32 + y) * 4];
            for (int c = 0; c < 3; ++c) converted += std::abs(int(s[c]) - int(r[c])) > 8;
        }
    EXPECT_GT(converted, 100) << "the wide-gamut colours must have been converted to sRGB";
}

TEST(LoadImageRgbaReduced, OtherFormatsDecodeInFull) {
    const RgbaImage picture = testing::test_pattern(400, 200);
    auto png = load_image_rgba_reduced(testing::make_png(picture), false, 1, 1);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(png->image, picture);
}

TEST(LoadImageRgbaReduced, APreviewFromTheReducedDecodeMatchesTheFullDecode) {
    // A real photo shrunk as the previews shrink it: to the preview's size from a decode of at
    // least twice that size, against the same resize from the full decode.
    const Bytes bytes = testing::read_file(testing::fixture_path("rocket.jpg"));  // 640 x 427
    auto full = load_image_rgba(bytes, false);
    ASSERT_TRUE(full) << full.error();
    struct Case {
        uint32_t width, height;
        uint32_t decoded_width;
    };
    const Case cases[] = {{64, 43, 160}, {100, 67, 320}, {150, 100, 320}};
    for (const auto& c : cases) {
        auto reduced = load_image_rgba_reduced(bytes, false, c.width * 2, c.height * 2);
        ASSERT_TRUE(reduced) << reduced.error();
        EXPECT_EQ(reduced->image.width, c.decoded_width);
        auto from_reduced = resize_thumbnail(reduced->image, c.width, c.height);
        auto from_full = resize_thumbnail(full->image, c.width, c.height);
        ASSERT_TRUE(from_reduced && from_full);
        // The reduced IDCT averages whole blocks where the filter weighs single pixels: most values
        // agree within a few levels; the sharpest edges of this photo move by up to about 30.
        EXPECT_TRUE(testing::images_match(*from_full, *from_reduced, {8, 0.01, 40})) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace morvane::imaging
