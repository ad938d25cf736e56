// The trimap against its definition (brute-force distances, the edge map and box_blur's density) on
// small busy pictures, the band widths across a straight boundary in flat and busy pictures, the
// one-sided masks, and the box mean's clipping.
#include "cutout/trimap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace morvane::cutout {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes flat_image(uint32_t w, uint32_t h) {
    Bytes rgba(size_t(w) * h * 4, 90);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

/// Every pixel differs strongly from both its horizontal and its vertical neighbours' pair.
Bytes busy_image(uint32_t w, uint32_t h) {
    Bytes rgba(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = rgba.data() + (size_t(y) * w + x) * 4;
            p[0] = uint8_t(((x + y) % 3) * 120);
            p[1] = uint8_t(((x * 7 + y * 3) % 5) * 50);
            p[2] = 40;
            p[3] = uint8_t(x * 3);  // alpha plays no part
        }
    return rgba;
}

/// Noise on the left half, flat on the right: the band's width changes across the picture.
Bytes half_busy_image(uint32_t w, uint32_t h) {
    Bytes rgba = busy_image(w, h);
    uint32_t s = 99;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = rgba.data() + (size_t(y) * w + x) * 4;
            s = s * 1103515245u + 12345u;
            for (int c = 0; c < 3; ++c) p[c] = x < w / 2 ? uint8_t(s >> (8 + 4 * c)) : 200;
        }
    return rgba;
}

/// The definition, step by step, with distances by brute force.
Bytes reference_trimap(const Bytes& mask, uint32_t w, uint32_t h, const Bytes& rgba, float e) {
    const size_t n = size_t(w) * h;
    std::vector<float> d(n, 1e18f);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if ((mask[i] >= 128) != (mask[j] >= 128)) {
                const float dx = float(i % w) - float(j % w), dy = float(i / w) - float(j / w);
                d[i] = std::min(d[i], dx * dx + dy * dy);
            }
    std::vector<float> edges(n);
    const auto px = [&](size_t x, size_t y, int c) { return float(rgba[(y * w + x) * 4 + size_t(c)]); };
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const size_t l = x > 0 ? x - 1 : x, r = x + 1 < w ? x + 1 : x, u = y > 0 ? y - 1 : y, b = y + 1 < h ? y + 1 : y;
            float across = 0, along = 0;
            for (int c = 0; c < 3; ++c) {
                across = std::max(across, std::abs(px(r, y, c) - px(l, y, c)));
                along = std::max(along, std::abs(px(x, b, c) - px(x, u, c)));
            }
            edges[y * w + x] = (across + along) * 0.5f / 255.0f > 0.055f ? 1.0f : 0.0f;
        }
    const auto density = box_blur(edges, w, h, uint32_t(std::clamp(std::round(e), 4.0f, 7.0f)));
    const float far = std::max(1.15f * e, 4.0f) * 1.12f;
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        const bool fg = mask[i] >= 128;
        const float busy = std::clamp((density[i] - 0.16f) / 0.2f, 0.0f, 1.0f);
        const float g = std::max(std::clamp(e, 2.5f, 4.0f), (busy * 0.53f + 0.62f) * e);
        const float limit = (fg ? 0.85f : 1.1f) * g;
        out[i] = d[i] <= far * far && d[i] <= limit * limit ? 128 : fg ? 255 : 0;
    }
    return out;
}

Bytes shapes_mask(uint32_t w, uint32_t h) {
    Bytes mask(size_t(w) * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float u = (x - 25.0f) / 14.0f, v = (y - 28.0f) / 18.0f;
            const bool blob = u * u + v * v <= 1 && !(std::abs(x - 25.0f) < 3 && std::abs(y - 28.0f) < 4);  // a hole
            const bool corner = x >= w - 9 && y < 12;  // touches the border
            const bool sliver = x == 58 && y > 20 && y < 50;
            mask[size_t(y) * w + x] = blob || corner ? 255 : sliver ? 200 : uint8_t(x % 128);  // soft values stay out
        }
    return mask;
}

TEST(BuildTrimap, MatchesItsDefinitionOnBusyPictures) {
    constexpr uint32_t w = 76, h = 58;
    const Bytes mask = shapes_mask(w, h);
    for (float e : {0.0f, 3.7f, 6.0f, 22.0f, 1e30f})
        for (const Bytes& rgba : {half_busy_image(w, h), busy_image(w, h), flat_image(w, h)}) {
            SCOPED_TRACE(e);
            const Bytes trimap = build_trimap(mask, w, h, rgba, e);
            const Bytes expected = reference_trimap(mask, w, h, rgba, e);
            ASSERT_EQ(trimap.size(), expected.size());
            size_t wrong = 0;
            for (size_t i = 0; i < trimap.size(); ++i) wrong += trimap[i] != expected[i];
            EXPECT_EQ(wrong, 0u);
        }
}

TEST(BuildTrimap, BandAcrossAStraightBoundary) {
    // Foreground left of column 50; the unknown pixels of a middle row on each side of it.
    struct Case {
        const char* name;
        bool busy;
        float edge_width;
        int inside, outside;
    } cases[] = {
        {"flat, 10 px", false, 10, 5, 6},   // band 0.62 e = 6.2: 0.85 and 1.1 of it
        {"busy, 10 px", true, 10, 9, 12},   // band 1.15 e = 11.5
        {"flat, 2 px", false, 2, 2, 2},     // the band's floor: e clamped to 2.5..4
        {"busy, 2 px", true, 2, 2, 2},      // 1.15 e = 2.3 stays below the floor
        {"flat, 4 px", false, 4, 3, 4},     // the floor, 4
        {"busy, 4 px", true, 4, 3, 5},      // 1.15 e = 4.6
    };
    constexpr uint32_t w = 120, h = 40;
    Bytes mask(size_t(w) * h, 0);
    for (uint32_t y = 0; y < h; ++y) std::fill_n(mask.begin() + std::ptrdiff_t(y * w), 50, uint8_t{255});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes trimap = build_trimap(mask, w, h, c.busy ? busy_image(w, h) : flat_image(w, h), c.edge_width);
        const uint8_t* row = trimap.data() + 20 * w;
        for (int x = 0; x < int(w); ++x) {
            const bool unknown = x >= 50 - c.inside && x < 50 + c.outside;
            ASSERT_EQ(row[x], unknown ? 128 : x < 50 ? 255 : 0) << x;
        }
    }
}

TEST(BuildTrimap, OneSidedMasksAndThinSlivers) {
    constexpr uint32_t w = 40, h = 30;
    const Bytes busy = busy_image(w, h);
    EXPECT_EQ(build_trimap(Bytes(w * h, 0), w, h, busy, 10), Bytes(w * h, 0));
    EXPECT_EQ(build_trimap(Bytes(w * h, 127), w, h, busy, 10), Bytes(w * h, 0));  // soft, below the half
    EXPECT_EQ(build_trimap(Bytes(w * h, 255), w, h, busy, 10), Bytes(w * h, 255));
    // A sliver three pixels wide is narrower than the band: all of it unknown.
    Bytes sliver(w * h, 0);
    for (uint32_t y = 5; y < 25; ++y) std::fill_n(sliver.begin() + std::ptrdiff_t(y * w + 18), 3, uint8_t{255});
    const Bytes trimap = build_trimap(sliver, w, h, flat_image(w, h), 10);
    EXPECT_EQ(std::count(trimap.begin(), trimap.end(), 255), 0);
    for (uint32_t y = 5; y < 25; ++y)
        for (uint32_t x = 18; x < 21; ++x) EXPECT_EQ(trimap[y * w + x], 128) << x << "," << y;
}

TEST(BuildTrimap, RefusesShortBuffersAndEmptySizes) {
    const Bytes rgba = flat_image(10, 10);
    EXPECT_TRUE(build_trimap(Bytes(99, 255), 10, 10, rgba, 5).empty());
    EXPECT_TRUE(build_trimap(Bytes(100, 255), 10, 10, std::span(rgba).first(399), 5).empty());
    EXPECT_TRUE(build_trimap({}, 0, 10, rgba, 5).empty());
}

TEST(BoxBlur, MeansOverWindowsClippedToTheGrid) {
    const std::vector<float> row = {0, 3, 6, 9};
    EXPECT_EQ(box_blur(row, 4, 1, 1), (std::vector<float>{1.5f, 3, 6, 7.5f}));
    EXPECT_EQ(box_blur(row, 1, 4, 1), (std::vector<float>{1.5f, 3, 6, 7.5f}));  // the same down a column
    EXPECT_EQ(box_blur(row, 2, 2, 0), row);
    // A window wider than the grid takes whole rows, then whole columns.
    EXPECT_EQ(box_blur(std::vector<float>{1, 2, 3, 4, 5, 6}, 3, 2, 1000), std::vector<float>(6, 3.5f));
    EXPECT_EQ(box_blur(std::vector<float>{1, 2, 3, 4, 5, 6}, 3, 2, 0xffffffffu), std::vector<float>(6, 3.5f));
    EXPECT_TRUE(box_blur(row, 0, 4, 1).empty());
    EXPECT_TRUE(box_blur(row, 5, 1, 1).empty());  // shorter than its size
}

}  // namespace
}  // namespace morvane::cutout
