// The exact squared distance transform against its defining minimum, computed by brute force, plus
// the fixed cases: empty and full masks, the 3 x 3 corner example, lines longer than 2^16.
#include "imaging/distance/distance_transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

namespace morvane::imaging {
namespace {

// Compares each pixel with each set pixel, so the cost grows with the square of the pixel count
// and the masks have to stay small. Sums are formed in double, where these whole numbers are
// exact, and are rounded to float once at the end.
std::vector<float> brute_force(const std::vector<uint8_t>& mask, uint32_t w, uint32_t h) {
    std::vector<float> out(size_t{w} * h, kDistanceInfinity);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // A negative value means that no set pixel has been seen yet. If that is still so
            // after the search, the pixel keeps kDistanceInfinity from the initial fill.
            double best = -1;
            for (uint32_t sy = 0; sy < h; ++sy)
                for (uint32_t sx = 0; sx < w; ++sx)
                    if (mask[size_t{sy} * w + sx] != 0) {
                        const double dx = double(x) - sx, dy = double(y) - sy;
                        const double d = dx * dx + dy * dy;
                        if (best < 0 || d < best) best = d;
                    }
            if (best >= 0) out[size_t{y} * w + x] = float(best);
        }
    return out;
}

TEST(DistanceTransform, CornerPixelOfThreeByThree) {
    std::vector<uint8_t> mask(9, 0);
    mask[0] = 1;
    // Values run row by row. The far corner (2, 2) is 2 * 2 + 2 * 2 = 8 from the set pixel, and
    // the distances are squared, not rooted.
    EXPECT_EQ(distance_transform_sq(mask, 3, 3), (std::vector<float>{0, 1, 4, 1, 2, 5, 4, 5, 8}));
}

TEST(DistanceTransform, EmptyFullAndZeroSized) {
    // The full mask uses 255, since any nonzero value marks a site, not only 1.
    const std::vector<uint8_t> none(20 * 7, 0), all(20 * 7, 255);
    EXPECT_EQ(distance_transform_sq(none, 20, 7), std::vector<float>(20 * 7, 1e18f));
    EXPECT_EQ(distance_transform_sq(all, 20, 7), std::vector<float>(20 * 7, 0.0f));
    EXPECT_TRUE(distance_transform_sq(all, 0, 7).empty());
    EXPECT_TRUE(distance_transform_sq(all, 20, 0).empty());
}

TEST(DistanceTransform, MatchesBruteForceOnRandomMasks) {
    // The fixed seed gives the same masks on each run, so a failing size and round can be
    // reproduced.
    std::mt19937 rng(1234);
    struct Size {
        uint32_t w, h;
        int density_percent;
    };
    // Widths around the 16-column block of the column pass, sparse and dense masks.
    for (const Size s : {Size{1, 1, 50}, Size{1, 23, 10}, Size{23, 1, 10}, Size{15, 9, 3}, Size{16, 16, 5},
                         Size{17, 13, 30}, Size{40, 33, 1}, Size{33, 40, 60}}) {
        for (int round = 0; round < 4; ++round) {
            std::vector<uint8_t> mask(size_t{s.w} * s.h);
            // Set pixels get values from 1 to 255. A sparse mask may end up with no site at all,
            // in which case both sides must return infinity everywhere.
            for (auto& m : mask) m = (int(rng() % 100) < s.density_percent) ? uint8_t(1 + rng() % 255) : 0;
            ASSERT_EQ(distance_transform_sq(mask, s.w, s.h), brute_force(mask, s.w, s.h))
                << s.w << "x" << s.h << " round " << round;
        }
    }
}

TEST(DistanceTransform, OnlySiteInTheLastColumnReachesEveryColumn) {
    // Wider than 2^16, so a square formed in 32 bits would overflow at the far end.
    const uint32_t w = 70000, h = 2;
    std::vector<uint8_t> mask(size_t{w} * h, 0);
    mask[size_t{w} - 1] = 1;  // (w - 1, 0)
    const auto d = distance_transform_sq(mask, w, h);
    ASSERT_EQ(d.size(), size_t{w} * h);
    for (const uint32_t x : {0u, 1u, 12345u, w - 2, w - 1}) {
        // The difference fits 32 bits, but its square at x = 0 is 69999 * 69999 = 4899860001,
        // above 4294967295, so it is formed in 64 bits.
        const uint64_t dx = w - 1 - x;
        EXPECT_EQ(d[x], float(dx * dx)) << x;
        // The second row is one step further away. At the far end the added 1 vanishes in float
        // rounding, while below the site it is the whole distance.
        EXPECT_EQ(d[size_t{w} + x], float(dx * dx + 1)) << x;
        EXPECT_LT(d[x], kDistanceInfinityThreshold);
    }
}

TEST(DistanceTransform, SparseSitesOnAWideCanvasAreExact) {
    // Past 4096 px the parabola crossings must not be formed in 32-bit floats.
    const uint32_t w = 12'400, h = 40;
    std::mt19937 rng(99);
    std::vector<uint8_t> mask(size_t{w} * h, 0);
    std::vector<std::pair<uint32_t, uint32_t>> sites;
    // Two draws may hit the same pixel. That does no harm, as a repeated entry in sites leaves the
    // minimum unchanged.
    for (int i = 0; i < 60; ++i) {
        const uint32_t x = rng() % w, y = rng() % h;
        mask[size_t{y} * w + x] = 1;
        sites.emplace_back(x, y);
    }
    const auto d = distance_transform_sq(mask, w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            double best = 1e30;
            // Searching only the listed sites takes about 30 million steps for the 496000 pixels,
            // where brute_force would visit every pixel pair.
            for (const auto& [sx, sy] : sites) {
                const double dx = double(x) - sx, dy = double(y) - sy;
                best = std::min(best, dx * dx + dy * dy);
            }
            // Squares here can exceed 2^24, beyond which float no longer holds every whole number,
            // so the expected value is the exact sum rounded once.
            ASSERT_EQ(d[size_t{y} * w + x], float(best)) << x << "," << y;
        }
}

// The column plane is 16 bits below 65534 rows and 32 above; crossings take 128 bits past 2^20
// columns. Each form must give what the brute force gives at its far end.
TEST(DistanceTransform, TallAndVeryWideLinesTakeTheWiderForms) {
    struct Case {
        uint32_t w, h;
    };
    for (const Case c : {Case{2, 70'000}, Case{(1u << 20) + 5, 1}}) {
        std::vector<uint8_t> mask(size_t{c.w} * c.h, 0);
        mask[0] = 1;
        const auto d = distance_transform_sq(mask, c.w, c.h);
        // With the only site at index 0, the last element is the farthest pixel. For 2 x 70000
        // that is 1 + 69999 * 69999 = 4899860002 before rounding to float.
        const uint64_t far_x = c.w - 1, far_y = c.h - 1;
        EXPECT_EQ(d.back(), float(far_x * far_x + far_y * far_y)) << c.w << "x" << c.h;
        EXPECT_EQ(d[0], 0.0f);
    }
}

TEST(DistanceTransformOffset, IsTheRootOfTheSquaredTransformLessTheOffset) {
    std::mt19937 rng(77);
    for (const auto& [w, h, density] : {std::tuple{1u, 1u, 50}, std::tuple{37u, 29u, 2}, std::tuple{300u, 7u, 20},
                                       std::tuple{9u, 200u, 1}}) {
        std::vector<uint8_t> mask(size_t{w} * h);
        for (auto& m : mask) m = int(rng() % 100) < density ? 1 : 0;
        const auto sq = distance_transform_sq(mask, w, h);
        const auto d = distance_transform_offset(mask, w, h, 0.5f, 1200.0f);
        ASSERT_EQ(d.size(), sq.size());
        for (size_t i = 0; i < sq.size(); ++i) {
            // The infinity test comes first, so pixels without a site get the far value itself,
            // not the far value less the offset. Sites stay at 0, and a squared distance of 1
            // gives 1 - 0.5 = 0.5. Equality is exact, so the root has to be taken in float, as
            // here.
            const float want = sq[i] >= kDistanceInfinityThreshold ? 1200.0f
                               : sq[i] == 0.0f                   ? 0.0f
                                                                 : std::max(std::sqrt(sq[i]) - 0.5f, 0.0f);
            ASSERT_EQ(d[i], want) << w << "x" << h << " at " << i;
        }
    }
    const std::vector<uint8_t> none(12, 0);
    for (const float v : distance_transform_offset(none, 4, 3, 0.5f, 7.0f)) EXPECT_EQ(v, 7.0f);
    EXPECT_TRUE(distance_transform_offset(none, 0, 3, 0.5f, 7.0f).empty());
}

TEST(DistanceTransform, ShortMaskCountsAsUnset) {
    const std::vector<uint8_t> mask = {0, 0, 1};  // 3 x 2 mask with only its first row given
    // The three missing entries read as unset, so the only site is (2, 0) and the second row is
    // the first plus 1.
    EXPECT_EQ(distance_transform_sq(mask, 3, 2), (std::vector<float>{4, 1, 0, 5, 2, 1}));
}

TEST(DistanceTransform1d, NonSiteLeadAndAllInfinite) {
    const float inf = kDistanceInfinity;
    // Each output is the minimum of f[q] + (p - q)^2. The entry 9 at index 4 loses to the site at
    // index 2, which gives 0 + 4 = 4, but wins at index 5, where 9 + 0... does not apply and the
    // choice is between 9 + 1 = 10 and 0 + 9 = 9, so 9 remains.
    std::vector<float> f = {inf, inf, 0, inf, 9, inf}, d(6);
    distance_transform_1d(f, d);
    EXPECT_EQ(d, (std::vector<float>{4, 1, 0, 1, 4, 9}));

    std::vector<float> all_inf(6, inf);
    // d still holds the previous results, so all six entries have to be overwritten even though
    // there is no site to measure from.
    distance_transform_1d(all_inf, d);
    EXPECT_EQ(d, std::vector<float>(6, inf));
}

}  // namespace
}  // namespace morvane::imaging
