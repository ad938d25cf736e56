// Capsules are visited over their bounding box, clipped to the mask; every bound is formed in
// floats and clipped before it becomes an index, so a huge radius or coordinate only widens the
// box to the mask's own edges.
#include "cutout/brush_strokes.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/helpers/saturating_cast.hpp"

namespace morvane::cutout {
namespace {

bool finite(StrokePoint p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

/// Whether the mask, and the hint map when one is given, hold a whole width x height plane.
bool fits(std::span<const uint8_t> mask, std::span<const uint8_t> hints, uint32_t width, uint32_t height) {
    const uint64_t pixels = uint64_t{width} * height;
    return mask.size() >= pixels && (hints.empty() || hints.size() >= pixels);
}

/// The pixel indices [first, last] whose cells meet [lo, hi] (floats), clipped to 0..side-1; false
/// when none do.
bool pixel_span(float lo, float hi, uint32_t side, uint32_t& first, uint32_t& last) {
    const int64_t a = imaging::saturating_cast<int64_t>(std::floor(lo));
    const int64_t b = imaging::saturating_cast<int64_t>(std::ceil(hi));
    if (b < 0 || a > int64_t{side} - 1 || a > b) return false;
    first = uint32_t(std::max<int64_t>(a, 0));
    last = uint32_t(std::min<int64_t>(b, int64_t{side} - 1));
    return true;
}

uint8_t unit_to_byte(float v) {
    return uint8_t(std::clamp(imaging::saturating_cast<int32_t>(v * 255.0f + 0.5f), 0, 255));
}

}  // namespace

void stamp_brush_segment(StrokePoint a, StrokePoint b, const BrushTip& tip, BrushMode mode, uint32_t width,
                         uint32_t height, std::span<uint8_t> mask, std::span<uint8_t> edge_hints) {
    const float R = tip.outer_radius, r = tip.inner_radius, f = tip.feather;
    if (!finite(a) || !finite(b) || !std::isfinite(R) || !std::isfinite(r) || !std::isfinite(f) || !(f > 0.0f))
        return;
    if (width == 0 || height == 0 || !fits(mask, edge_hints, width, height)) return;
    uint32_t x_first = 0, x_last = 0, y_first = 0, y_last = 0;
    if (!pixel_span(std::min(a[0], b[0]) - R, std::max(a[0], b[0]) + R, width, x_first, x_last) ||
        !pixel_span(std::min(a[1], b[1]) - R, std::max(a[1], b[1]) + R, height, y_first, y_last))
        return;
    const bool hints = !edge_hints.empty();
    const float ex = b[0] - a[0], ey = b[1] - a[1];
    const float length_sq = ex * ex + ey * ey;
    const bool segment = length_sq > 0.000001f;
    for (uint32_t y = y_first; y <= y_last; ++y) {
        const float cy = float(y) + 0.5f;
        const size_t row = size_t{y} * width;
        for (uint32_t x = x_first; x <= x_last; ++x) {
            const float cx = float(x) + 0.5f;
            float t = segment ? ((cx - a[0]) * ex + (cy - a[1]) * ey) / length_sq : 0.0f;
            // An overflowing product gives NaN here; the segment's start stands in.
            t = t > 0.0f ? std::min(t, 1.0f) : 0.0f;
            const float dx = cx - (a[0] + t * ex), dy = cy - (a[1] + t * ey);
            const float d = std::sqrt(dx * dx + dy * dy);
            if (!(d <= R)) continue;
            const size_t i = row + x;
            if (mode == BrushMode::Edge) {
                if (hints) edge_hints[i] = 128;
                continue;
            }
            float c = 1.0f;
            if (d > r) {
                const float u = std::clamp((R - d) / f, 0.0f, 1.0f);
                c = u * u * (3.0f - 2.0f * u);
            }
            const float m = float(mask[i]) / 255.0f;
            if (mode == BrushMode::Keep) {
                mask[i] = unit_to_byte((1.0f - m) * c + m);
                if (hints && c >= 0.5f) edge_hints[i] = 255;
            } else if (mode == BrushMode::Erase) {
                mask[i] = unit_to_byte(m * (1.0f - c));
                if (hints && c >= 0.5f) edge_hints[i] = 0;
            }
        }
    }
}

void apply_brush_strokes(std::span<const BrushStroke> strokes, uint32_t region_width, uint32_t region_height,
                         uint32_t width, uint32_t height, float origin_x, float origin_y, std::span<uint8_t> mask,
                         std::span<uint8_t> edge_hints) {
    if (width == 0 || height == 0 || strokes.empty() || !fits(mask, edge_hints, width, height)) return;
    const float sx = float(width) / float(std::max<uint32_t>(region_width, 1));
    const float sy = float(height) / float(std::max<uint32_t>(region_height, 1));
    const float radius_scale = (sx + sy) / 2.0f;
    const auto to_output = [&](StrokePoint p) { return StrokePoint{(p[0] - origin_x) * sx, (p[1] - origin_y) * sy}; };
    for (const BrushStroke& stroke : strokes) {
        if (stroke.points.empty()) continue;
        const float scaled = stroke.radius * radius_scale;
        // An overflowing request value (inf) or NaN would make the capsule cover everything.
        if (!std::isfinite(scaled)) continue;
        BrushTip tip;
        tip.outer_radius = std::max(scaled, 1.0f);
        const float hardness = stroke.hardness > 0.0f ? std::min(stroke.hardness, 1.0f) : 0.0f;
        tip.inner_radius = hardness * tip.outer_radius;
        tip.feather = std::max(tip.outer_radius - tip.inner_radius, 0.5f);
        if (stroke.points.size() == 1) {
            const StrokePoint p = to_output(stroke.points.front());
            stamp_brush_segment(p, p, tip, stroke.mode, width, height, mask, edge_hints);
            continue;
        }
        for (size_t k = 1; k < stroke.points.size(); ++k)
            stamp_brush_segment(to_output(stroke.points[k - 1]), to_output(stroke.points[k]), tip, stroke.mode, width,
                                height, mask, edge_hints);
    }
}

}  // namespace morvane::cutout
