// The colour a request's optional background text stands for, and the facts JPEG output needs to
// report flattening it under transparent pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "imaging/colour_strings.hpp"

namespace morvane::imaging {

/// White when absent or blank after trimming Unicode white space; otherwise parse_hex_color
/// (whose message is the failure).
std::expected<RgbColor, std::string> request_background(const std::optional<std::string>& text);

/// Whether any whole RGBA pixel has an alpha below 255.
bool has_translucent_pixel(std::span<const uint8_t> rgba);

/// "#RRGGBB" in upper-case hexadecimal.
std::string hex_color_text(RgbColor color);

}  // namespace morvane::imaging
