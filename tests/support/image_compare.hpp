// One image-compare helper for all tests. Lossless paths compare exactly; lossy paths take a
// per-value threshold, the share of values allowed over it, and a hard limit for any value.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "imaging/rgba_image.hpp"

namespace morvane::testing {

struct CompareLimits {
    int threshold = 0;            ///< a value may differ by this much without counting
    double allowed_share = 0.0;   ///< share of values (0..1) allowed over the threshold
    int hard_limit = 0;           ///< no value may ever differ by more
};

/// Succeeds when sizes match and the differences stay within the limits; the failure message names
/// the worst pixel and its values.
::testing::AssertionResult images_match(const imaging::RgbaImage& expected, const imaging::RgbaImage& actual,
                                        CompareLimits limits = {});

}  // namespace morvane::testing
