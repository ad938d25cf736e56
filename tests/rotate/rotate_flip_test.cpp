// Quarter turns and mirrors against a naive reference that does each step literally, one after
// the other, pixel by pixel.
#include <gtest/gtest.h>

#include "rotate/rotate_flip.hpp"
#include "support/fixtures.hpp"

namespace morvane::rotate {
namespace {

using imaging::RgbaImage;
using morvane::testing::test_pattern;

// Packs a pixel with red in the lowest byte by shifting, so the value is the same on any host byte
// order. The row offset is computed in 64 bits to keep a large picture from overflowing it.
uint32_t pixel(const RgbaImage& img, uint32_t x, uint32_t y) {
    const uint8_t* p = &img.pixels[(uint64_t{y} * img.width + x) * 4];
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// The inverse of pixel(): byte c of the value goes back to channel c, so copying through both
// keeps all four channels, alpha included.
void set_pixel(RgbaImage& img, uint32_t x, uint32_t y, uint32_t v) {
    uint8_t* p = &img.pixels[(uint64_t{y} * img.width + x) * 4];
    for (int c = 0; c < 4; ++c) p[c] = uint8_t(v >> (8 * c));
}

// Source (x, y) goes to (h - 1 - y, x).
RgbaImage naive_quarter_turn(const RgbaImage& in) {
    // The sides swap while the number of bytes stays the same. For a 4 x 2 source, (0, 0) goes to
    // (1, 0) and (3, 1) goes to (0, 3) in the 2 x 4 result.
    RgbaImage out{in.height, in.width, std::vector<uint8_t>(in.pixels.size())};
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x) set_pixel(out, in.height - 1 - y, x, pixel(in, x, y));
    return out;
}
// With rows set, top and bottom change places; otherwise left and right do. The copy only supplies
// the size, since each of its pixels is then overwritten from the input.
RgbaImage naive_mirror(const RgbaImage& in, bool rows) {
    RgbaImage out = in;
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            set_pixel(out, rows ? x : in.width - 1 - x, rows ? in.height - 1 - y : y, pixel(in, x, y));
    return out;
}
// Turns come first and mirrors second, the order apply_rotate_flip has to follow. 450 leaves 90
// and makes one turn, 630 makes three, and 65520 = 182 * 360 makes none.
RgbaImage naive(RgbaImage img, uint16_t angle, bool flip_h, bool flip_v) {
    for (int turn = 0; turn < (angle % 360) / 90; ++turn) img = naive_quarter_turn(img);
    if (flip_h) img = naive_mirror(img, false);
    if (flip_v) img = naive_mirror(img, true);
    return img;
}

TEST(ApplyRotateFlip, EveryAngleAndFlipPairMatchesTheStepByStepReference) {
    // 4 x 2 is the small case; 150 x 70 crosses the transform's block edges on both axes.
    for (const RgbaImage& src : {test_pattern(4, 2, true), test_pattern(150, 70, true)}) {
        // 65520 is the largest multiple of 90 that fits in 16 bits.
        for (uint16_t angle : {0, 90, 180, 270, 360, 450, 630, 65520})
            for (int flips = 0; flips < 4; ++flips) {
                // Bit 0 is the left-right flip and bit 1 the top-bottom flip, so 0 to 3 covers the
                // four pairs.
                const bool h = flips & 1, v = flips & 2;
                auto got = apply_rotate_flip(src, angle, h, v);
                ASSERT_TRUE(got.has_value()) << got.error();
                EXPECT_EQ(*got, naive(src, angle, h, v))
                    << src.width << "x" << src.height << " angle " << angle << " flipH " << h << " flipV " << v;
            }
    }
}

// Pins the direction by hand, without the reference: the top left pixel ends at x = 2 - 1 - 0 = 1,
// y = 0, so the turn is clockwise.
TEST(ApplyRotateFlip, QuarterTurnOfFourByTwoPutsTopLeftAtTopRight) {
    const RgbaImage src = test_pattern(4, 2);
    auto got = apply_rotate_flip(src, 90, false, false);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->width, 2u);
    EXPECT_EQ(got->height, 4u);
    EXPECT_EQ(pixel(*got, 1, 0), pixel(src, 0, 0));
}

TEST(ApplyRotateFlip, BothFlipsEqualAHalfTurnAndWithAHalfTurnCancel) {
    const RgbaImage src = test_pattern(5, 3, true);
    EXPECT_EQ(*apply_rotate_flip(src, 0, true, true), *apply_rotate_flip(src, 180, false, false));
    EXPECT_EQ(*apply_rotate_flip(src, 180, true, true), src);
}

// The angle is reduced before it is judged, and the text names the remainder: 65535 - 65520 = 15.
// The flip in the call does not change the refusal.
TEST(ApplyRotateFlip, AnglesOffTheQuarterTurnsAreRefusedWithTheReducedAngle) {
    const std::vector<std::pair<uint16_t, std::string>> table = {
        {45, "unsupported rotation angle: 45"},
        {405, "unsupported rotation angle: 45"},
        {1, "unsupported rotation angle: 1"},
        {359, "unsupported rotation angle: 359"},
        {65535, "unsupported rotation angle: 15"},
    };
    for (const auto& [angle, message] : table) {
        auto got = apply_rotate_flip(test_pattern(2, 2), angle, true, false);
        ASSERT_FALSE(got.has_value()) << angle;
        EXPECT_EQ(got.error(), message);
    }
}

TEST(ApplyRotateFlip, OrientationTableAgreesWithTheExifMeanings) {
    // The EXIF codes as their definitions state them: 5 is a turn then a left-right mirror, 7 a
    // turn then a top-bottom mirror, 8 three quarter turns.
    EXPECT_EQ(rotate_flip_orientation(0, false, false), 1);
    EXPECT_EQ(rotate_flip_orientation(0, true, false), 2);
    EXPECT_EQ(rotate_flip_orientation(180, false, false), 3);
    EXPECT_EQ(rotate_flip_orientation(0, false, true), 4);
    // For a picture of height h, a turn sends (x, y) to (h - 1 - y, x) and the mirror then gives
    // (y, x), the plain transpose that code 5 stands for.
    EXPECT_EQ(rotate_flip_orientation(90, true, false), 5);
    EXPECT_EQ(rotate_flip_orientation(90, false, false), 6);
    EXPECT_EQ(rotate_flip_orientation(90, false, true), 7);
    EXPECT_EQ(rotate_flip_orientation(270, false, false), 8);
    // Zero lies outside the EXIF codes 1 to 8 and marks an angle that has no orientation.
    EXPECT_EQ(rotate_flip_orientation(45, false, false), 0);
}

// A picture without pixels still has sides to swap: 0 x 3 becomes 3 x 0 and is not refused.
TEST(ApplyRotateFlip, EmptyPictureSwapsItsSidesOnAQuarterTurn) {
    auto got = apply_rotate_flip(RgbaImage{0, 3, {}}, 90, true, false);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->width, 3u);
    EXPECT_EQ(got->height, 0u);
}

}  // namespace
}  // namespace morvane::rotate
