// Turning a decoded picture upright by its EXIF orientation.
#pragma once

#include <cstdint>

#include "imaging/rgba_image.hpp"

namespace morvane::imaging {

/// 2 mirror left-right, 3 turn 180, 4 mirror top-bottom, 5 turn 90 clockwise then mirror
/// left-right, 6 turn 90 clockwise, 7 turn 90 clockwise then mirror top-bottom, 8 turn 270
/// clockwise; 1 and every other value pass the image through. Turns by 90 or 270 swap the sides.
RgbaImage apply_exif_orientation(RgbaImage image, uint16_t orientation);

}  // namespace morvane::imaging
