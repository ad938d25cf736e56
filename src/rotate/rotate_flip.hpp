// Quarter turns and mirrors of an in-memory picture: the rotate tool, the resize tool's manual
// orientation and the pipeline's rotate step all turn pictures through this one function.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "imaging/rgba_image.hpp"

namespace morvane::rotate {

/// Turns clockwise by `rotate` degrees (taken modulo 360; 90 and 270 swap the sides), then mirrors
/// left-right when `flip_h`, then top-bottom when `flip_v`. An angle that is not a multiple of 90
/// after the modulo fails with "unsupported rotation angle: " and the reduced angle.
std::expected<imaging::RgbaImage, std::string> apply_rotate_flip(imaging::RgbaImage image, uint16_t rotate, bool flip_h,
                                                                 bool flip_v);

/// The EXIF orientation (1..8) that does the same as the turn then the mirrors; 0 when the angle
/// is not a multiple of 90 after the modulo.
uint16_t rotate_flip_orientation(uint16_t rotate, bool flip_h, bool flip_v);

/// apply_rotate_flip's refusal of an angle rotate_flip_orientation answers 0 for.
std::string unsupported_angle_text(uint16_t rotate);

}  // namespace morvane::rotate
