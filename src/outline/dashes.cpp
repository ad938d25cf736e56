// Each loop carries a whole number of evenly spaced dashes, so no seam shows where it closes; a
// dash is drawn as at most 32 short capsules, each touching only its own box of pixels.
#include <algorithm>
#include <cmath>

#include "imaging/helpers/saturating_cast.hpp"
#include "outline/contours.hpp"
#include "outline/renderer.hpp"

namespace morvane::outline {

namespace {

using P = std::array<float, 2>;

// std::clamp hands a NaN back unchanged because its comparisons are all false, so NaN becomes the
// lower bound here before it can reach the geometry.
float clampf(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

float smooth(float t) {
    t = clampf(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The distance from a pixel centre to the segment becomes coverage that falls smoothly from 1 at
// radius - 0.85 to 0 at radius + 0.85. With radius 2 a pixel is full up to a distance of 1.15,
// half covered at 2 and untouched from 2.85 on.
void draw_capsule(std::vector<float>& mask, uint32_t width, uint32_t height, P a, P b, float radius) {
    const float reach = radius + 0.85f;
    const float lo_x = std::floor(std::min(a[0], b[0]) - reach), hi_x = std::ceil(std::max(a[0], b[0]) + reach);
    const float lo_y = std::floor(std::min(a[1], b[1]) - reach), hi_y = std::ceil(std::max(a[1], b[1]) + reach);
    // A box wholly off the mask is dropped before the casts to unsigned below, and because the
    // test is negated a NaN bound is dropped too.
    if (!(hi_x >= 0.0f && hi_y >= 0.0f && lo_x <= float(width) - 1.0f && lo_y <= float(height) - 1.0f)) return;
    const auto x0 = uint32_t(std::max(lo_x, 0.0f)), y0 = uint32_t(std::max(lo_y, 0.0f));
    const auto x1 = uint32_t(std::min(hi_x, float(width) - 1.0f)), y1 = uint32_t(std::min(hi_y, float(height) - 1.0f));
    const float abx = b[0] - a[0], aby = b[1] - a[1];
    const float len2 = abx * abx + aby * aby;
    for (uint32_t y = y0; y <= y1; ++y) {
        for (uint32_t x = x0; x <= x1; ++x) {
            const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
            float d;
            // Ends that nearly coincide are drawn as a round dot, which also keeps a zero len2 out
            // of the division below.
            if (len2 < 1e-6f) {
                d = std::hypot(cx - a[0], cy - a[1]);
            } else {
                // Clamping the projection to the segment makes pixels beyond an end measure to
                // that end point, which gives the capsule its round caps.
                const float t = std::clamp(((cx - a[0]) * abx + (cy - a[1]) * aby) / len2, 0.0f, 1.0f);
                d = std::hypot(cx - (a[0] + t * abx), cy - (a[1] + t * aby));
            }
            if (d >= reach) continue;
            const float cover = 1.0f - smooth((d - (radius - 0.85f)) / 1.7f);
            float& m = mask[size_t(y) * width + x];
            // Successive capsules of a dash overlap at their shared joint; keeping the larger
            // value stops the joint from being counted twice.
            m = std::max(m, cover);
        }
    }
}

}  // namespace

// `lengths` must hold n + 1 running sums that start at 0 and end with the closed perimeter. The
// position wraps around that perimeter: with a total of 100, s = -10 lands at 90 and s = 100 on
// the first point. No points or too few sums give the origin.
std::array<float, 2> point_at_arc_length(std::span<const P> points, std::span<const float> lengths, float s) {
    const size_t n = points.size();
    if (n == 0 || lengths.size() < n + 1) return {0, 0};
    const float total = lengths[n];
    if (total > 0.0f) {
        s = std::fmod(s, total);
        if (s < 0.0f) s += total;
    } else {
        s = 0.0f;
    }
    // The last cumulative length not above s, at most n - 1.
    size_t i = size_t(std::upper_bound(lengths.begin(), lengths.begin() + n, s) - lengths.begin());
    i = i == 0 ? 0 : std::min(i - 1, n - 1);
    // Repeated points make an edge of length zero, and the 1e-6 floor keeps the division finite.
    const float t = std::clamp((s - lengths[i]) / std::max(lengths[i + 1] - lengths[i], 1e-6f), 0.0f, 1.0f);
    const P& a = points[i];
    const P& b = points[(i + 1) % n];
    return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
}

DashLayout dash_layout(float total, float period_target, float duty) {
    DashLayout layout;
    auto count = imaging::saturating_cast<uint32_t>(std::round(total / period_target));
    if (count < 4) count = 3;
    layout.count = count;
    // Dividing by the whole count adjusts the pitch until the dashes fit the loop: a total of 1020
    // with a target of 50 gives 20 dashes at pitch 51, each 30.6 long for a duty of 0.6.
    layout.pitch = total / float(count);
    layout.length = duty * layout.pitch;
    return layout;
}

std::vector<float> render_dash_mask(const PreparedOutline& entry, const OutlineConfig& c, uint32_t x0, uint32_t y0,
                                    uint32_t width, uint32_t height) {
    std::vector<float> mask(size_t(width) * height, 0.0f);
    if (!entry.contour_grid) return mask;
    const float u = float(std::max(entry.ref_dim, 1u));
    const float base = clampf(c.dash_base_width_ratio, 0.0f, 0.12f) * u;
    const float offset = clampf(c.dash_offset_ratio, 0.0f, 0.08f) * u;
    const float stroke = clampf(c.dash_stroke_ratio, 0.001f, 0.05f) * u;
    const float length = clampf(c.dash_length_ratio, 0.005f, 0.12f) * u;
    const float gap = clampf(c.dash_gap_ratio, 0.005f, 0.12f) * u;
    const std::vector<OutlineLoop> loops = trace_contours(*entry.contour_grid, entry.grid_width, entry.grid_height,
                                                          std::max(offset + base, 0.5f), min_loop_perimeter(entry));
    if (loops.empty() || stroke <= 0.1f) return mask;
    // A thick stroke can lengthen the period but leaves the duty alone: gap 5, length 5 and stroke
    // 12 give a period of 18 instead of 10, still with a duty of 0.5.
    const float period = std::max(gap + length, 1.5f * stroke);
    const float duty = std::clamp(length / std::max(gap + length, 0.0001f), 0.15f, 0.85f);
    const float spacing = std::max(0.8f * stroke, 3.0f);
    const float radius = std::max(0.5f * stroke, 0.5f);
    for (const OutlineLoop& loop : loops) {
        const size_t n = loop.size();
        if (n < 3) continue;
        std::vector<P> points(n);
        // Fractions become work-canvas pixels relative to the window's corner, so points may be
        // negative or past the window; draw_capsule does the clipping.
        for (size_t i = 0; i < n; ++i)
            points[i] = {loop[i][0] * float(entry.work_width) - float(x0), loop[i][1] * float(entry.work_height) - float(y0)};
        // The modulo below adds the closing edge, so the last sum is the whole perimeter that
        // point_at_arc_length wraps around.
        std::vector<float> lengths(n + 1, 0.0f);
        for (size_t i = 0; i < n; ++i) {
            const P& a = points[i];
            const P& b = points[(i + 1) % n];
            lengths[i + 1] = lengths[i] + std::hypot(b[0] - a[0], b[1] - a[1]);
        }
        const float total = lengths[n];
        if (total < 2.0f * stroke) continue;
        const DashLayout layout = dash_layout(total, period, duty);
        // A dash of 30.6 with a stroke of 6 has a spacing of 4.8 and so takes 7 capsules. Once the
        // cap of 32 is reached, longer dashes get longer capsules instead of more.
        const auto samples = uint32_t(std::clamp(std::ceil(layout.length / spacing), 1.0f, 32.0f));
        for (uint32_t i = 0; i < layout.count; ++i) {
            const float s = float(i) * layout.pitch;
            P previous = point_at_arc_length(points, lengths, s);
            for (uint32_t j = 1; j <= samples; ++j) {
                const P next = point_at_arc_length(points, lengths, s + float(j) / float(samples) * layout.length);
                draw_capsule(mask, width, height, previous, next, radius);
                previous = next;
            }
        }
    }
    return mask;
}

}  // namespace morvane::outline
