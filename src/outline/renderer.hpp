// The finished sticker from a prepared image: background, offset silhouette, drop shadow, the
// border in one of four styles and the subject on top, every layer computed per pixel from the
// distance field, in single precision.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/rgba_image.hpp"
#include "outline/outline_manager.hpp"
#include "outline/records.hpp"

namespace morvane::outline {

/// How far a style reaches beyond the subject (extent) and where its outermost band ends (inner),
/// in work pixels, for a reference size u.
struct StyleExtent {
    float extent = 0;
    float inner = 0;
};
StyleExtent outline_style_extent(const OutlineConfig& config, float u);

/// The output rectangle on the work canvas.
struct CanvasRect {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t width = 1;
    uint32_t height = 1;

    bool operator==(const CanvasRect&) const = default;
};
CanvasRect outline_canvas_rect(const PreparedOutline& entry, const OutlineConfig& config);

/// Straight-alpha RGBA of the canvas rectangle; never fails. Rows are split over a few threads.
imaging::RgbaImage render_outline(const PreparedOutline& entry, const OutlineConfig& config);

/// The dashes of the "dashed" style as coverage 0..1 over the canvas (width x height, row-major).
std::vector<float> render_dash_mask(const PreparedOutline& entry, const OutlineConfig& config, uint32_t x0,
                                    uint32_t y0, uint32_t width, uint32_t height);

/// The point at arc length s (taken modulo the total) along the closed polyline `points`, whose
/// cumulative lengths `lengths` hold points.size() + 1 values starting at 0.
std::array<float, 2> point_at_arc_length(std::span<const std::array<float, 2>> points, std::span<const float> lengths,
                                         float s);

/// How a closed loop of length `total` is divided for a period target and duty: the dash count
/// (at least 3), the pitch and the dash length.
struct DashLayout {
    uint32_t count = 0;
    float pitch = 0;
    float length = 0;
};
DashLayout dash_layout(float total, float period_target, float duty);

}  // namespace morvane::outline
