/*
 * Pins the text of the key under which a prompt's decoder result is cached: the box first, then
 * the points in order, with coordinates rounded to one decimal.
 */
#include "cutout/prompt_key.hpp"

#include <gtest/gtest.h>

namespace morvane::cutout {
namespace {

TEST(PromptKey, BoxCornersAsGivenThenPointsToOneDecimal) {
    CutoutRegion region{"r", {{10.04f, 20.96f, 1}, {-3.0f, 7.25f, 0}}, CutoutBox{300, 200, 100, 50}, MaskLevel::Large};
    // 7.25 is exact in binary, so the tie rounds to the even digit, 7.2.
    EXPECT_EQ(prompt_key(region), "B:300.0,200.0,100.0,50.0;P:10.0,21.0,1;P:-3.0,7.2,0;");
    CutoutRegion sorted = region;
    sorted.bbox = CutoutBox{100, 50, 300, 200};
    EXPECT_NE(prompt_key(region), prompt_key(sorted));
}

TEST(PromptKey, IgnoresLevelAndIdAndSharesNearbyPoints) {
    CutoutRegion a{"a", {{100.01f, 50.0f, 1}}, std::nullopt, MaskLevel::Small};
    CutoutRegion b{"b", {{100.04f, 50.02f, 1}}, std::nullopt, MaskLevel::Large};
    EXPECT_EQ(prompt_key(a), "P:100.0,50.0,1;");
    // 100.01 and 100.04 both print as 100.0.
    EXPECT_EQ(prompt_key(a), prompt_key(b));
    CutoutRegion labelled = a;
    labelled.points[0].label = -7;
    EXPECT_EQ(prompt_key(labelled), "P:100.0,50.0,-7;");
}

}  // namespace
}  // namespace morvane::cutout
