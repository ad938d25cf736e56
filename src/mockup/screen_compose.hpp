// The content of one device screen made from a screenshot: the picture that the render later masks
// into a raster frame or places under a drawn shell's toolbar. "cover", "contain" and "stretch"
// fill the screen with the screenshot; "window" shows it as a smaller rounded window on a painted
// backdrop, clear of a camera notch and optionally shadowed. Both functions only read the
// screenshot, return a new straight-alpha picture and keep no state.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "imaging/rgba_image.hpp"
#include "mockup/render_request.hpp"
#include "mockup/resize_blend.hpp"

namespace morvane::mockup {

/// The part of a source_width x source_height screenshot that "cover" scales onto a width x height
/// screen: the largest crop of the screen's aspect ratio, moved by the pans (clamped to -1..1).
/// Zero sides count as 1.
CropBox cover_crop(uint32_t source_width, uint32_t source_height, uint32_t width, uint32_t height, float pan_x,
                   float pan_y);

/// Where "window" puts the screenshot on a width x height screen (sides raised to at least 1).
struct WindowBox {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    float radius = 0;     ///< corner radius in screen pixels
    uint32_t notch = 0;   ///< rows kept clear at the top
    bool operator==(const WindowBox&) const = default;
};

/// The window of a source_width x source_height screenshot: contained below the notch offset
/// (min(top_inset, height / 4) when the notch is avoided), scaled by the window scale, placed by
/// the pans, its radius following the screen's longer side.
WindowBox window_box(uint32_t source_width, uint32_t source_height, uint32_t width, uint32_t height,
                     const MockupConfig& settings, uint32_t top_inset);

/// The screenshot fitted to width x height (each raised to at least 1) by `fit`:
/// - cover: the largest crop of the screen's aspect ratio, moved by the pans (-1 the left or top
///   edge, 0 the centre, 1 the right or bottom edge; clamped to -1..1), scaled to fill;
/// - contain: the whole screenshot scaled to fit, centred on an opaque fill of
///   `contain_fill_color` ("auto" in any case: the mean of sampled border pixels; a text that is
///   no colour gives black, never an error);
/// - stretch: the whole screenshot scaled to the size, aspect ratio not kept.
/// "window" is drawn by compose_window_screen; passed here it is treated as cover.
/// Errors are the texts of resize_rgba, unchanged.
std::expected<imaging::RgbaImage, std::string> fit_screen_content(const imaging::RgbaImage& screenshot,
                                                                  uint32_t width, uint32_t height, ScreenFit fit,
                                                                  std::string_view contain_fill_color, float pan_x,
                                                                  float pan_y);

/// "window" mode: a backdrop of width x height (the canvas background when `settings.screen_bg_source`
/// matches it and it is not transparent, else the slot's screen background, else the default
/// screen background) with the screenshot on it as a contained window scaled by the window scale,
/// placed by the pans, kept below min(top_inset, height / 4) when the notch is avoided, with
/// rounded corners and, on request, a soft shadow. `top_inset` is the device's top safe inset in
/// screen pixels (0 for drawn shells). Errors are the texts of render_background and resize_rgba.
std::expected<imaging::RgbaImage, std::string> compose_window_screen(const imaging::RgbaImage& screenshot,
                                                                     uint32_t width, uint32_t height,
                                                                     const MockupConfig& settings, uint32_t top_inset);

}  // namespace morvane::mockup
