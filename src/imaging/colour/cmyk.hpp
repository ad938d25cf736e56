// CMYK samples (as read from CMYK TIFFs) to RGBA: through the file's CMYK profile when it has a
// usable one, otherwise with the plain ink formula.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "imaging/rgba_image.hpp"

namespace morvane::imaging {

/// samples: 4 bytes a pixel, C M Y K, 0 meaning no ink; bytes beyond 4 x width x height are ignored.
/// Fails with "image buffer size overflow" or "truncated CMYK image buffer"; a profile that is
/// unusable is silently replaced by the formula.
std::expected<RgbaImage, std::string> cmyk_to_rgba(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                                   std::optional<std::span<const uint8_t>> profile);

}  // namespace morvane::imaging
