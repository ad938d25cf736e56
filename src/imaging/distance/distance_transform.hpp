// Exact squared Euclidean distance transform of a two-valued mask: a column pass that finds each
// pixel's nearest set pixel in its column, then Felzenszwalb and Huttenlocher's lower envelope of
// parabolas along the rows. The outline tool grows its border from it; callers take square roots.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/helpers/uninit_vector.hpp"

namespace morvane::imaging {

/// Stands for "no set pixel anywhere on the line"; values of at least kDistanceInfinityThreshold
/// count as infinite when read back.
inline constexpr float kDistanceInfinity = 1e18f;
inline constexpr float kDistanceInfinityThreshold = 5e17f;

/// For every pixel of the w x h row-major mask (non-zero byte = set), the squared distance in pixels
/// to the nearest set pixel: 0 on set pixels, kDistanceInfinity everywhere when none is set. Mask
/// bytes beyond a short buffer count as unset. Empty when w or h is 0. Both passes are split over
/// a few threads; the result does not depend on how many.
std::vector<float> distance_transform_sq(std::span<const uint8_t> mask, uint32_t width, uint32_t height);

/// The same transform read as distances in pixels: 0 on set pixels, max(sqrt(d²) - offset, 0)
/// elsewhere (the root taken of d² rounded to float, as from distance_transform_sq), and `none`
/// everywhere when nothing is set. One pass writes the result, so no squared plane is kept.
UninitVector<float> distance_transform_offset(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                              float offset, float none);

/// One line: d[q] = min over sites p of (q - p)^2 + f[p], where sites are the values below the
/// threshold, taken as whole numbers (the squared distances the 2-D transform forms). f and d hold
/// n values. The parabola crossings are exact fractions: formed in 32-bit floats they lose whole
/// pixels past 4096.
void distance_transform_1d(std::span<const float> f, std::span<float> d);

}  // namespace morvane::imaging
