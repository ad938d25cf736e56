// Slot geometry and pixel steps of a composition.
#include "stitch/slot_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/saturating_cast.hpp"

namespace morvane::stitch {
namespace {

// Works out where a picture sits in its slot, then changes and draws pixels. contain_placement
// fits the whole picture inside the slot, while cover_crop chooses the part of it that fills the
// slot, in fractional source pixels. round_corners lowers alpha in place, so it has to come before
// draw_straight_alpha for the canvas to show through the corners. Pixels are four bytes with alpha
// last, and colours are not premultiplied.
uint32_t clamped_round(double value, uint32_t high) {
    const uint32_t rounded = imaging::saturating_cast<uint32_t>(std::round(value));
    return std::clamp<uint32_t>(rounded, 1, high);
}

/// Pan -1..1 as 0..2 (centre 1); a value that is not finite centres.
double pan_factor(double pan) { return std::isfinite(pan) ? std::clamp(pan, -1.0, 1.0) + 1.0 : 1.0; }

struct CropAxis {
    double origin = 0;
    double size = 0;
};

// Pan comes in as 0..2, so half of it is the share of the free space before the crop. A side of
// 4000 with base 3000, zoom 2 and pan 1 gives size 1500, free 2500 and origin 1250.
CropAxis place_axis(double image_side, double base_side, double zoom, double pan) {
    // The lower bound keeps a strong zoom from going below one pixel, yet never exceeds the side
    // itself, as std::clamp requires.
    double size = std::clamp(base_side / zoom, std::min(image_side, 1.0), image_side);
    const double free = std::max(0.0, image_side - size);
    const double origin = std::min(free, std::max(0.0, pan * free / 2.0));
    // Rounding in the subtraction could let origin + size pass the image edge by a hair.
    size = std::min(size, image_side - origin);
    return {origin, size};
}

// Clamped before the cast, because converting a double outside the byte's range is undefined.
uint8_t clamp_channel(double value) { return static_cast<uint8_t>(std::clamp(std::round(value), 0.0, 255.0)); }

void blend_pixel(uint8_t* target, const uint8_t* source) {
    const uint8_t alpha = source[3];
    if (alpha == 0) return;
    // In both cases the result is exactly the source pixel, so copying it avoids rounding.
    if (alpha == 255 || target[3] == 0) {
        std::memcpy(target, source, 4);
        return;
    }
    const double sa = alpha / 255.0;
    const double da = target[3] / 255.0;
    const double keep = da * (1.0 - sa);
    // Never zero here, since a source alpha of 0 has already returned. Colour 200 at alpha 128
    // over an opaque 100 gives about 150.
    const double oa = sa + keep;
    for (int c = 0; c < 3; ++c) target[c] = clamp_channel((source[c] * sa + target[c] * keep) / oa);
    target[3] = clamp_channel(oa * 255.0);
}

}  // namespace

// No side may be zero. 4000 x 3000 in a 1000 x 1000 slot gives scale 0.25, size 1000 x 750 and
// offsets 0 and 125; an odd spare pixel falls to the right or bottom. Sizes are held to 1..slot,
// so the offsets cannot wrap.
ContainPlacement contain_placement(uint32_t image_width, uint32_t image_height, uint32_t slot_width,
                                   uint32_t slot_height) {
    const double scale = std::min(double(slot_width) / image_width, double(slot_height) / image_height);
    ContainPlacement placement;
    placement.width = clamped_round(image_width * scale, slot_width);
    placement.height = clamped_round(image_height * scale, slot_height);
    placement.offset_x = (slot_width - placement.width) / 2;
    placement.offset_y = (slot_height - placement.height) / 2;
    return placement;
}

imaging::CropBox cover_crop(uint32_t image_width, uint32_t image_height, uint32_t slot_width, uint32_t slot_height,
                            double pan_x, double pan_y, double zoom) {
    const double z = std::isfinite(zoom) ? std::clamp(zoom, 1.0, 4.0) : 1.0;
    const double iw = image_width, ih = image_height;
    const double slot_aspect = double(slot_width) / slot_height;
    double base_w = iw, base_h = ih;
    // Only the side that is too long for the slot's shape is trimmed: 4000 x 3000 for a square
    // slot gives a base of 3000 x 3000, which zoom then shrinks further.
    if (iw / ih > slot_aspect) base_w = slot_aspect * ih;
    else base_h = double(slot_height) / slot_width * iw;
    const CropAxis x = place_axis(iw, base_w, z, pan_factor(pan_x));
    const CropAxis y = place_axis(ih, base_h, z, pan_factor(pan_y));
    return {x.origin, y.origin, x.size, y.size};
}

bool is_whole_image(const imaging::CropBox& crop, uint32_t image_width, uint32_t image_height) {
    // Exact comparison suffices because place_axis returns origin 0 and the side itself when
    // nothing is cut off.
    return crop.left == 0 && crop.top == 0 && crop.width == double(image_width) && crop.height == double(image_height);
}

void round_corners(imaging::RgbaImage& picture, uint32_t radius) {
    const uint32_t w = picture.width, h = picture.height;
    const uint32_t m = std::min(w, h) / 2;
    if (radius == 0 || m == 0) return;
    const double r = std::min(radius, m);
    // Rows and columns beyond this band cannot meet an arc. It is capped at the sides so that side
    // - n does not wrap.
    const uint32_t n = std::min({uint32_t(std::floor(r)) + 1, w, h});
    auto in_band = [n](uint32_t i, uint32_t side) { return i < n || i >= side - n; };
    auto distance = [r](double centre, uint32_t side) {
        if (centre < r) return r - centre;
        if (centre > side - r) return centre - (side - r);
        return 0.0;
    };
    // The two bands of rows (and of columns) are walked as one set, so that an overlap is not
    // shaded twice: on a disc or a pill the bands meet in the middle.
    for (uint32_t y = 0; y < h; ++y) {
        if (!in_band(y, h)) {
            y = h - n - 1;  // jump to the last band; the loop's ++y lands on its first row
            continue;
        }
        const double dy = distance(y + 0.5, h);
        uint8_t* row = picture.pixels.data() + uint64_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            if (!in_band(x, w)) {
                x = w - n - 1;
                continue;
            }
            const double dx = distance(x + 0.5, w);
            // Signed distance from the pixel's centre to the arc, positive outside. Coverage falls
            // from 1 to 0 between -0.5 and 0.5: at d = 0.25 an alpha of 200 becomes 50, so
            // existing translucency is kept in proportion.
            const double d = std::sqrt(dx * dx + dy * dy) - r;
            uint8_t& alpha = row[uint64_t(x) * 4 + 3];
            if (d <= -0.5) continue;
            if (d >= 0.5) alpha = 0;
            else alpha = clamp_channel(alpha * (0.5 - d));
        }
    }
}

void draw_straight_alpha_row(uint8_t* target, const uint8_t* source, uint32_t count) {
    uint32_t x = 0;
    while (x < count) {
        // Runs of opaque pixels are copied whole: photos are mostly that.
        uint32_t run = x;
        while (run < count && source[uint64_t(run) * 4 + 3] == 255) ++run;
        if (run > x) {
            std::memcpy(target + uint64_t(x) * 4, source + uint64_t(x) * 4, uint64_t(run - x) * 4);
            x = run;
            continue;
        }
        blend_pixel(target + uint64_t(x) * 4, source + uint64_t(x) * 4);
        ++x;
    }
}

void draw_straight_alpha(imaging::RgbaImage& canvas, const imaging::RgbaImage& picture, uint32_t left, uint32_t top) {
    // Must come before the subtractions below, which would wrap for a position outside the canvas.
    // A picture that overhangs the right or bottom edge is clipped.
    if (left >= canvas.width || top >= canvas.height) return;
    const uint32_t w = std::min<uint32_t>(picture.width, canvas.width - left);
    const uint32_t h = std::min<uint32_t>(picture.height, canvas.height - top);
    if (w == 0 || h == 0) return;
    auto rows = [&](size_t begin, size_t end) {
        for (size_t y = begin; y < end; ++y) {
            const uint8_t* source = picture.pixels.data() + uint64_t(y) * picture.width * 4;
            uint8_t* target = canvas.pixels.data() + ((uint64_t(top) + y) * canvas.width + left) * 4;
            draw_straight_alpha_row(target, source, w);
        }
    };
    // Each part writes its own canvas rows, so the threads need no lock.
    imaging::run_in_parts(h, imaging::pass_threads(), 64, rows);
}

// Only the code is compared, so the first detail stays and later ones are dropped.
void push_warning_once(std::vector<imaging::ConversionWarning>& warnings, imaging::ConversionWarningCode code,
                       std::string detail) {
    for (const auto& warning : warnings)
        if (warning.code == code) return;
    warnings.push_back({code, std::move(detail)});
}

}  // namespace morvane::stitch
