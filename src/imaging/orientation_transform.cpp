// Each orientation is one pass that maps every destination pixel to its source pixel, so a
// combined turn-and-mirror costs the same as a plain turn.
#include "imaging/orientation_transform.hpp"

#include <cstring>

namespace morvane::imaging {

RgbaImage apply_exif_orientation(RgbaImage image, uint16_t orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const uint32_t w = image.width, h = image.height;
    const bool swaps = orientation >= 5;
    const uint32_t ow = swaps ? h : w, oh = swaps ? w : h;
    RgbaImage out{ow, oh, std::vector<uint8_t>(image.pixels.size())};
    const auto* src = reinterpret_cast<const uint32_t*>(image.pixels.data());
    auto* dst = reinterpret_cast<uint32_t*>(out.pixels.data());
    // For destination (x, y), the source pixel: a turn by 90 clockwise sends (sx, sy) to
    // (h - 1 - sy, sx), so destination (x, y) reads source (y, h - 1 - x).
    for (uint32_t y = 0; y < oh; ++y) {
        uint32_t* row = dst + uint64_t{y} * ow;
        for (uint32_t x = 0; x < ow; ++x) {
            uint32_t sx = 0, sy = 0;
            switch (orientation) {
                case 2: sx = w - 1 - x, sy = y; break;
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;
                case 4: sx = x, sy = h - 1 - y; break;
                case 5: sx = y, sy = x; break;                       // turn 90 cw, then mirror: transpose
                case 6: sx = y, sy = h - 1 - x; break;
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;       // turn 90 cw, then flip: transverse
                case 8: sx = w - 1 - y, sy = x; break;
            }
            std::memcpy(row + x, src + uint64_t{sy} * w + sx, 4);
        }
    }
    return out;
}

}  // namespace morvane::imaging
