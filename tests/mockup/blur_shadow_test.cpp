#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "mockup/blur_shadow.hpp"
#include "support/fixtures.hpp"

namespace morvane::mockup {
namespace {

using imaging::RgbaImage;
using Pixel = std::array<uint8_t, 4>;

RgbaImage filled(uint32_t width, uint32_t height, Pixel colour) {
    RgbaImage image{width, height, std::vector<uint8_t>(RgbaImage::byte_size(width, height))};
    for (size_t i = 0; i < image.pixels.size(); i += 4) std::copy(colour.begin(), colour.end(), &image.pixels[i]);
    return image;
}

Pixel pixel_at(const RgbaImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = &image.pixels[(uint64_t{y} * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Three passes of a 3-wide box: the binomial-like kernel 1 3 6 7 6 3 1 over 27.
constexpr std::array<float, 7> kRadiusOne{1, 3, 6, 7, 6, 3, 1};

TEST(TripleBoxBlur, SigmaRoundsToTheBoxRadius) {
    std::vector<float> impulse(81, 0.0f);
    impulse[4 * 9 + 4] = 729;  // 27 x 27
    {
        // sigma 0.4 rounds to 0: nothing is blurred.
        EXPECT_EQ(triple_box_blur(impulse, 9, 9, 0.4f), impulse);
    }
    for (float sigma : {1.0f, 2.0f}) {
        // Both round to radius 1 (1 / 1.732 and 2 / 1.732 round to 1).
        const std::vector<float> out = triple_box_blur(impulse, 9, 9, sigma);
        ASSERT_EQ(out.size(), impulse.size());
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                const float kx = (x >= 1 && x <= 7) ? kRadiusOne[size_t(x - 1)] : 0.0f;
                const float ky = (y >= 1 && y <= 7) ? kRadiusOne[size_t(y - 1)] : 0.0f;
                EXPECT_NEAR(out[size_t(y * 9 + x)], kx * ky, 1e-3) << "sigma " << sigma << " at " << x << "," << y;
            }
    }
    {
        // sigma 4: radius round(4 / 1.732) = 2, a wider spread than radius 1.
        const std::vector<float> out = triple_box_blur(impulse, 9, 9, 4.0f);
        EXPECT_GT(out[0], 0.0f);
        EXPECT_LT(out[4 * 9 + 4], 49.0f);
    }
}

TEST(TripleBoxBlur, EdgesRepeatTheirValues) {
    // A constant plane stays constant; padding with zeros would darken the borders.
    const std::vector<float> plane(12 * 5, 5.0f);
    for (float sigma : {1.0f, 6.0f, 40.0f}) {
        const std::vector<float> out = triple_box_blur(plane, 12, 5, sigma);
        for (float v : out) EXPECT_NEAR(v, 5.0f, 1e-4) << "sigma " << sigma;
    }
    // One row: the edge value counts once per position it stands in for.
    const std::vector<float> row{3, 0, 0, 0, 0};
    const std::vector<float> out = triple_box_blur(row, 5, 1, 1.0f);
    // Pass 1: 2 1 0 0 0; pass 2: 5/3 1 1/3 0 0; pass 3: 13/9 1 4/9 1/9 0.
    const std::vector<float> expected{13.0f / 9, 1.0f, 4.0f / 9, 1.0f / 9, 0.0f};
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(out[i], expected[i], 1e-5) << i;
}

TEST(TripleBoxBlur, DegeneratePlanesComeBackUnchanged) {
    const std::vector<float> plane{1, 2, 3};
    EXPECT_EQ(triple_box_blur(plane, 0, 3, 5.0f), plane);
    EXPECT_EQ(triple_box_blur(plane, 2, 2, 5.0f), plane);  // shorter than its size
    EXPECT_EQ(triple_box_blur(plane, 3, 1, -3.0f), plane);
    EXPECT_EQ(triple_box_blur(plane, 3, 1, NAN), plane);
}

TEST(BlurOpaqueImage, UniformPicturesKeepTheirColour) {
    // Direct (small) and through the reduced working size (long side above 960) and back.
    for (auto [w, h] : {std::pair{40u, 30u}, std::pair{2000u, 10u}}) {
        RgbaImage image = filled(w, h, {10, 100, 200, 255});
        blur_opaque_image(image, 5.0f);
        EXPECT_EQ(image, filled(w, h, {10, 100, 200, 255})) << w << "x" << h;
    }
}

TEST(BlurOpaqueImage, ResultIsOpaqueAndSmooth) {
    // A checkerboard with transparent squares: blurred at sigma 6 it becomes an even, opaque grey.
    RgbaImage image{48, 48, std::vector<uint8_t>(RgbaImage::byte_size(48, 48))};
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 48; ++x) {
            const bool white = ((x / 2) + (y / 2)) % 2 == 0;
            const Pixel p = white ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 0, 0};
            std::copy(p.begin(), p.end(), &image.pixels[(y * 48 + x) * 4]);
        }
    blur_opaque_image(image, 6.0f);
    ASSERT_EQ(image.width, 48u);
    for (uint32_t y = 8; y < 40; ++y)
        for (uint32_t x = 8; x < 40; ++x) {
            const Pixel p = pixel_at(image, x, y);
            EXPECT_EQ(p[3], 255);
            EXPECT_NEAR(p[0], 128, 6) << x << "," << y;
        }
    for (size_t i = 3; i < image.pixels.size(); i += 4) ASSERT_EQ(image.pixels[i], 255);

    // A tall thin picture goes through a working size of its own and keeps its size.
    RgbaImage tall = testing::test_pattern(10, 4000, true);
    blur_opaque_image(tall, 30.0f);
    EXPECT_EQ(tall.width, 10u);
    EXPECT_EQ(tall.height, 4000u);
    for (size_t i = 3; i < tall.pixels.size(); i += 4) ASSERT_EQ(tall.pixels[i], 255);
}

TEST(BlurOpaqueImage, SmallSigmaOrEmptyImageDoesNothing) {
    const RgbaImage pattern = testing::test_pattern(20, 20, true);
    for (float sigma : {0.0f, 0.4f, -2.0f, float(NAN)}) {
        RgbaImage image = pattern;
        blur_opaque_image(image, sigma);
        EXPECT_EQ(image, pattern) << sigma;
    }
    RgbaImage empty;
    blur_opaque_image(empty, 10.0f);
    EXPECT_EQ(empty, RgbaImage{});
}

}  // namespace
}  // namespace morvane::mockup
