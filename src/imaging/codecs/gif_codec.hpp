// giflib calls: the first frame of a GIF as RGBA.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "imaging/rgba_image.hpp"

namespace morvane::imaging::codecs {

/// The first frame drawn at its offset on a transparent canvas of the logical screen size (the
/// frame's own size when the screen is smaller); transparent index to alpha 0. Only the first
/// image is read, so a long animation costs no more than one frame.
std::expected<RgbaImage, std::string> gif_decode_first_frame(std::span<const uint8_t> bytes);

}  // namespace morvane::imaging::codecs
