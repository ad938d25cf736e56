// Stroke-bound unions, eraser inpainting windows and matting tile starts, including the rounding
// and saturation corners where a wrong integer type would show.
#include "imaging/helpers/geometry_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace morvane::imaging {

// Readable failures for the rectangle records.
void PrintTo(const PixelRect& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stay in the
// namespace of the records; inside the unnamed namespace below they would not be picked up.
void PrintTo(const LamaWindow& w, std::ostream* os) {
    PrintTo(w.rect, os);
    *os << " in ";
    PrintTo(w.window, os);
}

namespace {

// The largest uint32_t: adding anything to it in 32 bits wraps round to a small number.
constexpr uint32_t kMax = 4294967295u;

TEST(GeometryHelpers, UnionRectsTable) {
    struct Case {
        const char* name;
        PixelRect start;
        std::vector<PixelRect> rects;
        PixelRect expected;
    };
    // A union runs from the smallest left and top to the largest right and bottom edge, with the
    // start counted even when it is empty: (100, 100, 0, 0) with (0, 0, 10, 10) gives (0, 0, 100,
    // 100). Edges are capped at kMax. In 32 bits kMax - 5 + 100 would wrap to 94; capped, the
    // width is kMax. A start at kMax - 1 with width 10 likewise ends at kMax, which leaves a width
    // of 1.
    const Case cases[] = {
        {"grows to the left and up", {10, 10, 5, 5}, {{0, 0, 2, 2}}, {0, 0, 15, 15}},
        {"empty list", {3, 4, 0, 0}, {}, {3, 4, 0, 0}},
        {"contained rectangle changes nothing", {0, 0, 100, 100}, {{10, 10, 5, 5}}, {0, 0, 100, 100}},
        {"empty start still anchors the union", {100, 100, 0, 0}, {{0, 0, 10, 10}}, {0, 0, 100, 100}},
        {"several in order", {5, 5, 1, 1}, {{20, 0, 5, 3}, {0, 30, 1, 1}}, {0, 0, 25, 31}},
        {"right edge saturates", {0, 0, 10, 10}, {{kMax - 5, 0, 100, 1}}, {0, 0, kMax, 10}},
        {"bottom edge saturates", {0, 0, 10, 10}, {{0, kMax, kMax, kMax}}, {0, 0, kMax, kMax}},
        {"saturated start keeps its left edge", {kMax - 1, 7, 10, 1}, {{kMax, 7, 1, 1}}, {kMax - 1, 7, 1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(union_rects(c.start, c.rects), c.expected) << c.name;
}

TEST(GeometryHelpers, UnionRectsOverWindowsUsesTheWindowNotTheBox) {
    // The boxes at (500, 500) and (0, 0) would stretch the result if they were used. The windows
    // span 40 to 65 across and 50 to 75 down, hence (40, 50, 25, 25).
    const std::vector<LamaWindow> regions = {
        {{500, 500, 1, 1}, {40, 50, 10, 10}},
        {{0, 0, 1, 1}, {60, 70, 5, 5}},
    };
    EXPECT_EQ(union_rects(PixelRect{45, 55, 1, 1}, regions), (PixelRect{40, 50, 25, 25}));
    // The span's element type is spelled out so that the window overload is the one tested with an
    // empty list.
    EXPECT_EQ(union_rects(PixelRect{1, 2, 3, 4}, std::span<const LamaWindow>{}), (PixelRect{1, 2, 3, 4}));
}

TEST(GeometryHelpers, LamaCropWindowsTable) {
    struct Case {
        const char* name;
        PixelRect box;
        uint32_t w, h;
        PixelRect window;
    };
    // The values follow from s = the longer box side, p = s * 0.65 rounded, and L = s + 2p but at
    // least 512. The window is centred on the box, then L is cut to the image on each axis and the
    // window is shifted inside. For the right-edge case the centre is 3970, so the left edge would
    // be 3970 - 256 = 3714; it moves back to 4000 - 512 = 3488.
    const Case cases[] = {
        // s = 100, p = 65, L = 356 -> 512; centre (1050, 1020).
        {"small box gets 512", {1000, 1000, 100, 40}, 4000, 3000, {794, 764, 512, 512}},
        // s = 600, p = 390, L = 1380; cut to the image and pushed to the origin.
        {"large box in a small image", {200, 100, 600, 600}, 1000, 800, {0, 0, 1000, 800}},
        {"right edge", {3950, 1500, 40, 40}, 4000, 3000, {3488, 1264, 512, 512}},
        {"bottom-left corner", {0, 2990, 10, 10}, 4000, 3000, {0, 2488, 512, 512}},
        // 250 * 0.65 = 162.5 rounds away from zero to 163: L = 250 + 326.
        {"half rounds away from zero", {1000, 1000, 250, 10}, 4000, 3000, {837, 717, 576, 576}},
        // In single precision 330 * 0.65 is 214.49998..., so p = 214 (not 215): L = 330 + 428.
        {"single-precision product", {1000, 1000, 10, 330}, 4000, 3000, {626, 786, 758, 758}},
        {"single-precision product 350", {1000, 1000, 350, 350}, 4000, 3000, {773, 773, 804, 804}},
        // Odd sizes: floor(w / 2) and floor(window / 2) are integer halves. s = 401, p = 261, L = 923.
        {"integer halves, odd window", {1000, 1000, 401, 1}, 4000, 3000, {739, 539, 923, 923}},
        {"integer halves, odd box", {601, 601, 3, 3}, 2000, 2000, {346, 346, 512, 512}},
        {"image smaller than 512", {10, 10, 5, 5}, 300, 200, {0, 0, 300, 200}},
        {"empty image", {0, 0, 0, 0}, 0, 0, {0, 0, 0, 0}},
        {"huge box does not overflow", {kMax, kMax, kMax, kMax}, kMax, kMax, {0, 0, kMax, kMax}},
    };
    for (const Case& c : cases) {
        const std::vector<LamaWindow> out = lama_crop_windows(std::vector<PixelRect>{c.box}, c.w, c.h);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0], (LamaWindow{c.box, c.window})) << c.name;
    }
}

TEST(GeometryHelpers, LamaCropWindowsKeepOrderAndCount) {
    // The first and last boxes are equal on purpose: duplicates are neither merged nor dropped,
    // and equal boxes get equal windows.
    const std::vector<PixelRect> boxes = {{0, 0, 1, 1}, {100, 100, 50, 50}, {0, 0, 1, 1}};
    const std::vector<LamaWindow> out = lama_crop_windows(boxes, 800, 600);
    ASSERT_EQ(out.size(), 3u);
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(out[i].rect, boxes[i]);
    EXPECT_EQ(out[0], out[2]);
    EXPECT_TRUE(lama_crop_windows({}, 800, 600).empty());
}

// For a sweep of boxes inside images of several shapes: the window lies inside the image, is the
// square min(L, side) per axis, and contains the box.
TEST(GeometryHelpers, LamaCropWindowsStayInsideTheImageAndHoldTheBox) {
    // Both sides above 512, one below it, one just above it, both below it, and a single pixel.
    const std::pair<uint32_t, uint32_t> images[] = {{4000, 3000}, {640, 480}, {513, 2000}, {300, 300}, {1, 1}};
    for (const auto& [iw, ih] : images) {
        // The steps grow with the image to keep the sweep small. The leading 1 matters for the 1 x
        // 1 image, where iw / 7 is 0 and the loop would never advance.
        for (uint32_t bw = 1; bw <= iw; bw += 1 + iw / 7) {
            for (uint32_t bh = 1; bh <= ih; bh += 1 + ih / 5) {
                for (uint32_t bx = 0; bx + bw <= iw; bx += 1 + iw / 6) {
                    for (uint32_t by = 0; by + bh <= ih; by += 1 + ih / 4) {
                        const PixelRect box{bx, by, bw, bh};
                        const LamaWindow lw = lama_crop_windows(std::vector<PixelRect>{box}, iw, ih).at(0);
                        const PixelRect& w = lw.window;
                        SCOPED_TRACE(::testing::PrintToString(lw) + " image " + std::to_string(iw) + "x" +
                                     std::to_string(ih));
                        // The sums are made in 64 bits so that an overflowing window cannot wrap
                        // and pass the check.
                        ASSERT_LE(uint64_t{w.x} + w.width, iw);
                        ASSERT_LE(uint64_t{w.y} + w.height, ih);
                        // The longer window side takes the place of L, which the result does not
                        // carry. In a 640 x 480 image with L = 512 the window is 512 x 480: the
                        // width is min(640, 512) and the height min(480, 512).
                        ASSERT_EQ(w.width, std::min(iw, std::max(w.width, w.height)));
                        ASSERT_EQ(w.height, std::min(ih, std::max(w.width, w.height)));
                        ASSERT_GE(w.width, std::min(iw, 512u));
                        ASSERT_GE(w.height, std::min(ih, 512u));
                        ASSERT_LE(w.x, box.x);
                        ASSERT_LE(w.y, box.y);
                        ASSERT_GE(uint64_t{w.x} + w.width, uint64_t{box.x} + box.width);
                        ASSERT_GE(uint64_t{w.y} + w.height, uint64_t{box.y} + box.height);
                    }
                }
            }
        }
    }
}

TEST(GeometryHelpers, MatteTileStartsTable) {
    struct Case {
        uint32_t start, end;
        std::vector<uint32_t> expected;
    };
    // Tiles are 1024 long and start 896 apart; when the next regular tile would run past the end,
    // the last one is moved back to finish there. For 0 to 2000 the tile at 896 ends at 1920, so a
    // last one starts at 2000 - 1024 = 976. For 0 to 1920 the tile at 896 already ends flush and
    // nothing is added.
    const Case cases[] = {
        {0, 2000, {0, 896, 976}},
        {0, 1024, {0}},
        {0, 1920, {0, 896}},
        {0, 1025, {0, 1}},
        {0, 500, {0}},
        {100, 50, {100}},  // an end before the start still yields the start
        {0, 2816, {0, 896, 1792}},
        {0, 2817, {0, 896, 1792, 1793}},
        {300, 2300, {300, 1196, 1276}},
        {kMax - 10, kMax, {kMax - 10}},  // start + 1024 must not wrap
        {kMax - 2000, kMax, {kMax - 2000, kMax - 1104, kMax - 1024}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matte_tile_starts(c.start, c.end), c.expected) << c.start << " .. " << c.end;
}

TEST(GeometryHelpers, MatteTilesCoverTheRangeWithOverlap) {
    for (const uint32_t s : {0u, 7u, 1000u}) {
        // 1025 is the shortest range that needs two tiles; the step of 37 lets the last tile
        // overlap its neighbour by varying amounts.
        for (uint32_t len = 1025; len < 9000; len += 37) {
            const uint32_t n = s + len;
            const std::vector<uint32_t> t = matte_tile_starts(s, n);
            SCOPED_TRACE(std::to_string(s) + " .. " + std::to_string(n));
            ASSERT_GE(t.size(), 2u);
            ASSERT_EQ(t.front(), s);
            ASSERT_EQ(t.back() + 1024u, n);  // flush with the end
            for (size_t i = 1; i < t.size(); ++i) {
                // Strictly rising starts rule out a repeated last tile when the regular one
                // already ends flush.
                ASSERT_GT(t[i], t[i - 1]);
                ASSERT_LE(t[i] - t[i - 1], 896u);  // overlap of at least 128
                ASSERT_LE(t[i] + 1024u, n);
            }
        }
    }
}

}  // namespace
}  // namespace morvane::imaging
