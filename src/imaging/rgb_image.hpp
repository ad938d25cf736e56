// The opaque picture the JPEG encoder takes and alpha flattening produces: 8-bit RGB, rows top to
// bottom with no padding, exactly 3 x width x height bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace morvane::imaging {

struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  ///< R, G, B per pixel; size() == 3 * width * height

    /// Byte length of a width x height RGB buffer, computed in 64 bits.
    static constexpr uint64_t byte_size(uint32_t w, uint32_t h) { return uint64_t{w} * h * 3; }

    bool operator==(const RgbImage&) const = default;
};

}  // namespace morvane::imaging
