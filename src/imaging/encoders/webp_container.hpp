// Rebuilds libwebp's output as an extended-format (VP8X) RIFF container carrying an ICC profile
// and an EXIF block; libwebp's simple encoder API cannot embed either.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvane::imaging::encoders {

/// RIFF, VP8X (flags, canvas width - 1, height - 1), ICCP (when `icc` is non-empty), every image
/// chunk of `encoded` in order with its code and size, EXIF (when `exif` is non-empty). Existing
/// VP8X, ICCP and EXIF chunks are dropped; VP8X keeps its reserved bits and the flags it had,
/// apart from the ICC, EXIF and alpha bits, which follow what is written.
/// Nothing when `encoded` is not a well-formed WebP RIFF file, holds no image chunk, or the result
/// would not fit a 32-bit RIFF size: the caller then keeps `encoded` as it is.
std::optional<std::vector<uint8_t>> rebuild_webp_container(std::span<const uint8_t> encoded, uint32_t canvas_width,
                                                           uint32_t canvas_height, std::span<const uint8_t> icc,
                                                           std::span<const uint8_t> exif);

}  // namespace morvane::imaging::encoders
