// Marching squares on small grids and on prepared pictures: one loop round a disc, a second for a
// hole, a contour cut open at the grid border, a speck below the minimum perimeter, the level
// floor, and the contour job's cache look-up.
#include "outline/contours.hpp"

#include <gtest/gtest.h>

#include "outline_test_images.hpp"
#include "support/temp_dir.hpp"

namespace morvane::outline {
namespace {

using namespace morvane::outline::testing;

/// A grid of distances from (cx, cy) minus r, clamped at 0: a disc of radius r at distance 0.
std::vector<float> disc_field(uint32_t w, uint32_t h, float cx, float cy, float r) {
    std::vector<float> v(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) v[size_t(y) * w + x] = std::max(std::hypot(x - cx, y - cy) - r, 0.0f);
    return v;
}

float mean_radius(const OutlineLoop& loop, float cx, float cy) {
    double sum = 0;
    for (const auto& p : loop) sum += std::hypot(p[0] - cx, p[1] - cy);
    return float(sum / double(loop.size()));
}

TEST(OutlineContours, OneLoopRoundADiscAtTheLevel) {
    const auto field = disc_field(64, 64, 31.5f, 31.5f, 10);
    const auto loops = trace_contours(field, 64, 64, 5.0f, 0.01f);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_GE(loops[0].size(), 4u);
    // Fractions: (x + 0.5) / 64, so the centre is at 0.5 and the radius about 15 / 64.
    EXPECT_NEAR(mean_radius(loops[0], 0.5f, 0.5f), 15.0f / 64.0f, 0.01f);
    for (const auto& p : loops[0]) {
        EXPECT_GT(p[0], 0.0f);
        EXPECT_LT(p[0], 1.0f);
    }
    // The last point does not repeat the first.
    EXPECT_NE(loops[0].front(), loops[0].back());
}

TEST(OutlineContours, LevelHasAFloorAndTinyGridsGiveNothing) {
    const auto field = disc_field(40, 40, 19.5f, 19.5f, 8);
    const auto at_zero = trace_contours(field, 40, 40, 0.0f, 0.0f);
    const auto at_floor = trace_contours(field, 40, 40, 0.25f, 0.0f);
    EXPECT_EQ(at_zero, at_floor);
    ASSERT_EQ(at_zero.size(), 1u);
    EXPECT_TRUE(trace_contours(field, 1, 40, 5, 0).empty());
    EXPECT_TRUE(trace_contours(field, 40, 1, 5, 0).empty());
}

TEST(OutlineContours, AHoleWideEnoughGivesASecondLoop) {
    imaging::RgbaImage ring = clear_image(200, 200);
    fill_ring(ring, 100, 100, 40, 80, {0, 0, 0, 255});
    const PreparedOutline p = prepared_from(std::move(ring));
    const float level = 0.05f * float(p.ref_dim);  // 8 px: the hole is 80 px wide
    const auto loops = trace_contours(*p.contour_grid, p.grid_width, p.grid_height, level, min_loop_perimeter(p));
    ASSERT_EQ(loops.size(), 2u);
    const float cx = float(p.pad_px + 100) / float(p.work_width), cy = float(p.pad_px + 100) / float(p.work_height);
    std::vector<float> radii = {mean_radius(loops[0], cx, cy) * float(p.work_width),
                                mean_radius(loops[1], cx, cy) * float(p.work_width)};
    std::sort(radii.begin(), radii.end());
    EXPECT_NEAR(radii[0], 40 - 8.5f, 2.0f);
    EXPECT_NEAR(radii[1], 80 + 8.5f, 2.0f);
}

TEST(OutlineContours, ContourReachingTheBorderIsCutOpenAndKept) {
    // Inside everywhere but a band on the right: the iso-line runs from the top edge to the bottom.
    const uint32_t w = 20, h = 10;
    std::vector<float> v(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) v[y * w + x] = x < 12 ? 0.0f : 10.0f;
    const auto loops = trace_contours(v, w, h, 5.0f, 0.0f);
    ASSERT_EQ(loops.size(), 1u);
    for (const auto& p : loops[0]) EXPECT_NEAR(p[0], (11.5f + 0.5f) / 20.0f, 0.02f);
}

TEST(OutlineContours, SpeckBelowTheMinimumPerimeterIsDropped) {
    imaging::RgbaImage image = clear_image(300, 300);
    fill_ring(image, 150, 150, 0, 148, {0, 0, 0, 255});
    fill_rect(image, 1, 1, 2, 2, {0, 0, 0, 255});
    const PreparedOutline p = prepared_from(std::move(image));
    const auto all = trace_contours(*p.contour_grid, p.grid_width, p.grid_height, 0.5f, 0.0f);
    const auto kept = trace_contours(*p.contour_grid, p.grid_width, p.grid_height, 0.5f, min_loop_perimeter(p));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(kept.size(), 1u);
    const auto perimeter = [](const OutlineLoop& loop) {
        float sum = 0;
        for (size_t i = 0; i < loop.size(); ++i)
            sum += std::hypot(loop[(i + 1) % loop.size()][0] - loop[i][0], loop[(i + 1) % loop.size()][1] - loop[i][1]);
        return sum;
    };
    EXPECT_LT(std::min(perimeter(all[0]), perimeter(all[1])), min_loop_perimeter(p));
}

TEST(OutlineContours, JobNeedsTheSameMaskSettingsAsThePrepare) {
    OutlineManager manager;
    PreparedOutline p = prepared_from(disc(100, 100, 30));
    p.key = make_cache_key("/nowhere/disc.png", false, true, 0.35f);
    manager.store_prepared(p);
    OutlineContourRequest request{"/nowhere/disc.png", false, true, 0.35f, 0.03f};
    auto found = outline_contour_job(manager, request);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->loops.size(), 1u);
    // A negative offset traces at 0.5 px, hugging the subject.
    request.contour_offset_ratio = -1;
    auto hugging = outline_contour_job(manager, request);
    ASSERT_TRUE(hugging);
    EXPECT_EQ(hugging->loops,
              trace_contours(*p.contour_grid, p.grid_width, p.grid_height, 0.5f, min_loop_perimeter(p)));
    request.smoothness = 0.5f;
    EXPECT_EQ(outline_contour_job(manager, request).error(), "outline image not prepared yet");
}

}  // namespace
}  // namespace morvane::outline
