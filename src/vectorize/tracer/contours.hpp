// Second stage: follows the crack boundaries between regions on the pixel grid, one closed contour
// per outer boundary and per hole, and works out which hole of which region encloses each region.
#pragma once

#include <cstdint>
#include <vector>

#include "vectorize/tracer/segmentation.hpp"

namespace morvane::vectorize::detail {

/// Steps along a contour: 0 east (+x), 1 south (+y), 2 west, 3 north. Lattice vertex (x, y) is the
/// top-left corner of pixel (x, y).
inline constexpr int kStepX[4] = {1, 0, -1, 0};
inline constexpr int kStepY[4] = {0, 1, 0, -1};

struct Contour {
    uint32_t region = 0;
    uint32_t start_x = 0;   ///< the contour leaves (start_x, start_y) heading east
    uint32_t start_y = 0;
    uint64_t offset = 0;    ///< first step in ContourSet::steps
    uint32_t length = 0;    ///< steps kept (0 for contours of transparent regions)
    bool outer = false;     ///< the region's outer boundary (else a hole)
    int64_t area = 0;       ///< enclosed area in pixels (outer contours of coloured regions only)
};

struct ContourSet {
    std::vector<Contour> contours;
    std::vector<uint8_t> steps;
    std::vector<uint32_t> outer_of;             ///< per region: its outer contour
    std::vector<uint32_t> hole_begin;           ///< per region r: holes are hole_list[hole_begin[r] .. hole_begin[r + 1])
    std::vector<uint32_t> hole_list;
    std::vector<uint32_t> enclosing_hole;       ///< per region: the hole contour directly around it, or kNone
    std::vector<uint8_t> hole_has_transparent;  ///< per contour: a transparent pixel lies inside this hole
};

/// Each region is 4-connected, so its boundary turns towards the region at a vertex where two of
/// its pixels touch only diagonally; its holes are then the 8-connected parts of the rest. Outer
/// contours run clockwise on screen (region on the right), holes anticlockwise.
ContourSet trace_contours(const Segmentation& segmentation);

}  // namespace morvane::vectorize::detail
