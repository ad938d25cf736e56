// The small raster operations the mockup render and the drawn shells are built from: anti-aliased
// rounded rectangles and circles, one line of text, a turned image draw, and the quarter turn of a
// raster device's assets. All work on straight-alpha RGBA in place and keep no state, except the
// process's font system that draw_text_line locks while it draws.
//
// A packed colour holds red in its lowest byte, then green, then blue, and alpha in its highest.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "imaging/rgba_image.hpp"
#include "mockup/frame_assets.hpp"

namespace morvane::mockup {

inline constexpr uint32_t pack_colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

/// Source-over of colour (r, g, b) at alpha `a` (limited to 1) onto one RGBA pixel, in 32-bit
/// floats, each result rounded and clamped to a byte. An alpha of 0.001 or less leaves the pixel.
void blend_over(uint8_t* pixel, uint8_t r, uint8_t g, uint8_t b, float a);

/// An anti-aliased rounded rectangle: the edge fades over 1.5 pixels centred on the outline. The
/// radius is limited to half the shorter side (a pill), a negative one gives square corners. The
/// colour's alpha byte is ignored.
void fill_rounded_rect(imaging::RgbaImage& image, float x, float y, float width, float height, float radius,
                       uint32_t colour);

/// An anti-aliased disc; its coverage is multiplied by the colour's alpha byte.
void fill_circle(imaging::RgbaImage& image, float cx, float cy, float radius, uint32_t colour);

/// One line of `text` (trimmed of white space) in the sans-serif family at `font_size` pixels,
/// centred on `cx` when narrower than `max_width`, else starting at cx - max_width / 2 and cut at
/// cx + max_width / 2; the line box's top is cy - 0.55 x font_size. Draws nothing for a font size
/// below 6, a maximum width below 12 or a blank text. The colour's alpha byte is ignored; colour
/// glyphs are drawn as silhouettes in the colour.
void draw_text_line(imaging::RgbaImage& image, std::string_view text, float cx, float cy, float max_width,
                    float font_size, uint32_t colour);

/// `source` centred on (cx, cy), turned clockwise on the screen by `degrees`, sampled bilinearly
/// (premultiplied; outside the source is transparent). A source with a side of 0 draws nothing.
void draw_image_rotated(imaging::RgbaImage& image, const imaging::RgbaImage& source, float cx, float cy,
                        float degrees);

/// A one-byte-a-pixel plane turned a quarter counter-clockwise: height wide, width high; source
/// pixel (i, j) goes to (j, width - 1 - i).
std::vector<uint8_t> rotate_plane_ccw(std::span<const uint8_t> plane, uint32_t width, uint32_t height);

/// The assets turned a quarter counter-clockwise: pictures, planes, the screen rectangle and the
/// safe insets (the right one becomes the top one).
FrameAssets rotate_frame_assets(const FrameAssets& assets);

}  // namespace morvane::mockup
