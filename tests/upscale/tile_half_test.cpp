// The 2x tile taken straight from the model's values must give the very bytes of the path it
// replaces: the whole tile to bytes, the Lanczos half of it, its core copied into the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include <hwy/targets.h>

#include "upscale/upscale_engine.hpp"

namespace morvane::upscale {
namespace {

using imaging::RgbaImage;

// Model-like values: mostly inside 0..1 with sharp edges (so that the filter rings past 0 and
// 255), some outside the range, some exactly on a rounding boundary, a few not-a-number.
std::vector<float> model_values(size_t count, uint32_t seed) {
    std::vector<float> v(count);
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t pick = state >> 24;
        if (pick < 8) v[i] = std::numeric_limits<float>::quiet_NaN();
        else if (pick < 24) v[i] = (pick & 1) ? 1.5f : -0.25f;
        else if (pick < 40) v[i] = (float((state >> 8) & 255) + 0.5f) / 255.0f;
        else if (pick < 140) v[i] = (state >> 9 & 1) ? 1.0f : 0.0f;
        else v[i] = float(state >> 8 & 0xFFFF) / 65535.0f;
    }
    return v;
}

RgbaImage blank(uint32_t w, uint32_t h) { return RgbaImage{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))}; }

// Every SIMD target compiled in is checked, by making Highway believe the processor supports
// only that one; the long way runs on the processor's own.
TEST(UpscaleHalfTile, FromValuesEqualsBytesThenHalfThenCoreOnEveryTileOfThePlans) {
    // Inner and edge tiles, one tile and two, sides of one pixel and odd sides.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1024, 600}, {600, 300}, {257, 10}, {10, 257},
                                                   {1, 1},      {3, 5},     {2, 300},  {530, 17}};
    uint32_t seed = 7;
    // The engine's context, and a narrower one whose core sits at another offset in its tile.
    for (const uint32_t overlap : {kUpscaleTileOverlap, 16u}) {
        for (const auto& [w, h] : sizes) {
            const std::vector<UpscaleTile> plan = plan_upscale_tiles(w, h, kUpscaleTileSize, overlap);
            std::vector<std::vector<float>> values;
            RgbaImage by_bytes = blank(w * 2, h * 2);
            for (const UpscaleTile& tile : plan) {
                const uint32_t tw = tile.padded.width() * 4, th = tile.padded.height() * 4;
                values.push_back(model_values(size_t(3) * tw * th, seed++));
                std::vector<uint8_t> rgb(size_t(3) * tw * th);
                ASSERT_TRUE(tile_tensor_to_rgb(values.back(), tw, th, rgb));
                auto half = downsample_tile_half(rgb, tw, th);
                ASSERT_TRUE(half.has_value()) << half.error();
                ASSERT_TRUE(place_tile_core(*half, tw / 2, tile, 2, by_bytes));
            }
            for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
                hwy::SetSupportedTargetsForTest(target);
                RgbaImage by_values = blank(w * 2, h * 2);
                bool placed = true;
                for (size_t k = 0; k < plan.size(); ++k) {
                    placed = place_half_core_from_planes(values[k], plan[k], by_values) && placed;
                }
                hwy::SetSupportedTargetsForTest(0);
                ASSERT_TRUE(placed) << w << "x" << h << " context " << overlap << ", " << hwy::TargetName(target);
                size_t differing = 0, first = 0;
                for (size_t i = 0; i < by_bytes.pixels.size(); ++i) {
                    if (by_bytes.pixels[i] != by_values.pixels[i] && differing++ == 0) first = i;
                }
                EXPECT_EQ(differing, 0u) << w << "x" << h << " context " << overlap << ", " << hwy::TargetName(target)
                                         << ": first at pixel " << first / 4 << " channel " << first % 4;
            }
        }
    }
}

TEST(UpscaleHalfTile, RefusesBuffersThatDoNotFit) {
    const UpscaleTile tile = plan_upscale_tiles(600, 300, 256, 16)[1];  // core (256, 0, 512, 256)
    const size_t values = size_t(3) * tile.padded.width() * 4 * tile.padded.height() * 4;
    RgbaImage out = blank(1200, 600);
    EXPECT_FALSE(place_half_core_from_planes(std::vector<float>(values - 1, 0.5f), tile, out));
    RgbaImage small = blank(1000, 600);  // the core at 2x ends at column 1024
    EXPECT_FALSE(place_half_core_from_planes(std::vector<float>(values, 0.5f), tile, small));
    EXPECT_EQ(small.pixels, blank(1000, 600).pixels);
}

}  // namespace
}  // namespace morvane::upscale
