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

// Every pixel holds its own index, so any misplaced pixel shows.
RgbaImage numbered(uint32_t w, uint32_t h) {
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (uint32_t i = 0; i < w * h; ++i)
        for (int c = 0; c < 4; ++c) image.pixels[uint64_t{i} * 4 + c] = uint8_t(i >> (8 * c));
    return image;
}

// Odd and uneven sides catch swapped bounds; the megapixel picture is large enough for every pass
// to be split over threads, with parts that do not end on a block or tile edge.
TEST(ApplyExifOrientation, EveryOrientationIsPixelExact) {
    for (const RgbaImage& src : {test_pattern(7, 4, true), numbered(1101, 1031)}) {
        const uint32_t w = src.width, h = src.height;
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
            EXPECT_TRUE(images_match(reference(src), got)) << w << " x " << h << ", orientation " << orientation;
        }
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

}  // namespace
}  // namespace morvane::imaging
