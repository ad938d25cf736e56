// Splits the contours to be drawn at junctions (vertices where three regions meet, or two meet
// only diagonally) into chains, fits each chain once and rebuilds every contour from its chains,
// so the two regions on either side of a boundary get exactly the same curve.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vectorize/tracer/contours.hpp"
#include "vectorize/tracer/segmentation.hpp"
#include "vectorize/tracer/tracer.hpp"

namespace morvane::vectorize::detail {

/// Outlines for the given contours (indices into `contours`), in the same order.
std::vector<PathContour> build_outlines(const Segmentation& segmentation, const ContourSet& contours,
                                        std::span<const uint32_t> wanted, const TraceSettings& settings);

}  // namespace morvane::vectorize::detail
