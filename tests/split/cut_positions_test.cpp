// Cut positions of one axis: the even grid split and the fixed tile size, with their refusals.
#include <gtest/gtest.h>

#include <limits>

#include "split/cut_positions.hpp"

namespace morvane::split {
namespace {

using Cuts = std::vector<uint32_t>;
// Used as a length and as a tile size, so that position plus tile passes 32 bits in the cases
// below.
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

TEST(GridCutPositions, CutAtTheNearestWholePixelAndRefuseBadCounts) {
    struct Case {
        uint32_t length, count;
        std::expected<Cuts, std::string> want;
    };
    // Cut i sits at i * length / count, rounded to nearest: 10 over 3 gives 3.33 and 6.67, so 3
    // and 7, with 0 and the length as the outer cuts. A length of 4 over 5 is refused because some
    // tile would have no pixels.
    const std::vector<Case> cases = {
        {10, 3, Cuts{0, 3, 7, 10}},
        {10, 4, Cuts{0, 3, 5, 8, 10}},  // 2.5 and 7.5 round up
        {10, 1, Cuts{0, 10}},
        {20, 20, Cuts{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {kMax, 2, Cuts{0, 2147483648u, kMax}},  // the product is taken in 64 bits
        {4, 5, std::unexpected("image dimension (4px) is smaller than split count (5)")},
        {10, 0, std::unexpected("split count 0 must be between 1 and 20")},
        {100, 21, std::unexpected("split count 21 must be between 1 and 20")},
    };
    for (const Case& c : cases) EXPECT_EQ(grid_cut_positions(c.length, c.count), c.want) << c.length << "/" << c.count;
}

TEST(TileCutPositions, StepByTheTileWithTheRemainderLast) {
    struct Case {
        uint32_t length;
        std::optional<uint32_t> tile;
        std::expected<Cuts, std::string> want;
        uint64_t spans;
    };
    // A tile of nullopt leaves the axis in one piece, and so does a tile larger than the length.
    // In the refusal rows `spans` is a placeholder that is not compared.
    const std::vector<Case> cases = {
        {1000, 300, Cuts{0, 300, 600, 900, 1000}, 4},
        {900, 300, Cuts{0, 300, 600, 900}, 3},
        {500, std::nullopt, Cuts{0, 500}, 1},
        {5, 10, Cuts{0, 5}, 1},
        // Additions saturate at the 32-bit maximum instead of wrapping back to small positions.
        {kMax, 3'000'000'000u, Cuts{0, 3'000'000'000u, kMax}, 2},
        {kMax, kMax, Cuts{0, kMax}, 1},
        {0, 10, std::unexpected("image dimension cannot be zero"), 0},
        {0, std::nullopt, std::unexpected("image dimension cannot be zero"), 0},
        {10, 0, std::unexpected("tile size must be greater than zero"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " by " + (c.tile ? std::to_string(*c.tile) : "none"));
        EXPECT_EQ(tile_cut_positions(c.length, c.tile), c.want);
        auto spans = tile_span_count(c.length, c.tile);
        // tile_span_count must agree with the cut list without building it: the same successes,
        // one span fewer than there are cuts, and the same refusal text. The ASSERT comes first
        // because the branch below reads either the value or the error.
        ASSERT_EQ(spans.has_value(), c.want.has_value());
        if (spans) EXPECT_EQ(*spans, c.spans);
        else EXPECT_EQ(spans.error(), c.want.error());
    }
}

}  // namespace
}  // namespace morvane::split
