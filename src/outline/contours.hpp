// Iso-lines of the prepared contour grid: marching squares, cell segments joined into chains,
// smoothed, thinned and filtered by perimeter; coordinates as fractions of the work canvas.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "outline/outline_manager.hpp"
#include "outline/records.hpp"

namespace morvane::outline {

inline constexpr const char* kOutlineNotPrepared = "outline image not prepared yet";

/// The loops where the grid crosses max(level, 0.25) (below is inside), each kept with at least 4
/// points and a closed perimeter of at least `min_perimeter` (fraction units).
std::vector<OutlineLoop> trace_contours(std::span<const float> values, uint32_t width, uint32_t height, float level,
                                        float min_perimeter);

/// The perimeter below which the loops of a prepared image are specks.
float min_loop_perimeter(const PreparedOutline& entry);

/// The loops of an image prepared earlier with the request's key; kOutlineNotPrepared otherwise.
std::expected<OutlineContourResult, std::string> outline_contour_job(OutlineManager& manager,
                                                                     const OutlineContourRequest& request);

}  // namespace morvane::outline
