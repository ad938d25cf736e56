// Brush strokes painted into a mask and a hint map: coverage by hardness, the hint thresholds, dots,
// capsules, the region's scale and origin, and input that must paint nothing (non-finite radii and
// points, short buffers).
#include "cutout/brush_strokes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace morvane::cutout {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

BrushStroke stroke(BrushMode mode, float radius, float hardness, std::vector<StrokePoint> points) {
    return BrushStroke{mode, radius, hardness, std::move(points)};
}

/// Strokes over a w x h mask that shows a w x h region at the origin.
struct Canvas {
    uint32_t w, h;
    Bytes mask, hints;
    Canvas(uint32_t width, uint32_t height, uint8_t m = 0, uint8_t hint = 7)
        : w(width), h(height), mask(size_t(width) * height, m), hints(size_t(width) * height, hint) {}
    void paint(const std::vector<BrushStroke>& strokes) { apply_brush_strokes(strokes, w, h, w, h, 0, 0, mask, hints); }
    uint8_t m(uint32_t x, uint32_t y) const { return mask[size_t(y) * w + x]; }
    uint8_t hint(uint32_t x, uint32_t y) const { return hints[size_t(y) * w + x]; }
};

/// Distance from the pixel centre to (cx, cy).
float distance(uint32_t x, uint32_t y, float cx, float cy) { return std::hypot(x + 0.5f - cx, y + 0.5f - cy); }

TEST(BrushStrokes, HardnessOneFillsTheWholeRadius) {
    Canvas c(40, 40);
    c.paint({stroke(BrushMode::Keep, 10, 1, {{20.5f, 20.5f}})});
    for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x) {
            const bool inside = distance(x, y, 20.5f, 20.5f) <= 10;
            ASSERT_EQ(c.m(x, y), inside ? 255 : 0) << x << "," << y;
            ASSERT_EQ(c.hint(x, y), inside ? 255 : 7) << x << "," << y;
        }
}

TEST(BrushStrokes, HardnessZeroFallsSmoothlyAndHintsWithinHalfTheRadius) {
    Canvas c(40, 40);
    c.paint({stroke(BrushMode::Keep, 10, 0, {{20.5f, 20.5f}})});
    EXPECT_EQ(c.m(20, 20), 255);
    for (uint32_t x = 21; x < 31; ++x) EXPECT_LT(c.m(x, 20), c.m(x - 1, 20)) << x;  // falls all the way
    EXPECT_EQ(c.m(30, 20), 0);                                                      // d = R
    EXPECT_EQ(c.m(25, 20), 128);                                                    // d = R / 2: coverage 0.5
    for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x)
            ASSERT_EQ(c.hint(x, y), distance(x, y, 20.5f, 20.5f) <= 5 ? 255 : 7) << x << "," << y;
}

TEST(BrushStrokes, RadiusZeroStillStampsOnePixel) {
    Canvas c(9, 9);
    c.paint({stroke(BrushMode::Keep, 0, kDefaultBrushHardness, {{4.5f, 4.5f}})});
    for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x) EXPECT_EQ(c.m(x, y), x == 4 && y == 4 ? 255 : 0) << x << "," << y;
}

TEST(BrushStrokes, ModesOnMaskAndHints) {
    struct Case {
        const char* name;
        BrushMode mode;
        uint8_t before, after, hint;
    } cases[] = {
        {"keep raises a soft pixel", BrushMode::Keep, 100, 255, 255},
        {"erase clears a set pixel", BrushMode::Erase, 255, 0, 0},
        {"erase clears a soft pixel", BrushMode::Erase, 100, 0, 0},
        {"edge leaves the mask", BrushMode::Edge, 100, 100, 128},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas c(20, 20, k.before);
        c.paint({stroke(k.mode, 4, 1, {{10, 10}})});
        EXPECT_EQ(c.m(10, 10), k.after);
        EXPECT_EQ(c.hint(10, 10), k.hint);
        EXPECT_EQ(c.m(0, 0), k.before);  // beyond the radius
        EXPECT_EQ(c.hint(0, 0), 7);
    }
}

TEST(BrushStrokes, EdgeStrokeMarksItsWholeCapsuleAndNeverTheMask) {
    Canvas c(30, 20);
    for (size_t i = 0; i < c.mask.size(); ++i) c.mask[i] = uint8_t(i * 37);
    const Bytes before = c.mask;
    // Soft edge (hardness 0): the hint still covers every pixel out to the radius.
    c.paint({stroke(BrushMode::Edge, 3, 0, {{5.5f, 10.5f}, {24.5f, 10.5f}})});
    EXPECT_EQ(c.mask, before);
    for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x) {
            const float px = std::clamp(x + 0.5f, 5.5f, 24.5f);
            ASSERT_EQ(c.hint(x, y), distance(x, y, px, 10.5f) <= 3 ? 128 : 7) << x << "," << y;
        }
}

TEST(BrushStrokes, SegmentsFormCapsulesThatAccumulate) {
    Canvas c(100, 40);
    c.paint({stroke(BrushMode::Keep, 5, 1, {{10, 20}, {90, 20}})});
    EXPECT_EQ(c.m(50, 15), 255);  // centre (50.5, 15.5): 4.5 from the line
    EXPECT_EQ(c.m(50, 25), 0);    // 5.5 from it
    EXPECT_EQ(c.m(94, 20), 255);  // inside the round cap
    EXPECT_EQ(c.m(95, 20), 0);
    // Two soft dots on the same spot add up: 1 - (1 - c)^2 of coverage c each.
    Canvas once(20, 20), twice(20, 20);
    once.paint({stroke(BrushMode::Keep, 6, 0, {{10, 10}})});
    twice.paint({stroke(BrushMode::Keep, 6, 0, {{10, 10}, {10, 10}, {10, 10}})});
    const float c1 = once.m(13, 10) / 255.0f;
    EXPECT_GT(twice.m(13, 10), once.m(13, 10));
    EXPECT_NEAR(twice.m(13, 10) / 255.0f, 1 - (1 - c1) * (1 - c1), 2.0f / 255);
}

TEST(BrushStrokes, RegionScaleAndOriginMapImagePixelsToTheMask) {
    // The mask shows the 200 x 100 image pixels from (1000, 500) at half size: radius 20 becomes 10.
    Bytes mask(100 * 50, 0);
    apply_brush_strokes(std::vector{stroke(BrushMode::Keep, 20, 1, {{1100, 550}})}, 200, 100, 100, 50, 1000, 500, mask,
                        {});
    EXPECT_EQ(mask[25 * 100 + 50], 255);
    EXPECT_EQ(mask[25 * 100 + 59], 255);  // centre 59.5: 9.5 from 50
    EXPECT_EQ(mask[25 * 100 + 61], 0);    // 11.5
    EXPECT_EQ(mask[0], 0);
}

TEST(BrushStrokes, NonFiniteOrShortInputPaintsNothing) {
    struct Case {
        const char* name;
        BrushStroke stroke;
        float origin_x = 0;
        size_t mask_bytes = 400, hint_bytes = 400;
    } cases[] = {
        {"infinite radius", stroke(BrushMode::Keep, kInf, 0, {{10, 10}})},
        {"infinite hard radius", stroke(BrushMode::Keep, kInf, 1, {{10, 10}})},
        {"infinite erasing radius", stroke(BrushMode::Erase, kInf, 0, {{10, 10}})},
        {"infinite edge radius", stroke(BrushMode::Edge, kInf, 0, {{10, 10}})},
        {"NaN radius", stroke(BrushMode::Edge, kNaN, 0, {{10, 10}})},
        {"radius overflowing once scaled", stroke(BrushMode::Edge, 3e38f, 0, {{10, 10}})},
        {"infinite point", stroke(BrushMode::Edge, 5, 0, {{kInf, 10}})},
        {"NaN point", stroke(BrushMode::Edge, 5, 0, {{10, kNaN}})},
        {"segment to an infinite point", stroke(BrushMode::Edge, 5, 0, {{10, 10}, {-kInf, 10}})},
        {"point overflowing once mapped", stroke(BrushMode::Edge, 5, 0, {{3e38f, 10}})},
        {"infinite origin", stroke(BrushMode::Edge, 5, 0, {{10, 10}}), kInf},
        {"mask one byte short", stroke(BrushMode::Keep, 5, 1, {{10, 10}}), 0, 399, 400},
        {"hint map one byte short", stroke(BrushMode::Keep, 5, 1, {{10, 10}}), 0, 400, 399},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Half set, so neither keeping nor erasing can go unseen.
        Bytes mask(c.mask_bytes, 0), hints(c.hint_bytes, 7);
        std::fill(mask.begin(), mask.begin() + std::ptrdiff_t(mask.size() / 2), uint8_t{255});
        const Bytes before = mask;
        // The mask shows a region half its size, so the stroke's values are doubled on the way in.
        apply_brush_strokes(std::vector{c.stroke}, 10, 10, 20, 20, c.origin_x, 0, mask, hints);
        EXPECT_EQ(mask, before);
        EXPECT_EQ(hints, Bytes(c.hint_bytes, 7));
    }
    // A finite segment of a stroke still paints when a later point is unusable.
    Bytes mask(400, 0);
    apply_brush_strokes(std::vector{stroke(BrushMode::Keep, 2, 1, {{2, 2}, {3, 3}, {kNaN, 3}})}, 10, 10, 20, 20, 0, 0,
                        mask, {});
    EXPECT_EQ(mask[5 * 20 + 5], 255);
}

TEST(BrushStrokes, HugeFiniteRadiusCoversTheMaskOnly) {
    // The capsule's box starts beyond the range of a 64-bit integer; squared distances stay finite.
    Canvas c(16, 8);
    c.paint({stroke(BrushMode::Keep, 1.5e19f, 1, {{-1e19f, 4}})});
    EXPECT_EQ(c.mask, Bytes(c.mask.size(), 255));
}

}  // namespace
}  // namespace morvane::cutout
