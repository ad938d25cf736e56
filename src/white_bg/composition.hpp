// The studio shot: a canvas of one colour, the cut-out scaled to a share of it and placed at its
// centre (optionally shifted), and in flat-lay mode a soft shadow that a light of given direction
// and height casts on the background. All arithmetic is single precision; the live preview of the
// screen repeats it with the same constants, so the file matches what the user saw.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/rgb_image.hpp"
#include "imaging/rgba_image.hpp"
#include "white_bg/records.hpp"

namespace morvane::white_bg {

struct CanvasSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const CanvasSize&) const = default;
};

/// The preset's canvas; "original" is the source's size with each side at least 1.
CanvasSize canvas_size(WhiteBgCanvasPreset preset, uint32_t source_width, uint32_t source_height);

/// The subject's rectangle on the canvas, in pixels.
struct PlaceRect {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    bool operator==(const PlaceRect&) const = default;
};

/// The cut-out (cw x ch) fitted within content_ratio (0.2..0.95) of the canvas, keeping its aspect,
/// centred and shifted by the offsets (-0.5..0.5, fractions of the canvas).
PlaceRect place_rect(CanvasSize canvas, uint32_t cutout_width, uint32_t cutout_height, float content_ratio,
                     float offset_x, float offset_y);

/// A transparent canvas with the cut-out resampled (Lanczos-3, alpha-weighted) to the rectangle's
/// rounded size and copied at its rounded origin; what falls outside is dropped.
/// Errors: "subject buffer error: ", "subject resize failed: " + cause.
std::expected<imaging::RgbaImage, std::string> place_subject_on_canvas(const imaging::RgbaImage& cutout,
                                                                       CanvasSize canvas, const PlaceRect& rect);

/// The light of the flat-lay shadow, as the request gives it (ranges applied when rendering).
struct ShadowLight {
    float azimuth = 315.0f;
    float elevation = 62.0f;
    float intensity = 0.58f;
    float softness = 0.48f;
};

/// The shadow on the reduced working grid, and the canvas it stretches over. Values run from 0
/// (background untouched) to 1 (black); the canvas values are sampled bilinearly a row at a time,
/// so no canvas-sized float map is ever held.
class ShadowMap {
public:
    ShadowMap() = default;
    ShadowMap(CanvasSize canvas, uint32_t grid_width, uint32_t grid_height, std::vector<float> grid);

    CanvasSize canvas() const { return canvas_; }
    uint32_t grid_width() const { return grid_width_; }
    uint32_t grid_height() const { return grid_height_; }
    /// The working grid, row by row; empty when nothing is shadowed.
    std::span<const float> grid() const { return grid_; }
    bool empty() const { return grid_.empty(); }

    /// The canvas values of row y (out holds the canvas width).
    void canvas_row(uint32_t y, std::span<float> out) const;
    /// One canvas value (for inspection; canvas_row is the fast road).
    float at(uint32_t x, uint32_t y) const;

private:
    struct Column {
        uint32_t x0, x1;
        float tx;
    };
    CanvasSize canvas_;
    uint32_t grid_width_ = 0;
    uint32_t grid_height_ = 0;
    std::vector<float> grid_;
    std::vector<Column> columns_;  // per canvas column, when the grid differs from the canvas
};

/// Working grid of a canvas: at most 512 on the long side, at least 32 per side.
CanvasSize shadow_grid_size(CanvasSize canvas);

/// The flat-lay shadow of the cut-out placed at `rect`: three shifted, blurred and weighted layers
/// of its coverage on the working grid. All zero (an empty map) at intensity 0.001 or less.
ShadowMap render_flat_lay_shadow(const imaging::RgbaImage& cutout, CanvasSize canvas, const PlaceRect& rect,
                                 const ShadowLight& light);

/// Normalised Gaussian taps for sigma: one tap below 0.3, else 2R + 1 with R = ceil(3 sigma) in 1..96.
std::vector<float> gaussian_kernel(float sigma);

/// The canvas over a plain background; the canvas's pixels are reused for the result.
imaging::RgbImage composite_over_background(imaging::RgbaImage canvas, imaging::RgbColor background);
/// The same with the background darkened by the shadow (the subject's own pixels are not).
imaging::RgbImage composite_with_shadow(imaging::RgbaImage canvas, const ShadowMap& shadow,
                                        imaging::RgbColor background);

/// JPEG (no metadata), PNG (RGB) or lossy WebP, quality clamped to 10..100.
std::expected<std::vector<uint8_t>, std::string> encode_white_bg_output(const imaging::RgbImage& image,
                                                                        OutputFormat format, uint8_t quality);

/// The RGB picture as opaque RGBA.
imaging::RgbaImage widen_to_rgba(const imaging::RgbImage& image);

/// place_rect, place_subject_on_canvas, and the shadow and composite the settings ask for.
/// `between` is called after the shadow (a cancel point); a failure it returns ends the work.
std::expected<imaging::RgbImage, std::string> compose_white_bg(
    const imaging::RgbaImage& cutout, CanvasSize canvas, const WhiteBgStepConfig& settings,
    imaging::RgbColor background, const std::function<std::expected<void, std::string>()>& between = {});

}  // namespace morvane::white_bg
