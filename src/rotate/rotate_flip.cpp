// A turn followed by mirrors is always one of the eight EXIF orientations, so the whole request is
// a single pass of the orientation transform rather than up to three passes over the pixels.
#include "rotate/rotate_flip.hpp"

#include <utility>

#include "imaging/orientation_transform.hpp"

namespace morvane::rotate {

uint16_t rotate_flip_orientation(uint16_t rotate, bool flip_h, bool flip_v) {
    const uint16_t angle = rotate % 360;
    if (angle % 90 != 0) return 0;
    // Rows: quarter turns 0..3; columns: no mirror, left-right, top-bottom, both.
    static constexpr uint16_t table[4][4] = {
        {1, 2, 4, 3},
        {6, 5, 7, 8},
        {3, 4, 2, 1},
        {8, 7, 5, 6},
    };
    return table[angle / 90][(flip_h ? 1 : 0) + (flip_v ? 2 : 0)];
}

std::string unsupported_angle_text(uint16_t rotate) {
    return "unsupported rotation angle: " + std::to_string(rotate % 360);
}

std::expected<imaging::RgbaImage, std::string> apply_rotate_flip(imaging::RgbaImage image, uint16_t rotate, bool flip_h,
                                                                 bool flip_v) {
    const uint16_t orientation = rotate_flip_orientation(rotate, flip_h, flip_v);
    if (orientation == 0) return std::unexpected(unsupported_angle_text(rotate));
    return imaging::apply_exif_orientation(std::move(image), orientation);
}

}  // namespace morvane::rotate
