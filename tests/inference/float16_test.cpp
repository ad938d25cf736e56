// The float16 conversions at the tensor boundary: named values on both sides of every rounding
// rule, an exact round trip of every float16, and the SIMD path against the scalar reference.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "inference/float16.hpp"

namespace morvane::inference {
namespace {

float from_bits(uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(Float16, NarrowingRoundsToNearestEvenAndKeepsSpecials) {
    struct Case {
        const char* name;
        float value;
        uint16_t half;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"zero", 0.0f, 0x0000},
        {"negative zero", -0.0f, 0x8000},
        {"one", 1.0f, 0x3C00},
        {"minus two", -2.0f, 0xC000},
        {"one third", 1.0f / 3.0f, 0x3555},
        {"byte 1 of 255", 1.0f / 255.0f, 0x1C04},
        // 1 + 2^-11 lies halfway between 1 and 1 + 2^-10: the even one (1) wins; from 1 + 2^-10
        // the next halfway point goes up to the even 1 + 2^-9.
        {"tie down to even", 1.0f + 0x1p-11f, 0x3C00},
        {"tie up to even", 1.0f + 3 * 0x1p-11f, 0x3C02},
        {"just above a tie", from_bits(0x3F801001), 0x3C01},
        {"largest finite", 65504.0f, 0x7BFF},
        {"just below the overflow tie", from_bits(0x477FEFFF), 0x7BFF},
        {"overflow tie", 65520.0f, 0x7C00},
        {"far beyond", 1e10f, 0x7C00},
        {"minus beyond", -1e10f, 0xFC00},
        {"infinity", inf, 0x7C00},
        {"minus infinity", -inf, 0xFC00},
        {"smallest normal", 0x1p-14f, 0x0400},
        {"largest subnormal", 0x3FFp-24f, 0x03FF},
        {"smallest subnormal", 0x1p-24f, 0x0001},
        {"half the smallest subnormal rounds to even zero", 0x1p-25f, 0x0000},
        {"a little more rounds up", from_bits(0x33000001), 0x0001},
        {"one and a half subnormal steps rounds to even two", 3 * 0x1p-25f, 0x0002},
        {"subnormal rounding into the normals", from_bits(0x387FF000), 0x0400},
        {"float32 subnormal", std::numeric_limits<float>::denorm_min(), 0x0000},
        {"minus float32 subnormal", -std::numeric_limits<float>::denorm_min(), 0x8000},
    };
    for (const Case& c : cases) EXPECT_EQ(float_to_half(c.value), c.half) << c.name;

    const uint16_t nan = float_to_half(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan & 0x7C00, 0x7C00);
    EXPECT_NE(nan & 0x03FF, 0) << "not-a-number, not infinity";
    // A signalling not-a-number whose payload sits below float16's mantissa still comes out NaN.
    EXPECT_NE(float_to_half(from_bits(0x7F800001)) & 0x03FF, 0);
}

TEST(Float16, WideningIsExactAndEveryHalfSurvivesTheRoundTrip) {
    EXPECT_EQ(half_to_float(0x3C00), 1.0f);
    EXPECT_EQ(half_to_float(0x0001), 0x1p-24f);
    EXPECT_EQ(half_to_float(0x7BFF), 65504.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(half_to_float(0x8000)), 0x80000000u);
    EXPECT_EQ(half_to_float(0xFC00), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(half_to_float(0x7C01)));
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        const float f = half_to_float(uint16_t(h));
        if (std::isnan(f)) {
            ASSERT_EQ(h & 0x7C00, 0x7C00u) << h;
            ASSERT_NE(h & 0x03FF, 0u) << h;
            continue;
        }
        ASSERT_EQ(float_to_half(f), h) << "half " << h;
    }
}

TEST(Float16, SimdMatchesTheReferenceBitForBit) {
    // Every float16 widened; for narrowing, every float16 value and its float32 neighbours (the
    // rounding boundaries sit between them) plus values that overflow, underflow or are special.
    std::vector<uint16_t> halves;
    std::vector<float> floats;
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        halves.push_back(uint16_t(h));
        const float f = half_to_float(uint16_t(h));
        const float next = half_to_float(uint16_t(h + 1));
        floats.insert(floats.end(), {f, std::nextafter(f, 0.0f), std::nextafter(f, 1e30f)});
        if (!std::isnan(f) && !std::isnan(next) && std::isfinite(next) && std::signbit(f) == std::signbit(next)) {
            const float mid = f / 2 + next / 2;  // the tie itself
            floats.insert(floats.end(), {mid, std::nextafter(mid, 0.0f), std::nextafter(mid, 1e30f)});
        }
    }
    floats.insert(floats.end(), {1e30f, -1e30f, std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::quiet_NaN(), from_bits(0x7F800001), from_bits(0xFFC12345)});
    const auto same = [](float a, float b) {
        return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    };
    // Lengths that leave a tail after any vector width.
    for (const size_t cut : {size_t(0), size_t(1), size_t(7)}) {
        const size_t n = halves.size() - cut;
        std::vector<float> simd(n), reference(n);
        halves_to_floats(halves.data(), n, simd.data());
        halves_to_floats_scalar(halves.data(), n, reference.data());
        for (size_t i = 0; i < n; ++i) ASSERT_TRUE(same(simd[i], reference[i])) << "half " << halves[i];

        const size_t m = floats.size() - cut;
        std::vector<uint16_t> narrow(m), narrow_reference(m);
        floats_to_halves(floats.data(), m, narrow.data());
        floats_to_halves_scalar(floats.data(), m, narrow_reference.data());
        for (size_t i = 0; i < m; ++i) {
            ASSERT_TRUE(same(half_to_float(narrow[i]), half_to_float(narrow_reference[i])))
                << "float bits " << std::bit_cast<uint32_t>(floats[i]) << ": " << narrow[i] << " vs "
                << narrow_reference[i];
        }
    }
}

}  // namespace
}  // namespace morvane::inference
