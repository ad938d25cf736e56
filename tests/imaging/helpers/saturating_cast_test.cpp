/*
 * Checks that saturating_cast clamps floating-point values that lie past either end of the integer
 * target, infinities included, turns NaN into 0 and cuts fractions toward zero.
 */
#include "imaging/helpers/saturating_cast.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace morvane::imaging {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(SaturatingCast, LimitsNotANumberAndTruncation) {
    EXPECT_EQ(saturating_cast<int64_t>(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(saturating_cast<int64_t>(-1e300), std::numeric_limits<int64_t>::lowest());
    EXPECT_EQ(saturating_cast<int64_t>(9223372036854775808.0), std::numeric_limits<int64_t>::max());  // 2^63
    EXPECT_EQ(saturating_cast<int64_t>(-9223372036854775808.0), std::numeric_limits<int64_t>::lowest());
    // Doubles just under 2^63 are 1024 apart, so this is the largest one that still fits; it must
    // convert exactly instead of clamping.
    EXPECT_EQ(saturating_cast<int64_t>(9223372036854774784.0), int64_t{9223372036854774784});  // below 2^63
    EXPECT_EQ(saturating_cast<int64_t>(kInf), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(saturating_cast<int64_t>(-kInf), std::numeric_limits<int64_t>::lowest());
    EXPECT_EQ(saturating_cast<int64_t>(kNan), 0);
    EXPECT_EQ(saturating_cast<int32_t>(-2.9), -2);
    EXPECT_EQ(saturating_cast<int32_t>(2.9f), 2);
    EXPECT_EQ(saturating_cast<uint32_t>(-1.0), 0u);
    EXPECT_EQ(saturating_cast<uint32_t>(4294967296.0), 4294967295u);
    // 255.5 is above the uint8_t maximum, yet truncating and clamping agree on 255.
    EXPECT_EQ(saturating_cast<uint8_t>(255.5f), 255);
    EXPECT_EQ(saturating_cast<uint8_t>(254.9), 254);
    // Evaluated at compile time, so the cast has to stay usable in constant expressions.
    static_assert(saturating_cast<uint16_t>(1e9) == 65535);
}

}  // namespace
}  // namespace morvane::imaging
