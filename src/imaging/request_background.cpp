#include "imaging/request_background.hpp"

#include <cstdio>

#include "imaging/helpers/text_helpers.hpp"

namespace morvane::imaging {

std::expected<RgbColor, std::string> request_background(const std::optional<std::string>& text) {
    // Blank: no line of the text is left with anything in it once trimmed.
    if (!text) return kWhite;
    std::string_view cursor = *text;
    if (!next_trimmed_line(cursor).has_value()) return kWhite;
    return parse_hex_color(*text);
}

bool has_translucent_pixel(std::span<const uint8_t> rgba) {
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 255) return true;
    return false;
}

std::string hex_color_text(RgbColor color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", color.r, color.g, color.b);
    return text;
}

}  // namespace morvane::imaging
