// The logit grid sampled as a byte mask: the soft threshold on constant grids, which grid cells a
// rectangle reads, the direct path of a 256 x 256 image against the general one, and short grids.
#include "cutout/mask_raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace morvane::cutout {
namespace {

using Grid = std::vector<float>;

Grid constant(float v) { return Grid(kLogitGridCells, v); }

/// Distinct values around the threshold in every cell, so a shifted or transposed read shows.
Grid varied() {
    Grid g(kLogitGridCells);
    uint32_t s = 7;
    for (float& v : g) {
        s = s * 1664525u + 1013904223u;
        v = float(int(s >> 20) % 1000 - 500) / 700.0f;  // -0.71 .. 0.71
    }
    return g;
}

struct Geometry {
    uint32_t image_w, image_h;
    CutoutRect rect;
    uint32_t out_w, out_h;
};

const Geometry kGeometries[] = {
    {256, 256, {0, 0, 256, 256}, 256, 256},     // the direct path
    {4000, 3000, {0, 0, 4000, 3000}, 1536, 1152},
    {512, 300, {100, 50, 200, 100}, 33, 17},
    {0, 0, {0, 0, 1, 1}, 5, 3},                  // a zero side counts as 1
};

TEST(LogitsToMask, ConstantGridsGiveTheSoftThresholdEverywhere) {
    struct Case {
        float logit;
        uint8_t byte;
    } cases[] = {
        {0.0f, 128},  {1.0f, 255}, {-1.0f, 0},    {0.35f, 255}, {-0.35f, 0},
        {0.175f, 215},  // t = 0.75: 0.84375 x 255 + 0.5, truncated
        {-0.175f, 40},   // t = 0.25: 0.15625 x 255 + 0.5, truncated
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        for (const Geometry& g : kGeometries) {
            SCOPED_TRACE(testing::Message() << "logit " << c.logit << ", image " << g.image_w << "x" << g.image_h);
            const auto mask = logits_to_mask(constant(c.logit), g.image_w, g.image_h, g.rect, g.out_w, g.out_h);
            ASSERT_EQ(mask.size(), size_t(g.out_w) * g.out_h);
            EXPECT_EQ(std::count(mask.begin(), mask.end(), c.byte), std::ptrdiff_t(mask.size()));
        }
}

TEST(LogitsToMask, LeftHalfOfA512WideImageReadsOnlyColumnsUpTo128) {
    // NaN poisons any read of columns 129..255, even with a weight of 0.
    Grid g(kLogitGridCells, 5.0f);
    for (uint32_t y = 0; y < kLogitGridSide; ++y)
        for (uint32_t x = 129; x < kLogitGridSide; ++x) g[y * kLogitGridSide + x] = std::numeric_limits<float>::quiet_NaN();
    for (uint32_t out_w : {1u, 3u, 100u, 255u, 256u, 1000u, 4096u}) {
        SCOPED_TRACE(out_w);
        const auto mask = logits_to_mask(g, 512, 384, {0, 0, 256, 384}, out_w, 7);
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 255), std::ptrdiff_t(mask.size()));
    }
}

TEST(LogitsToMask, RowsAndColumnsFollowTheImage) {
    // Positive only in the grid's top-left quarter: the mask's top-left quarter is selected.
    Grid g(kLogitGridCells, -5.0f);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x) g[y * kLogitGridSide + x] = 5.0f;
    const auto mask = logits_to_mask(g, 4000, 3000, {0, 0, 4000, 3000}, 400, 300);
    for (uint32_t y : {0u, 140u, 160u, 299u})
        for (uint32_t x : {0u, 190u, 210u, 399u}) {
            const bool inside = x < 200 && y < 150;
            EXPECT_EQ(mask[size_t(y) * 400 + x], inside ? 255 : 0) << x << "," << y;
        }
}

TEST(LogitsToMask, ExactSizeOf256ImageMatchesTheGeneralPath) {
    // A 512 x 512 image with the doubled rectangle samples the same grid positions the long way.
    const Grid g = varied();
    const CutoutRect rects[] = {{0, 0, 256, 256}, {10, 20, 100, 50}, {200, 230, 100, 40}, {255, 255, 1, 1}};
    for (const CutoutRect& r : rects) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.width << "x" << r.height);
        const auto direct = logits_to_mask(g, 256, 256, r, r.width, r.height);
        const auto general = logits_to_mask(g, 512, 512, {2 * r.x, 2 * r.y, 2 * r.width, 2 * r.height}, r.width, r.height);
        EXPECT_EQ(direct, general);
    }
    // And the direct path reads row y, column x of the grid, not a neighbour.
    const auto full = logits_to_mask(g, 256, 256, {0, 0, 256, 256}, 256, 256);
    const auto one = logits_to_mask(Grid(kLogitGridCells, g[37 * 256 + 201]), 256, 256, {0, 0, 1, 1}, 1, 1);
    EXPECT_EQ(full[37 * 256 + 201], one[0]);
}

TEST(LogitsToMask, ShortGridsAndEmptyOutputs) {
    const Grid short_grid(kLogitGridCells - 1, 9.0f);
    EXPECT_EQ(logits_to_mask(short_grid, 256, 256, {0, 0, 256, 256}, 30, 20), std::vector<uint8_t>(600, 0));
    EXPECT_EQ(logits_to_mask({}, 256, 256, {0, 0, 256, 256}, 4, 1), std::vector<uint8_t>(4, 0));
    EXPECT_TRUE(logits_to_mask(constant(1), 256, 256, {0, 0, 256, 256}, 0, 20).empty());
    EXPECT_TRUE(logits_to_mask(constant(1), 256, 256, {0, 0, 256, 256}, 20, 0).empty());
}

}  // namespace
}  // namespace morvane::cutout
