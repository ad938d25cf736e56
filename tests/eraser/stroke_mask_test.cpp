// Brush strokes into the hole mask (discs, capsules, unmarking, values that are not finite, far-off
// points) and the planned regions: one for a small image, a window per far-apart scribble on a
// large one, merging, the collapse past eight, and the window rule.
#include "eraser/stroke_mask.hpp"

#include "eraser_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace morvane::eraser {
namespace {

using imaging::PixelRect;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

size_t painted(const std::vector<uint8_t>& mask) {
    size_t n = 0;
    for (uint8_t v : mask) n += v == 255;
    return n;
}

std::vector<uint8_t> paint(std::vector<EraserStroke> strokes, uint32_t w = 40, uint32_t h = 30) {
    return paint_eraser_strokes(strokes, w, h);
}

TEST(PaintEraserStrokes, PaintsPixelsWhoseCentresLieWithinTheRadius) {
    struct Case {
        std::string name;
        std::vector<EraserStroke> strokes;
        size_t expected;
    };
    const std::vector<Case> cases = {
        // Radius 0.4 is raised to 1: the four centres around (10, 10) are 0.71 away, the next 1.58.
        {"click below the minimum radius", {dot(10, 10, 0.4f)}, 4},
        {"click", {dot(10.5f, 10.5f, 2)}, 13},
        // A horizontal capsule of radius 1 from (5.5, 5.5) to (15.5, 5.5): 3 rows of 11, ends rounded.
        {"segment", {{EraserStrokeMode::Erase, 1, {{5.5f, 5.5f}, {15.5f, 5.5f}}}}, 11 * 3 + 2},
        {"repeated point is a disc", {{EraserStrokeMode::Erase, 2, {{10.5f, 10.5f}, {10.5f, 10.5f}}}}, 13},
        {"no points", {{EraserStrokeMode::Erase, 5, {}}}, 0},
        {"erase then unmark over it", {dot(10, 10, 4), {EraserStrokeMode::Unmark, 6, {{10, 10}}}}, 0},
        {"unmark then erase", {{EraserStrokeMode::Unmark, 6, {{10, 10}}}, dot(10, 10, 0.4f)}, 4},
        {"far outside the image", {dot(-1e30f, 5, 10), dot(5, 1e30f, 10), dot(500, 500, 20)}, 0},
        {"disc cut by the border", {dot(0, 0, 2)}, 3},
        // Values that are not finite paint nothing (1e39 reads as infinity).
        {"infinite radius", {dot(10, 10, kInf)}, 0},
        {"radius not a number", {dot(10, 10, kNaN)}, 0},
        {"infinite point", {dot(kInf, 10, 3)}, 0},
        {"point not a number", {dot(10, kNaN, 3)}, 0},
        {"infinite end skips only its segment",
         {{EraserStrokeMode::Erase, 1, {{5.5f, 5.5f}, {15.5f, 5.5f}, {-kInf, 5.5f}}}},
         11 * 3 + 2},
    };
    for (const Case& c : cases) EXPECT_EQ(painted(paint(c.strokes)), c.expected) << c.name;
}

TEST(PaintEraserStrokes, AHugeFiniteRadiusCoversTheImageWithoutOverflow) {
    // The box ends at column 0; the squared radius overflows, so every pixel in the box is within it.
    EXPECT_EQ(painted(paint({dot(-3e38f, 5, 3e38f)})), 30u);
    EXPECT_EQ(painted(paint({dot(20, 15, 1e20f)})), 40u * 30u);
}

TEST(PaintEraserStrokes, TheExactPixelsOfAClick) {
    const std::vector<uint8_t> mask = paint({dot(10, 10, 0.4f)});
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            EXPECT_EQ(mask[y * 40 + x] == 255, (x == 9 || x == 10) && (y == 9 || y == 10)) << x << "," << y;
}

TEST(LamaContextWindow, FollowsTheWindowRule) {
    struct Case {
        PixelRect rect;
        uint32_t w, h;
        PixelRect expected;
    };
    const std::vector<Case> cases = {
        // p = 65, side 100 + 256 = 356, raised to 512, centred on the rectangle.
        {{2000, 2000, 100, 10}, 5000, 5000, {2050 - 256, 2005 - 256, 512, 512}},
        // p = 650, side 2300.
        {{2000, 2000, 1000, 1000}, 5000, 5000, {2500 - 1150, 2500 - 1150, 2300, 2300}},
        // Pushed inside at the borders.
        {{0, 0, 10, 10}, 5000, 5000, {0, 0, 512, 512}},
        {{4990, 4990, 10, 10}, 5000, 5000, {4488, 4488, 512, 512}},
        // A low image: the window is as high as the image.
        {{1500, 100, 20, 20}, 3000, 400, {1510 - 256, 0, 512, 400}},
    };
    for (const Case& c : cases) EXPECT_EQ(lama_context_window(c.rect, c.w, c.h), c.expected);
}

TEST(PlanEraseRegions, NothingPaintedPlansNothing) {
    EXPECT_TRUE(plan_erase_regions(std::vector<uint8_t>(400 * 300, 0), 400, 300).empty());
    EXPECT_TRUE(plan_erase_regions(paint({dot(10, 10, 4), {EraserStrokeMode::Unmark, 6, {{10, 10}}}}), 40, 30).empty());
}

TEST(PlanEraseRegions, ASmallImageIsOneRegionOverTheWholeImage) {
    const std::vector<EraseRegion> regions =
        plan_erase_regions(paint_eraser_strokes(std::vector{dot(10, 10, 0.4f), dot(390, 290, 0.4f)}, 400, 300), 400, 300);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].window, (PixelRect{0, 0, 400, 300}));
    EXPECT_EQ(regions[0].rect, (PixelRect{9, 9, 382, 282}));
}

TEST(PlanEraseRegions, FarApartScribblesOnALargeImageGetAWindowEach) {
    // Cells of 4000 / 256 = 15 pixels.
    const std::vector<uint8_t> mask = paint_eraser_strokes(std::vector{dot(1000, 1000, 5), dot(3500, 2000, 5)}, 4000, 3000);
    const std::vector<EraseRegion> regions = plan_erase_regions(mask, 4000, 3000);
    ASSERT_EQ(regions.size(), 2u);
    // Pixels 995..1004 lie in cell 66: pixels 990..1004.
    EXPECT_EQ(regions[0].rect, (PixelRect{990, 990, 15, 15}));
    EXPECT_EQ(regions[0].window, (PixelRect{990 + 7 - 256, 990 + 7 - 256, 512, 512}));
    EXPECT_EQ(regions[1].rect.width, 15u);
    EXPECT_EQ(regions[1].window.width, 512u);
    EXPECT_EQ(regions[1].window.height, 512u);
    // At the border the window moves inward.
    const std::vector<EraseRegion> corner =
        plan_erase_regions(paint_eraser_strokes(std::vector{dot(3999, 2999, 2)}, 4000, 3000), 4000, 3000);
    ASSERT_EQ(corner.size(), 1u);
    EXPECT_EQ(corner[0].window, (PixelRect{4000 - 512, 3000 - 512, 512, 512}));
}

TEST(PlanEraseRegions, RegionsWhoseWindowsOverlapMergeButTouchingOnesStay) {
    const uint32_t w = 4000, h = 3000;
    std::vector<EraseRegion> touching = {{{100, 100, 10, 10}, {0, 0, 512, 512}}, {{700, 100, 10, 10}, {512, 0, 512, 512}}};
    merge_overlapping_regions(touching, w, h);
    EXPECT_EQ(touching.size(), 2u);

    std::vector<EraseRegion> overlapping = {{{100, 100, 10, 10}, {0, 0, 512, 512}},
                                            {{700, 100, 10, 10}, {511, 0, 512, 512}},
                                            {{3000, 2000, 10, 10}, {2749, 1749, 512, 512}}};
    merge_overlapping_regions(overlapping, w, h);
    ASSERT_EQ(overlapping.size(), 2u);
    // The window comes from the union of the two rectangles, not from their windows.
    EXPECT_EQ(overlapping[0].rect, (PixelRect{100, 100, 610, 10}));
    EXPECT_EQ(overlapping[0].window, lama_context_window(PixelRect{100, 100, 610, 10}, w, h));
    EXPECT_EQ(overlapping[1].rect, (PixelRect{3000, 2000, 10, 10}));

    // Two scribbles closer than a window apart come out of planning as one region.
    const std::vector<EraseRegion> near =
        plan_erase_regions(paint_eraser_strokes(std::vector{dot(1000, 1000, 5), dot(1300, 1000, 5)}, w, h), w, h);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].window, lama_context_window(near[0].rect, w, h));
}

TEST(PlanEraseRegions, MoreThanEightRegionsCollapseIntoOneOverAllPaint) {
    std::vector<EraserStroke> strokes;
    for (float y : {300.0f, 1500.0f, 2700.0f})
        for (float x : {300.0f, 2000.0f, 3700.0f}) strokes.push_back(dot(x, y, 3));
    const std::vector<EraseRegion> regions = plan_erase_regions(paint_eraser_strokes(strokes, 4000, 3000), 4000, 3000);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].rect, (PixelRect{297, 297, 3406, 2406}));
    EXPECT_EQ(regions[0].window, lama_context_window(regions[0].rect, 4000, 3000));
    // Eight stay eight.
    strokes.pop_back();
    EXPECT_EQ(plan_erase_regions(paint_eraser_strokes(strokes, 4000, 3000), 4000, 3000).size(), 8u);
}

TEST(PlanEraseRegions, WindowsOfALowWideImageAreAtMostItsHeight) {
    const std::vector<EraseRegion> regions =
        plan_erase_regions(paint_eraser_strokes(std::vector{dot(200, 200, 5), dot(2800, 200, 5)}, 3000, 400), 3000, 400);
    ASSERT_EQ(regions.size(), 2u);
    for (const EraseRegion& r : regions) {
        EXPECT_EQ(r.window.height, 400u);
        EXPECT_EQ(r.window.y, 0u);
    }
}

}  // namespace
}  // namespace morvane::eraser
