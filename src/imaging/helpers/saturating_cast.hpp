// Float-to-integer conversion that never has undefined behaviour: values beyond the target's range
// give its limit, not-a-number gives 0. Sizes that come from outside (requests, headers) are
// converted through this.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace morvane::imaging {

/// `value` truncated towards zero into `Int`, saturating at Int's limits; NaN gives 0.
template <std::integral Int, std::floating_point Float>
constexpr Int saturating_cast(Float value) {
    if (value != value) return 0;
    // The limits as floats: max() rounds up to the next power of two, so ">=" catches it.
    constexpr Float lowest = static_cast<Float>(std::numeric_limits<Int>::lowest());
    constexpr Float highest = static_cast<Float>(std::numeric_limits<Int>::max());
    if (value <= lowest) return std::numeric_limits<Int>::lowest();
    if (value >= highest) return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

}  // namespace morvane::imaging
