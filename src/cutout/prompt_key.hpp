// The text under which a prompt region's decoder result is cached in its image session.
#pragma once

#include <string>

#include "cutout/records.hpp"

namespace morvane::cutout {

/// "B:x1,y1,x2,y2;" when the region has a box (corners as given), then "P:x,y,label;" per point in
/// order; coordinates with one digit after the point, so positions closer than a tenth of a pixel
/// share an entry. The mask level is left out: changing it never runs the decoder again.
std::string prompt_key(const CutoutRegion& region);

}  // namespace morvane::cutout
