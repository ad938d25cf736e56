/*
 * Builds the key in a stack buffer, one piece for the box and one per point; a region with neither
 * gives an empty key.
 */
#include "cutout/prompt_key.hpp"

#include <cinttypes>
#include <algorithm>
#include <cstdio>

namespace morvane::cutout {

std::string prompt_key(const CutoutRegion& region) {
    std::string key;
    char buffer[256];
    if (region.bbox) {
        const CutoutBox& b = *region.bbox;
        const int n = std::snprintf(buffer, sizeof buffer, "B:%.1f,%.1f,%.1f,%.1f;", b.x1, b.y1, b.x2, b.y2);
        // snprintf returns the length it wanted to write, so the count is cut to the 255
        // characters the buffer can hold; a failed call appends nothing.
        key.append(buffer, static_cast<size_t>(n > 0 ? std::min<int>(n, sizeof buffer - 1) : 0));
    }
    for (const CutoutPoint& p : region.points) {
        const int n = std::snprintf(buffer, sizeof buffer, "P:%.1f,%.1f,%" PRId64 ";", p.x, p.y, p.label);
        key.append(buffer, static_cast<size_t>(n > 0 ? std::min<int>(n, sizeof buffer - 1) : 0));
    }
    return key;
}

}  // namespace morvane::cutout
