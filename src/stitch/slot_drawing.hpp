// The per-slot steps of a composition that need no file: where a fitted picture sits in its slot,
// which part of the image a cover slot shows, the rounded corners and the straight-alpha draw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/conversion_warning.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::stitch {

/// A contain slot's picture: its size (the image scaled to fit, each side 1..slot side) and its
/// offset inside the slot (centred, halves rounded down).
struct ContainPlacement {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offset_x = 0;
    uint32_t offset_y = 0;

    bool operator==(const ContainPlacement&) const = default;
};

ContainPlacement contain_placement(uint32_t image_width, uint32_t image_height, uint32_t slot_width,
                                   uint32_t slot_height);

/// The source rectangle a cover slot shows: the largest crop of the slot's aspect, shrunk by the
/// zoom (clamped 1..4, 1 when not finite) and placed by the pans (clamped -1..1, centre when not
/// finite); it always lies inside the image.
imaging::CropBox cover_crop(uint32_t image_width, uint32_t image_height, uint32_t slot_width, uint32_t slot_height,
                            double pan_x, double pan_y, double zoom);

/// Whether `crop` is the whole image, so that no crop needs to be passed on.
bool is_whole_image(const imaging::CropBox& crop, uint32_t image_width, uint32_t image_height);

/// Shades the corners of `picture` to a radius of min(radius, half the shorter side): alpha outside
/// the arc becomes 0, a one-pixel band on the arc is faded, colour is left alone. Every pixel of the
/// corner bands is shaded once, also where the bands of a small picture overlap.
void round_corners(imaging::RgbaImage& picture, uint32_t radius);

/// Draws `picture` onto `canvas` with its top-left corner at (left, top) in straight alpha: source
/// alpha 0 keeps the target, 255 replaces it, a transparent target takes the source, anything else
/// is the "over" blend of straight colours. The part outside the canvas is left out.
void draw_straight_alpha(imaging::RgbaImage& canvas, const imaging::RgbaImage& picture, uint32_t left, uint32_t top);

/// One row of draw_straight_alpha: `count` source pixels over `count` target pixels.
void draw_straight_alpha_row(uint8_t* target, const uint8_t* source, uint32_t count);

/// Appends (code, detail) unless a warning with that code is already in the list.
void push_warning_once(std::vector<imaging::ConversionWarning>& warnings, imaging::ConversionWarningCode code,
                       std::string detail);

}  // namespace morvane::stitch
