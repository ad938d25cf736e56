// Snap targets of the crop frame: the content box and the boxes of the 8-connected visible
// regions, largest first, with the tie order and the 48-box limit.
#include <gtest/gtest.h>

#include <vector>

#include "resize/snap_targets.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::resize {
namespace {

using imaging::RgbaImage;

RgbaImage clear(uint32_t w, uint32_t h) { return RgbaImage{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h), 0)}; }

void paint(RgbaImage& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t alpha = 255) {
    for (uint32_t yy = y; yy < y + h; ++yy)
        for (uint32_t xx = x; xx < x + w; ++xx) image.pixels[(size_t{yy} * image.width + xx) * 4 + 3] = alpha;
}

TEST(SnapTargets, OpaqueJpegHasNoTransparencyNoBoundsNoRegions) {
    morvane::testing::TempDir dir;
    morvane::testing::write_file(dir / "a.jpg", morvane::testing::make_jpeg(morvane::testing::test_pattern(30, 20)));
    auto targets = crop_alpha_snap_targets_file(dir / "a.jpg");
    ASSERT_TRUE(targets) << targets.error();
    EXPECT_EQ(*targets, (CropSnapTargets{30, 20, false, std::nullopt, {}}));
    EXPECT_EQ(crop_alpha_snap_targets_file(dir / "missing.png").error().rfind("cannot read " + (dir / "missing.png").string() + ": ", 0), 0u);
}

TEST(SnapTargets, ShapesOnATransparentBackground) {
    RgbaImage two = clear(100, 60);
    paint(two, 5, 5, 10, 10);        // 100 px
    paint(two, 50, 20, 30, 30, 1);   // 900 px: faint still counts as content
    EXPECT_EQ(crop_alpha_snap_targets(two, true),
              (CropSnapTargets{100, 60, true, PixelRect{5, 5, 75, 45}, {PixelRect{50, 20, 30, 30}, PixelRect{5, 5, 10, 10}}}));

    RgbaImage one = clear(40, 40);
    paint(one, 10, 12, 5, 6);
    EXPECT_EQ(crop_alpha_snap_targets(one, true), (CropSnapTargets{40, 40, true, PixelRect{10, 12, 5, 6}, {}}));

    // A corner touch joins: two blocks meeting diagonally are one region, so only the bounds remain.
    RgbaImage diagonal = clear(20, 20);
    paint(diagonal, 2, 2, 3, 3);
    paint(diagonal, 5, 5, 3, 3);
    EXPECT_EQ(crop_alpha_snap_targets(diagonal, true), (CropSnapTargets{20, 20, true, PixelRect{2, 2, 6, 6}, {}}));
    // One column apart they stay two.
    RgbaImage apart = clear(20, 20);
    paint(apart, 2, 2, 3, 3);
    paint(apart, 6, 5, 3, 3);
    EXPECT_EQ(crop_alpha_snap_targets(apart, true).regions.size(), 2u);

    // A U shape whose arms meet only on a later row: one component, found by joining later.
    RgbaImage u = clear(20, 20);
    paint(u, 2, 2, 2, 10);
    paint(u, 12, 2, 2, 10);
    paint(u, 2, 12, 12, 2);
    paint(u, 16, 16, 2, 2);
    EXPECT_EQ(crop_alpha_snap_targets(u, true).regions, (std::vector<PixelRect>{{2, 2, 12, 12}, {16, 16, 2, 2}}));
}

TEST(SnapTargets, NoContentEveryPixelContentAndNoAlphaChannel) {
    EXPECT_EQ(crop_alpha_snap_targets(clear(8, 8), true), (CropSnapTargets{8, 8, false, std::nullopt, {}}));
    RgbaImage full = clear(8, 8);
    paint(full, 0, 0, 8, 8);
    EXPECT_EQ(crop_alpha_snap_targets(full, true), (CropSnapTargets{8, 8, false, PixelRect{0, 0, 8, 8}, {}}));
    EXPECT_EQ(crop_alpha_snap_targets(clear(8, 8), false), (CropSnapTargets{8, 8, false, std::nullopt, {}}));
}

// 60 single specks and one 2x1 pair on a grid: the pair first, then specks by top then left; the
// list stops at 48 and equal boxes are listed once.
TEST(SnapTargets, TheLimitAndTheTieOrder) {
    RgbaImage specks = clear(200, 40);
    std::vector<PixelRect> expected = {{100, 30, 2, 1}};
    paint(specks, 100, 30, 2, 1);
    for (uint32_t y = 0; y < 20; y += 4)
        for (uint32_t x = 0; x < 48; x += 4) {
            paint(specks, x, y, 1, 1);
            if (expected.size() < 48) expected.push_back({x, y, 1, 1});
        }
    const CropSnapTargets targets = crop_alpha_snap_targets(specks, true);
    EXPECT_EQ(targets.content_bounds, (PixelRect{0, 0, 102, 31}));
    EXPECT_EQ(targets.regions, expected);

    // Equal counts: the smaller width first, then the smaller height.
    RgbaImage ties = clear(30, 30);
    paint(ties, 0, 0, 4, 1);   // 4 px, 4 x 1
    paint(ties, 0, 5, 2, 2);   // 4 px, 2 x 2, lower
    paint(ties, 10, 0, 1, 4);  // 4 px, 1 x 4, same top as the first
    paint(ties, 20, 20, 5, 1);
    EXPECT_EQ(crop_alpha_snap_targets(ties, true).regions,
              (std::vector<PixelRect>{{20, 20, 5, 1}, {0, 0, 4, 1}, {10, 0, 1, 4}, {0, 5, 2, 2}}));
}

TEST(SnapTargets, ManyComponentsAgreeWithAFloodFill) {
    // A dense random pattern: thousands of components merging and closing row by row.
    RgbaImage noise = clear(97, 83);
    uint32_t seed = 12345;
    for (size_t i = 3; i < noise.pixels.size(); i += 4) {
        seed = seed * 1103515245u + 12345u;
        noise.pixels[i] = ((seed >> 16) % 100) < 45 ? 255 : 0;
    }
    // Reference: 8-connected flood fill.
    struct Comp {
        uint64_t count;
        PixelRect box;
    };
    std::vector<int> label(97 * 83, -1);
    std::vector<Comp> comps;
    for (uint32_t y = 0; y < 83; ++y)
        for (uint32_t x = 0; x < 97; ++x) {
            if (noise.pixels[(y * 97 + x) * 4 + 3] == 0 || label[y * 97 + x] >= 0) continue;
            uint32_t x0 = x, x1 = x, y0 = y, y1 = y;
            uint64_t count = 0;
            std::vector<std::pair<uint32_t, uint32_t>> stack = {{x, y}};
            label[y * 97 + x] = int(comps.size());
            while (!stack.empty()) {
                auto [cx, cy] = stack.back();
                stack.pop_back();
                ++count;
                x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = int(cx) + dx, ny = int(cy) + dy;
                        if (nx < 0 || ny < 0 || nx >= 97 || ny >= 83) continue;
                        if (noise.pixels[(ny * 97 + nx) * 4 + 3] == 0 || label[ny * 97 + nx] >= 0) continue;
                        label[ny * 97 + nx] = int(comps.size());
                        stack.push_back({uint32_t(nx), uint32_t(ny)});
                    }
            }
            comps.push_back({count, {x0, y0, x1 - x0 + 1, y1 - y0 + 1}});
        }
    std::stable_sort(comps.begin(), comps.end(), [](const Comp& a, const Comp& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.box.y != b.box.y) return a.box.y < b.box.y;
        if (a.box.x != b.box.x) return a.box.x < b.box.x;
        if (a.box.width != b.box.width) return a.box.width < b.box.width;
        return a.box.height < b.box.height;
    });
    const CropSnapTargets targets = crop_alpha_snap_targets(noise, true);
    ASSERT_TRUE(targets.content_bounds);
    std::vector<PixelRect> expected;
    for (const Comp& c : comps) {
        if (expected.size() == 48) break;
        if (c.box == *targets.content_bounds || std::find(expected.begin(), expected.end(), c.box) != expected.end()) continue;
        expected.push_back(c.box);
    }
    EXPECT_GT(comps.size(), 60u);
    EXPECT_EQ(targets.regions, expected);
}

}  // namespace
}  // namespace morvane::resize
