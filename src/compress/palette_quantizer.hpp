// libimagequant calls of the lossy PNG encoder: RGBA pixels in, a palette and one palette index
// per pixel out. Every handle is owned by a unique_ptr; the library keeps no global state.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "imaging/helpers/pixel_helpers.hpp"

namespace morvane::compress {

struct QuantizerSettings {
    int max_colors = 256;      ///< 2..256
    int min_quality = 0;       ///< 0: never give up for missing the target
    int target_quality = 100;  ///< 0..100
    int speed = 4;             ///< 1 (slowest) .. 10 (fastest), with that speed's iteration limits
    float dithering = 1.0f;    ///< 0 (none) .. 1 (full error diffusion)
};

struct QuantizedPixels {
    std::vector<imaging::PaletteRgba> palette;  ///< in the quantiser's order
    std::vector<uint8_t> indices;               ///< width x height, rows top to bottom
};

/// `rgba` must hold exactly 4 x width x height bytes (sRGB, straight alpha). The failure is the
/// complete message: "PNG quantizer config failed: ", "PNG quantizer input failed: ",
/// "PNG quantization failed: ", "PNG dithering config failed: " or "PNG remap failed: " and the
/// cause. The palette is read after remapping, which may still refine it.
std::expected<QuantizedPixels, std::string> quantize_rgba(std::span<const uint8_t> rgba, uint32_t width,
                                                          uint32_t height, const QuantizerSettings& settings);

}  // namespace morvane::compress
