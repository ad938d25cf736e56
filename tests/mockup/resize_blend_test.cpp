/*
 * Checks the two pixel operations the mockup drawing builds on: resampling an image or a crop of
 * it, and blending one image over another at an offset. The resize tests cover sizes, crops,
 * colour at transparent edges and the error texts, which name the step that failed. The blend
 * tests fix the arithmetic on single pixels and then the clipping, including offsets at the limits
 * of 32 bits. Sources are small and mostly flat in colour, so expected pixels can be written down
 * by hand.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "mockup/resize_blend.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"
#include "mockup/pixel_fixture.hpp"

namespace morvane::mockup {
namespace {

using imaging::RgbaImage;
using test_pixels::filled;
using test_pixels::Pixel;
using test_pixels::pixel_at;

// A target side of zero is raised to one pixel and is not an error. The source has one colour, so
// its average is that colour.
TEST(ResizeRgba, ZeroTargetSidesGiveOnePixel) {
    auto out = resize_rgba(filled(4, 4, {10, 20, 30, 255}), std::nullopt, 0, 0);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->width, 1u);
    EXPECT_EQ(out->height, 1u);
    EXPECT_EQ(pixel_at(*out, 0, 0), (Pixel{10, 20, 30, 255}));
}

// A crop of the full size to the same size has a scale of 1 both ways, so giving the crop must not
// shift or soften the picture.
TEST(ResizeRgba, WholeImageCropIsFilteredToTheSamePixels) {
    const RgbaImage source = testing::test_pattern(100, 50, true);
    auto out = resize_rgba(source, CropBox{0, 0, 100, 50}, 100, 50);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(testing::images_match(source, *out, {0, 0.0, 1}));
}

TEST(ResizeRgba, CropBoxSelectsTheSourceRegion) {
    // Left ten columns red, right ten blue; a same-size resample of a whole-pixel crop lands its
    // taps on pixel centres, so each crop comes back in one colour.
    RgbaImage source = filled(20, 1, {0, 0, 255, 255});
    for (uint32_t x = 0; x < 10; ++x) std::copy_n(Pixel{255, 0, 0, 255}.begin(), 4, &source.pixels[x * 4]);
    // Columns 2 to 5 and 14 to 17, both clear of the colour change at column 10. The box is x, y,
    // width, height.
    auto left = resize_rgba(source, CropBox{2, 0, 4, 1}, 4, 1);
    auto right = resize_rgba(source, CropBox{14, 0, 4, 1}, 4, 1);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(*left, filled(4, 1, {255, 0, 0, 255}));
    EXPECT_EQ(*right, filled(4, 1, {0, 0, 255, 255}));
}

TEST(ResizeRgba, TransparentNeighboursLendNoColour) {
    // White opaque left half, transparent black right half: a straight-alpha filter would pull the
    // edge pixels towards black.
    RgbaImage source = filled(16, 4, {0, 0, 0, 0});
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) std::copy_n(Pixel{255, 255, 255, 255}.begin(), 4, &source.pixels[(y * 16 + x) * 4]);
    // One size shrinks and one enlarges, and neither divides 16 evenly, so some output pixels
    // straddle the edge at column 8. At width 7 the middle pixel spans columns 6.86 to 9.14, half
    // on each side: a straight-alpha filter would make it about 128 grey.
    for (auto [w, h] : {std::pair{7u, 3u}, std::pair{37u, 9u}}) {
        auto out = resize_rgba(source, std::nullopt, w, h);
        ASSERT_TRUE(out) << out.error();
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const Pixel p = pixel_at(*out, x, y);
                // With alpha 0 the colour carries no meaning, so it is not checked.
                if (p[3] == 0) continue;
                // The colour is divided by alpha again after filtering, and rounding weighs more
                // when alpha is small; hence 253 and not 255.
                EXPECT_GE(p[0], 253) << w << "x" << h << " at " << x << "," << y << " alpha " << int(p[3]);
            }
    }
}

TEST(ResizeRgba, FailuresCarryTheirPrefix) {
    // 4 x 4 pixels need 64 bytes; this buffer is cut to 20.
    RgbaImage short_buffer = filled(4, 4, {1, 2, 3, 4});
    short_buffer.pixels.resize(20);
    // A bad source fails when its view is made, a bad crop only in the resize itself, so the
    // prefixes differ. The crop at (2, 2) of size 4 x 4 would reach to 6 in a source that ends at
    // 4.
    const struct {
        const char* name;
        RgbaImage source;
        std::optional<CropBox> crop;
        std::string prefix;
    } cases[] = {
        {"buffer shorter than its size", short_buffer, std::nullopt, "resize src view failed: "},
        {"empty source", RgbaImage{}, std::nullopt, "resize src view failed: "},
        {"crop outside the source", filled(4, 4, {1, 2, 3, 4}), CropBox{2, 2, 4, 4}, "resize failed: "},
        {"empty crop", filled(4, 4, {1, 2, 3, 4}), CropBox{0, 0, 0, 4}, "resize failed: "},
    };
    for (const auto& c : cases) {
        auto out = resize_rgba(c.source, c.crop, 4, 4);
        ASSERT_FALSE(out) << c.name;
        EXPECT_TRUE(out.error().starts_with(c.prefix)) << c.name << ": " << out.error();
        // Something must follow the prefix, but its wording is left open.
        EXPECT_GT(out.error().size(), c.prefix.size()) << c.name << ": the cause is missing";
    }
}

// Colours are straight, not premultiplied. In the last row alpha is 128 + 128 x 127 / 255 = 191.7,
// so 192, and red is 255 x 128 / 191.7 = 170. Over opaque white the result keeps alpha 255, and
// green is 255 x 127 / 255 = 127.
TEST(CompositeOver, PixelRules) {
    const struct {
        const char* name;
        Pixel destination, source, expected;
    } cases[] = {
        {"half red over transparent", {0, 0, 0, 0}, {255, 0, 0, 128}, {255, 0, 0, 128}},
        {"half red over opaque white", {255, 255, 255, 255}, {255, 0, 0, 128}, {255, 127, 127, 255}},
        {"transparent source", {9, 8, 7, 6}, {255, 255, 255, 0}, {9, 8, 7, 6}},
        {"opaque source", {9, 8, 7, 200}, {1, 2, 3, 255}, {1, 2, 3, 255}},
        {"colour of a transparent destination is replaced", {50, 60, 70, 0}, {1, 2, 3, 40}, {1, 2, 3, 40}},
        {"half over half", {0, 100, 255, 128}, {255, 50, 0, 128}, {170, 67, 85, 192}},
    };
    for (const auto& c : cases) {
        RgbaImage destination = filled(1, 1, c.destination);
        composite_over(destination, filled(1, 1, c.source), 0, 0);
        EXPECT_EQ(pixel_at(destination, 0, 0), c.expected) << c.name;
    }
}

TEST(CompositeOver, ClipsToTheDestination) {
    const RgbaImage source = testing::test_pattern(20, 20);
    {
        RgbaImage destination = filled(5, 5, {0, 0, 0, 0});
        // A negative offset cuts the source's top left: destination (0, 0) shows source (10, 10).
        composite_over(destination, source, -10, -10);
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(pixel_at(destination, x, y), pixel_at(source, x + 10, y + 10));
    }
    {
        // Off the right and bottom edges: only the overlap changes, the buffer keeps its size.
        RgbaImage destination = filled(30, 30, {1, 1, 1, 255});
        // Leaves an overlap of 5 columns and 3 rows.
        composite_over(destination, source, 25, 27);
        ASSERT_EQ(destination.pixels.size(), RgbaImage::byte_size(30, 30));
        for (uint32_t y = 0; y < 30; ++y)
            for (uint32_t x = 0; x < 30; ++x) {
                const Pixel expected = (x >= 25 && y >= 27) ? pixel_at(source, x - 25, y - 27) : Pixel{1, 1, 1, 255};
                EXPECT_EQ(pixel_at(destination, x, y), expected) << x << "," << y;
            }
    }
    // The first four offsets miss by the least possible: a source of 20 at -20 ends just before
    // column 0, and one at 5 starts just past column 4. At INT32_MAX, adding the source's height
    // overflows 32 bits, so the clipping needs a wider type.
    for (auto [x, y] : {std::pair{-20, 0}, std::pair{0, -20}, std::pair{5, 0}, std::pair{0, 5}, std::pair{INT32_MIN, INT32_MAX}}) {
        RgbaImage destination = filled(5, 5, {4, 4, 4, 4});
        composite_over(destination, source, x, y);
        EXPECT_EQ(destination, filled(5, 5, {4, 4, 4, 4})) << x << "," << y;
    }
}

}  // namespace
}  // namespace morvane::mockup
