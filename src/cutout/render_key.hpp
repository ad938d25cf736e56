// The text by which the selection render recognises inputs it has rendered before.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cutout/records.hpp"

namespace morvane::cutout {

/// The compact JSON array [regions, invert, strokes, refineEdges, edgeWidth]. The JSON writer
/// writes every non-finite float as null, so when any coordinate, radius or hardness is not finite
/// the bit patterns of all of them follow after a "|": +inf and -inf points select differently and
/// must not share a key.
std::string selection_json(std::span<const CutoutRegion> regions, bool invert, std::span<const BrushStroke> strokes,
                           bool refine_edges, EdgeWidth edge_width);

/// selection + "#" + x0,y0,cropWidth,cropHeight + "@" + renderWidth "x" renderHeight.
std::string render_cache_key(const std::string& selection, uint32_t x0, uint32_t y0, uint32_t crop_width,
                             uint32_t crop_height, uint32_t render_width, uint32_t render_height);

}  // namespace morvane::cutout
