// The user's brush strokes painted into a selection mask and, when given, into an edge-hint map
// (255 forced inside, 0 forced outside, 128 left to the matting network). Each stroke is a chain
// of capsules with a hard core and a smoothstep feather; overlapping capsules accumulate.
#pragma once

#include <cstdint>
#include <span>

#include "cutout/records.hpp"

namespace morvane::cutout {

/// One capsule's profile in output pixels: coverage 1 up to `inner_radius` from the segment, then
/// a smoothstep over `feather` pixels falling to 0 at `outer_radius`.
struct BrushTip {
    float outer_radius = 1;
    float inner_radius = 0;
    float feather = 0.5f;
};

/// Stamps the capsule around the segment a-b (output pixels; a == b is a dot) into the width x
/// height mask, and into `edge_hints` unless it is empty: "keep" raises the mask by the coverage
/// and hints 255 where it is at least a half, "erase" lowers it and hints 0, "edge" leaves the
/// mask and hints 128 over the whole capsule. Nothing is stamped for a non-finite end or tip, a
/// feather that is not positive, or a mask (or given hint map) shorter than width x height.
void stamp_brush_segment(StrokePoint a, StrokePoint b, const BrushTip& tip, BrushMode mode, uint32_t width,
                         uint32_t height, std::span<uint8_t> mask, std::span<uint8_t> edge_hints);

/// Paints the strokes in order into the width x height mask (and hint map unless it is empty),
/// which show the region_width x region_height image pixels whose top-left image coordinate is
/// (origin_x, origin_y). Radii scale by the mean of the two axis scales, at least 1 output pixel.
/// A stroke without points, or whose radius is not finite, paints nothing; a segment with an end
/// that is not finite once mapped is skipped. Nothing happens for an empty output, or a mask (or
/// given hint map) shorter than width x height.
void apply_brush_strokes(std::span<const BrushStroke> strokes, uint32_t region_width, uint32_t region_height,
                         uint32_t width, uint32_t height, float origin_x, float origin_y, std::span<uint8_t> mask,
                         std::span<uint8_t> edge_hints);

}  // namespace morvane::cutout
