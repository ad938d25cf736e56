#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>

#include "mockup/blur_shadow.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"
#include "mockup/pixel_fixture.hpp"

namespace morvane::mockup {
namespace {

using imaging::RgbaImage;
using test_pixels::filled;
using test_pixels::Pixel;
using test_pixels::pixel_at;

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

MockupShadowConfig shadow_of(MockupShadowPreset preset, float opacity, float blur, float offset) {
    MockupShadowConfig shadow;
    shadow.preset = preset;
    shadow.opacity = opacity;
    shadow.blur_ratio = blur;
    shadow.offset_y_ratio = offset;
    return shadow;
}

// Opacity 1, the tightest blur and no offset: deep inside the object both layers cover fully.
const MockupShadowConfig kFullTight = shadow_of(MockupShadowPreset::Soft, 1.0f, 0.005f, 0.0f);

TEST(EffectiveShadow, PresetsScaleAndLimit) {
    using P = MockupShadowPreset;
    const struct {
        const char* name;
        MockupShadowConfig shadow;
        std::optional<EffectiveShadow> expected;
    } cases[] = {
        {"none", shadow_of(P::None, 1, 0.1f, 0.1f), std::nullopt},
        {"soft at opacity 0", shadow_of(P::Soft, 0, 0.1f, 0.1f), std::nullopt},
        {"soft at opacity 0.001", shadow_of(P::Soft, 0.001f, 0.1f, 0.1f), std::nullopt},
        {"dramatic at negative opacity", shadow_of(P::Dramatic, -1, 0.1f, 0.1f), std::nullopt},
        {"soft defaults", MockupShadowConfig{}, EffectiveShadow{0.26f, 0.045f, 0.025f}},
        {"soft: offset floor is 0", shadow_of(P::Soft, 0.5f, 0.001f, -0.1f), EffectiveShadow{0.5f, 0.005f, 0.0f}},
        {"soft: capped at 1", shadow_of(P::Soft, 3, 1, 1), EffectiveShadow{1.0f, 0.2f, 0.15f}},
        {"floating: capped at 0.95", shadow_of(P::Floating, 1, 0, 0), EffectiveShadow{0.95f, 0.01f, 0.01f}},
        {"floating: scaled", shadow_of(P::Floating, 0.4f, 0.1f, 0.1f),
         EffectiveShadow{0.4f * 1.15f, 0.1f * 1.45f, 0.1f * 1.65f}},
        {"dramatic: scaled", shadow_of(P::Dramatic, 0.26f, 0.045f, 0.025f),
         EffectiveShadow{0.26f * 1.45f, 0.045f * 1.8f, 0.025f * 2.0f}},
        {"dramatic: limits", shadow_of(P::Dramatic, 2, 1, 1), EffectiveShadow{0.95f, 0.25f, 0.2f}},
    };
    for (const auto& c : cases) {
        const auto got = effective_shadow(c.shadow);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got) continue;
        EXPECT_FLOAT_EQ(got->opacity, c.expected->opacity) << c.name;
        EXPECT_FLOAT_EQ(got->blur, c.expected->blur) << c.name;
        EXPECT_FLOAT_EQ(got->offset, c.expected->offset) << c.name;
    }
}

TEST(DrawBoxShadow, FullCoverageInsideTheBox) {
    // 1 - (1 - 0.78)(1 - 0.45) = 0.879: alpha round(0.879 x 255) = 224 on a transparent canvas;
    // over opaque white each channel keeps 255 x 0.121 = 30.9.
    const struct {
        Pixel background, inside;
    } cases[] = {{{0, 0, 0, 0}, {0, 0, 0, 224}}, {{255, 255, 255, 255}, {31, 31, 31, 255}}};
    for (const auto& c : cases) {
        RgbaImage canvas = filled(200, 200, c.background);
        draw_box_shadow(canvas, 50, 50, 100, 100, 0.0f, 0.0f, kFullTight);
        for (uint32_t y = 55; y < 145; y += 7)
            for (uint32_t x = 55; x < 145; x += 7) EXPECT_EQ(pixel_at(canvas, x, y), c.inside) << x << "," << y;
        // Blur radius 2, margin ceil(2.6 x 2) = 6: farther out nothing changes.
        for (auto [x, y] : {std::pair{40u, 100u}, std::pair{160u, 100u}, std::pair{100u, 40u}, std::pair{100u, 160u}})
            EXPECT_EQ(pixel_at(canvas, x, y), c.background) << x << "," << y;
        // The edge is soft: partly covered just outside the outline, less than inside.
        const Pixel edge = pixel_at(canvas, 100, 150);
        EXPECT_NE(edge, c.background);
        EXPECT_NE(edge, c.inside);
    }
}

TEST(DrawBoxShadow, NothingDrawnLeavesTheCanvas) {
    const RgbaImage before = testing::test_pattern(120, 90, true);
    for (const auto& shadow : {shadow_of(MockupShadowPreset::None, 1, 0.05f, 0.05f),
                               shadow_of(MockupShadowPreset::Soft, 0, 0.05f, 0.05f),
                               shadow_of(MockupShadowPreset::Dramatic, 0.0005f, 0.05f, 0.05f)}) {
        RgbaImage canvas = before;
        draw_box_shadow(canvas, 10, 10, 80, 60, 8, 10, shadow);
        EXPECT_EQ(canvas, before);
        const std::vector<uint8_t> solid(80 * 60, 255);
        draw_silhouette_shadow(canvas, solid, 80, 60, {10, 10, 80, 60}, 10, shadow);
        EXPECT_EQ(canvas, before);
    }
    // Far off the canvas.
    RgbaImage canvas = before;
    draw_box_shadow(canvas, -5000, 200, 80, 60, 8, 0, kFullTight);
    draw_box_shadow(canvas, INT32_MAX, INT32_MAX, UINT32_MAX, UINT32_MAX, 8, 30, kFullTight);
    EXPECT_EQ(canvas, before);
}

TEST(DrawBoxShadow, OffsetDarkensBelowTheBox) {
    RgbaImage canvas = filled(300, 300, {255, 255, 255, 255});
    draw_box_shadow(canvas, 100, 100, 100, 100, 12, 0, shadow_of(MockupShadowPreset::Soft, 0.5f, 0.05f, 0.08f));
    // Offset 8 pixels down: 10 pixels below the box is darker than 10 pixels above it.
    EXPECT_LT(pixel_at(canvas, 150, 210)[0], pixel_at(canvas, 150, 89)[0]);
    EXPECT_EQ(pixel_at(canvas, 150, 210)[3], 255);
    // Left and right stay mirror images.
    for (uint32_t d = 1; d < 20; d += 3)
        EXPECT_NEAR(pixel_at(canvas, 100 - d, 150)[0], pixel_at(canvas, 199 + d, 150)[0], 1) << d;
}

TEST(DrawBoxShadow, QuarterTurnMatchesTheTurnedBox) {
    // A 100 x 20 box turned by 90 degrees about its centre (100, 100) covers what a 20 x 100 box
    // does; the offset stays downward on the canvas.
    const MockupShadowConfig shadow = shadow_of(MockupShadowPreset::Floating, 0.6f, 0.04f, 0.05f);
    RgbaImage turned = filled(200, 200, {255, 255, 255, 255});
    RgbaImage upright = turned;
    draw_box_shadow(turned, 50, 90, 100, 20, 6, 90, shadow);
    draw_box_shadow(upright, 90, 50, 20, 100, 6, 0, shadow);
    EXPECT_TRUE(testing::images_match(upright, turned, {0, 0.0, 1}));
    EXPECT_LT(pixel_at(turned, 100, 140)[0], 200);  // inside the turned outline
    EXPECT_EQ(pixel_at(turned, 40, 100)[0], 255);   // where the unturned box's end would be
}

TEST(DrawBoxShadow, TurnsClockwise) {
    // A 200 x 20 bar about (200, 200) turned by 30 degrees: on screen (y down) its right end goes
    // down, to about (269, 240), and nothing lies at the mirrored (269, 160).
    RgbaImage canvas = filled(400, 400, {255, 255, 255, 255});
    draw_box_shadow(canvas, 100, 190, 200, 20, 0, 30, kFullTight);
    EXPECT_EQ(pixel_at(canvas, 269, 240), (Pixel{31, 31, 31, 255}));
    EXPECT_EQ(pixel_at(canvas, 269, 160), (Pixel{255, 255, 255, 255}));
}

TEST(DrawBoxShadow, ClippedAtTheCanvasEdge) {
    // The same shadow drawn partly off a small canvas equals the matching part of a larger one.
    const MockupShadowConfig shadow = shadow_of(MockupShadowPreset::Soft, 0.8f, 0.05f, 0.05f);
    RgbaImage small = filled(100, 100, {255, 255, 255, 255});
    RgbaImage large = filled(300, 300, {255, 255, 255, 255});
    draw_box_shadow(small, -60, -40, 120, 90, 10, 20, shadow);
    draw_box_shadow(large, 40, 60, 120, 90, 10, 20, shadow);
    RgbaImage part = filled(100, 100, {0, 0, 0, 0});
    for (uint32_t y = 0; y < 100; ++y)
        std::copy_n(&large.pixels[((y + 100) * 300 + 100) * 4], 400, &part.pixels[y * 400]);
    EXPECT_TRUE(testing::images_match(part, small, {0, 0.0, 1}));
}

TEST(DrawSilhouetteShadow, SolidDeviceIsCoveredFully) {
    // The same 0.879 as the box inside a solid silhouette: alpha 224 on a transparent canvas.
    RgbaImage canvas = filled(400, 300, {0, 0, 0, 0});
    const std::vector<uint8_t> solid(10 * 10, 255);
    draw_silhouette_shadow(canvas, solid, 10, 10, {100, 50, 200, 200}, 0, kFullTight);
    for (uint32_t y = 60; y < 240; y += 9)
        for (uint32_t x = 110; x < 290; x += 9) EXPECT_EQ(pixel_at(canvas, x, y), (Pixel{0, 0, 0, 224})) << x << "," << y;
    for (auto [x, y] : {std::pair{50u, 150u}, std::pair{350u, 150u}, std::pair{200u, 20u}, std::pair{200u, 280u}})
        EXPECT_EQ(pixel_at(canvas, x, y), (Pixel{0, 0, 0, 0})) << x << "," << y;
}

TEST(DrawSilhouetteShadow, FollowsTheOutline) {
    // A silhouette whose left half is empty (a 2 x 1 plane stretched over the box) shades only
    // under its right half.
    RgbaImage canvas = filled(512, 512, {255, 255, 255, 255});
    const std::vector<uint8_t> half{0, 255};
    draw_silhouette_shadow(canvas, half, 2, 1, {100, 100, 300, 300}, 0, kFullTight);
    EXPECT_EQ(pixel_at(canvas, 175, 250), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel_at(canvas, 325, 250), (Pixel{31, 31, 31, 255}));
}

TEST(DrawSilhouetteShadow, QuarterTurnFollowsTheTurnedOutline) {
    const MockupShadowConfig shadow = shadow_of(MockupShadowPreset::Soft, 0.9f, 0.02f, 0.03f);
    const std::vector<uint8_t> solid(4 * 4, 255);
    RgbaImage turned = filled(400, 400, {255, 255, 255, 255});
    RgbaImage upright = turned;
    // A wide box turned upright about its centre (200, 200) against a tall box at the same place.
    draw_silhouette_shadow(turned, solid, 4, 4, {100, 170, 200, 60}, 90, shadow);
    draw_silhouette_shadow(upright, solid, 4, 4, {170, 100, 60, 200}, 0, shadow);
    EXPECT_TRUE(testing::images_match(upright, turned, {1, 0.01, 40}));
    EXPECT_LT(pixel_at(turned, 200, 120)[0], 100);   // inside the turned outline
    EXPECT_EQ(pixel_at(turned, 110, 200)[0], 255);   // inside the unturned box only
}

TEST(DrawSilhouetteShadow, TurnsClockwiseWithTheSilhouette) {
    // A bar whose right half only is solid, turned by 30 degrees about (200, 200): the shadow
    // lies down to the right, not up to the right nor down to the left.
    RgbaImage canvas = filled(400, 400, {255, 255, 255, 255});
    const std::vector<uint8_t> right_half{0, 255};
    draw_silhouette_shadow(canvas, right_half, 2, 1, {100, 190, 200, 20}, 30, kFullTight);
    EXPECT_EQ(pixel_at(canvas, 269, 240), (Pixel{31, 31, 31, 255}));
    EXPECT_EQ(pixel_at(canvas, 269, 160), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel_at(canvas, 131, 160), (Pixel{255, 255, 255, 255}));
}

TEST(DrawSilhouetteShadow, ClippedAndDegenerateInputs) {
    const std::vector<uint8_t> solid(8 * 8, 255);
    {
        // Partly off the canvas: the part inside is shaded, nothing else happens.
        RgbaImage canvas = filled(100, 80, {255, 255, 255, 255});
        draw_silhouette_shadow(canvas, solid, 8, 8, {-50, -50, 100, 100}, 15, kFullTight);
        EXPECT_EQ(pixel_at(canvas, 10, 10)[0], 31);
        EXPECT_EQ(pixel_at(canvas, 90, 70), (Pixel{255, 255, 255, 255}));
    }
    const RgbaImage before = filled(64, 64, {255, 255, 255, 255});
    const struct {
        const char* name;
        std::vector<uint8_t> silhouette;
        uint32_t width, height;
        DevicePlacement placement;
    } cases[] = {
        {"wholly outside", solid, 8, 8, {500, 500, 40, 40}},
        {"empty silhouette", {}, 0, 0, {10, 10, 40, 40}},
        {"silhouette shorter than its size", solid, 8, 9, {10, 10, 40, 40}},
        {"all clear", std::vector<uint8_t>(64, 0), 8, 8, {10, 10, 40, 40}},
    };
    for (const auto& c : cases) {
        RgbaImage canvas = before;
        draw_silhouette_shadow(canvas, c.silhouette, c.width, c.height, c.placement, 0, kFullTight);
        EXPECT_EQ(canvas, before) << c.name;
    }
    RgbaImage empty;
    draw_silhouette_shadow(empty, solid, 8, 8, {0, 0, 8, 8}, 0, kFullTight);
    draw_box_shadow(empty, 0, 0, 8, 8, 0, 0, kFullTight);
    EXPECT_EQ(empty, RgbaImage{});
}

}  // namespace
}  // namespace morvane::mockup
