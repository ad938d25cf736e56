// All eight EXIF orientations, pixel-exact, against an independent description of each operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "imaging/orientation_transform.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::imaging {
namespace {

using morvane::testing::images_match;
using morvane::testing::test_pattern;

// Reference operations built from the two primitives the table is phrased in.
RgbaImage turn_cw(const RgbaImage& in) {  // (x, y) -> (h - 1 - y, x)
    RgbaImage out{in.height, in.width, std::vector<uint8_t>(in.pixels.size())};
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            for (int c = 0; c < 4; ++c)
                out.pixels[((uint64_t{x} * out.width) + (in.height - 1 - y)) * 4 + c] =
                    in.pixels[(uint64_t{y} * in.width + x) * 4 + c];
    return out;
}
RgbaImage mirror_lr(const RgbaImage& in) {
    RgbaImage out = in;
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            for (int c = 0; c < 4; ++c)
                out.pixels[(uint64_t{y} * in.width + (in.width - 1 - x)) * 4 + c] = in.pixels[(uint64_t{y} * in.width + x) * 4 + c];
    return out;
}
RgbaImage mirror_tb(const RgbaImage& in) { return turn_cw(turn_cw(mirror_lr(in))); }

TEST(ApplyExifOrientation, EveryOrientationIsPixelExact) {
    const RgbaImage src = test_pattern(7, 4, true);  // odd and uneven sides catch swapped bounds
    const std::vector<std::pair<uint16_t, std::function<RgbaImage(const RgbaImage&)>>> table = {
        {1, [](const RgbaImage& i) { return i; }},
        {2, mirror_lr},
        {3, [](const RgbaImage& i) { return turn_cw(turn_cw(i)); }},
        {4, mirror_tb},
        {5, [](const RgbaImage& i) { return mirror_lr(turn_cw(i)); }},
        {6, turn_cw},
        {7, [](const RgbaImage& i) { return mirror_tb(turn_cw(i)); }},
        {8, [](const RgbaImage& i) { return turn_cw(turn_cw(turn_cw(i))); }},
    };
    for (const auto& [orientation, reference] : table) {
        const RgbaImage got = apply_exif_orientation(src, orientation);
        EXPECT_TRUE(images_match(reference(src), got)) << "orientation " << orientation;
    }
}

TEST(ApplyExifOrientation, SixMovesTopLeftToTopRight) {
    // The plain statement of a clockwise turn, independent of the helpers above.
    RgbaImage src{2, 1, {1, 1, 1, 1, 2, 2, 2, 2}};
    const RgbaImage got = apply_exif_orientation(src, 6);
    ASSERT_EQ(got.width, 1u);
    ASSERT_EQ(got.height, 2u);
    EXPECT_EQ(got.pixels[0], 1);
    EXPECT_EQ(got.pixels[4], 2);
}

TEST(ApplyExifOrientation, ValuesOutsideTwoToEightPassThrough) {
    const RgbaImage src = test_pattern(3, 5);
    for (uint16_t o : {0, 1, 9, 65535}) EXPECT_EQ(apply_exif_orientation(src, o), src) << o;
}

// Strips of rows made on demand equal the same rows of the whole turned picture: strips of uneven
// heights, started anywhere, on sides that are not multiples of the 4 x 4 tiles.
TEST(OrientedRows, StripsEqualTheTurnedPictureRows) {
    const RgbaImage src = test_pattern(37, 22, true);
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        const RgbaImage whole = apply_exif_orientation(src, orientation);
        const size_t row_bytes = size_t{whole.width} * 4;
        std::vector<uint8_t> made(whole.pixels.size());
        for (uint32_t y = 0, n = 1; y < whole.height; y += n, n = n % 16 + 3) {
            n = std::min(n, whole.height - y);
            std::vector<uint8_t> strip(n * row_bytes);
            oriented_rows(src, orientation, y, n, strip.data());
            std::copy(strip.begin(), strip.end(), made.begin() + y * row_bytes);
        }
        EXPECT_EQ(made, whole.pixels) << "orientation " << orientation;
    }
}

}  // namespace
}  // namespace morvane::imaging
