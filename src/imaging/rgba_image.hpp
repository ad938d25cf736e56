// The one picture type handed between the imaging core and the tools: 8-bit RGBA, straight alpha,
// rows top to bottom with no padding, exactly 4 x width x height bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane::imaging {

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  ///< R, G, B, A per pixel; size() == 4 * width * height

    /// Byte length of a width x height RGBA buffer, computed in 64 bits.
    static constexpr uint64_t byte_size(uint32_t w, uint32_t h) { return uint64_t{w} * h * 4; }

    bool operator==(const RgbaImage&) const = default;
};

}  // namespace morvane::imaging
