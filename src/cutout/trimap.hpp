// The three-level map the matting network works from (0 background, 128 unknown, 255 foreground),
// cut from a selection mask around its boundary, and the clipped box mean that the trimap and the
// matte refinement share.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::cutout {

/// The unknown band of a width x height mask (foreground: bytes of 128 and more) over an RGBA image
/// of the same size: about `edge_width` pixels across the boundary, widened where the image is
/// busy (many colour edges nearby) and never farther than 1.288 x edge_width from it. All 0 without
/// foreground, all 255 without background. Empty for an empty size, or when the mask holds fewer
/// than width x height bytes or the image fewer than 4 x width x height.
std::vector<uint8_t> build_trimap(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                  std::span<const uint8_t> rgba, float edge_width);

/// The mean over the (2 radius + 1)-wide window around each value, clipped to the grid and divided
/// by the number of values inside: a horizontal pass, then a vertical one, each stored as 32-bit
/// floats (the running sums are 64-bit). Empty for an empty size or a grid shorter than width x
/// height.
std::vector<float> box_blur(std::span<const float> grid, uint32_t width, uint32_t height, uint32_t radius);

}  // namespace morvane::cutout
