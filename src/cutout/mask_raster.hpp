// The decoder's 256 x 256 logit grid as a byte mask of any rectangle of the image, at any output
// size: bilinear sampling of the grid (which covers the whole image stretched to a square) and a
// soft threshold that keeps the decoder's uncertain edge as a short ramp instead of a hard step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cutout/records.hpp"

namespace morvane::cutout {

inline constexpr uint32_t kLogitGridSide = 256;
inline constexpr size_t kLogitGridCells = 65536;

/// out_width x out_height bytes, row-major, showing `rect` (image pixels of the image_width x
/// image_height image; a zero side counts as 1): 255 where the sampled logit is at least 0.35, 0
/// where it is at most -0.35, a smoothstep between. Empty when an output side is 0; all zeros when
/// the grid holds fewer than 65,536 values (only its first 65,536 are read).
std::vector<uint8_t> logits_to_mask(std::span<const float> grid, uint32_t image_width, uint32_t image_height,
                                    const CutoutRect& rect, uint32_t out_width, uint32_t out_height);

}  // namespace morvane::cutout
