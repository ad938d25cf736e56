// CMYK to RGBA for CMYK TIFFs: the file's CMYK profile when lcms can use it, else the ink formula
// R = 255 (1 - C/255)(1 - K/255) and likewise for G/M and B/Y, in float, rounded half away from zero.
#include "imaging/colour/cmyk.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/colour/colour_profile.hpp"

namespace morvane::imaging {

namespace {

uint8_t ink_to_channel(uint8_t ink, float remaining_black) {
    const float value = std::round(255.0f * (1.0f - static_cast<float>(ink) / 255.0f) * remaining_black);
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

}  // namespace

std::expected<RgbaImage, std::string> cmyk_to_rgba(std::span<const uint8_t> samples, uint32_t width, uint32_t height,
                                                   std::optional<std::span<const uint8_t>> profile) {
    const uint64_t pixels = uint64_t{width} * height;
    if (pixels > (uint64_t{1} << 62) - 1) return std::unexpected("image buffer size overflow");
    if (samples.size() / 4 < pixels) return std::unexpected("truncated CMYK image buffer");

    RgbaImage image{width, height, {}};
    if (profile) {
        if (auto rgba = cmyk_profile_to_srgb_rgba(samples, width, height, *profile)) {
            image.pixels = std::move(*rgba);
            return image;
        }
    }

    image.pixels.resize(pixels * 4);
    const uint8_t* in = samples.data();
    uint8_t* out = image.pixels.data();
    for (uint64_t i = 0; i < pixels; ++i, in += 4, out += 4) {
        const float remaining_black = 1.0f - static_cast<float>(in[3]) / 255.0f;
        out[0] = ink_to_channel(in[0], remaining_black);
        out[1] = ink_to_channel(in[1], remaining_black);
        out[2] = ink_to_channel(in[2], remaining_black);
        out[3] = 255;
    }
    return image;
}

}  // namespace morvane::imaging
