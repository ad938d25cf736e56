// Colour texts of requests ("#fff", "0a0B0c") and alpha flattening onto a solid colour, which JPEG
// output needs (it has no transparency) and which some tools use to composite onto a background.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "imaging/rgb_image.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::imaging {

struct RgbColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    /// From a 0xRRGGBB number; bits above the low 24 are ignored.
    static constexpr RgbColor from_rgb24(uint32_t rgb) {
        return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    }
    bool operator==(const RgbColor&) const = default;
};

inline constexpr RgbColor kWhite{255, 255, 255};

/// Unicode white space is trimmed at both ends, then one leading "#" is dropped; what remains must be
/// three hex digits (each digit d gives d x 17) or six (two per channel), red first. Anything else
/// fails with "invalid background color: " and the text exactly as received.
std::expected<RgbColor, std::string> parse_hex_color(std::string_view text);

/// Each channel becomes (c x a + C x (255 - a) + 127) / 255 in integers: rounded to nearest, halves
/// up; alpha 255 keeps the pixel, alpha 0 gives the background exactly. Pixels missing from a short
/// `rgba` buffer count as fully transparent. Never fails.
RgbImage flatten_rgba_to_rgb(uint32_t width, uint32_t height, std::span<const uint8_t> rgba, RgbColor background);
RgbImage flatten_onto_color(const RgbaImage& image, RgbColor background);
/// The same formula over `pixels` whole RGBA pixels of `rgba` into `pixels` RGB pixels of `rgb`.
void flatten_rgba_pixels(const uint8_t* rgba, uint8_t* rgb, uint64_t pixels, RgbColor background);
RgbImage flatten_onto_white(const RgbaImage& image);

}  // namespace morvane::imaging
