// Turning a decoded picture upright by its EXIF orientation.
#pragma once

#include <cstdint>

#include "imaging/rgba_image.hpp"

namespace morvane::imaging {

/// 2 mirror left-right, 3 turn 180, 4 mirror top-bottom, 5 turn 90 clockwise then mirror
/// left-right, 6 turn 90 clockwise, 7 turn 90 clockwise then mirror top-bottom, 8 turn 270
/// clockwise; 1 and every other value pass the image through. Turns by 90 or 270 swap the sides.
RgbaImage apply_exif_orientation(RgbaImage image, uint16_t orientation);

/// Rows y .. y + n - 1 of apply_exif_orientation(image, orientation), packed into `out` (n x 4 x
/// the turned width bytes), without turning the whole picture: for encoders that take a few rows at
/// a time. Orientation 1..8; the image must be whole (4 x width x height bytes) and the rows inside
/// the turned picture.
void oriented_rows(const RgbaImage& image, uint16_t orientation, uint32_t y, uint32_t n, uint8_t* out);

}  // namespace morvane::imaging
