// One pass over the canvas with a constant amount of work per pixel: at most two bilinear samples
// of the work planes plus a look-up in the dash mask, which is built once before the pass.
#include "outline/renderer.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/colour_strings.hpp"
#include "imaging/helpers/huge_pages.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/saturating_cast.hpp"

namespace morvane::outline {

namespace {

// Turns a prepared outline and its config into final pixels. The config's ratios are clamped and
// scaled to work pixels, the reach of the border and shadow is derived from them, and that reach
// decides which rectangle of the work canvas is output. Each output pixel then stacks its layers
// from bottom to top in a local accumulator and is converted to straight alpha at the end. Output
// and dash mask use canvas coordinates, the planes use work coordinates, and the two differ by the
// rectangle's origin. Sizing and drawing share constants such as the glow's 2.15, so change them
// together or layers get cut off.
struct Rgb {
    float r = 0, g = 0, b = 0;
};

// Text that does not parse selects the fallback, so a bad colour never stops a render.
Rgb colour_or(const std::string& text, Rgb fallback) {
    auto parsed = imaging::parse_hex_color(text);
    if (!parsed) return fallback;
    return {float(parsed->r) / 255.0f, float(parsed->g) / 255.0f, float(parsed->b) / 255.0f};
}

/// NaN gives lo: the first comparison is false for it. Written as two selects so that it becomes
/// a max and a min instruction, with no branch.
float clampf(float v, float lo, float hi) {
    v = v > lo ? v : lo;
    return v < hi ? v : hi;
}

// Cubic ramp from 0 to 1 with zero slope at both ends, so edges built on it show no crease. For
// example 0.25 gives 0.0625 * 2.5 = 0.156, and 0.5 stays 0.5.
float smooth(float t) {
    t = clampf(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Holds colour multiplied by alpha, while over() takes a straight colour. Layers must arrive
// bottom first: 0.5 laid over 0.5 gives alpha 0.5 * 0.5 + 0.5 = 0.75.
struct Accumulator {
    float r = 0, g = 0, b = 0, a = 0;
    void over(Rgb c, float alpha) {
        const float keep = 1.0f - alpha;
        r = r * keep + alpha * c.r;
        g = g * keep + alpha * c.g;
        b = b * keep + alpha * c.b;
        a = a * keep + alpha;
    }
};

// The conversion truncates, which for the clamped, non-negative value is the floor.
uint8_t store(float v) { return uint8_t(clampf(v * 255.0f + 0.5f, 0.0f, 255.0f)); }

/// The effective values of a config for a reference size u.
struct Effective {
    float w, g, f, ow, base, glow_r, intensity, opacity, blur, dist, theta, dx, dy, extra;
};

// Both the sizing and the drawing go through these clamps, so they see the same limits. With u =
// 1000 a width ratio of 0.3 is cut to 0.2 and gives 200 pixels.
Effective effective(const OutlineConfig& c, float u) {
    Effective e{};
    e.w = clampf(c.width_ratio, 0.0f, 0.2f) * u;
    e.g = clampf(c.gap_ratio, 0.0f, 0.05f) * u;
    // The feather is a share of the clamped band width, not of u, so it can take up at most a
    // quarter of the band.
    e.f = clampf(c.feather_ratio, 0.0f, 0.25f) * e.w;
    e.ow = clampf(c.outer_width_ratio, 0.0f, 0.15f) * u;
    e.base = clampf(c.dash_base_width_ratio, 0.0f, 0.12f) * u;
    // At least one pixel, because the glow divides by this radius.
    e.glow_r = std::max(clampf(c.glow_radius_ratio, 0.005f, 0.25f) * u, 1.0f);
    e.intensity = clampf(c.glow_intensity, 0.0f, 1.5f);
    e.opacity = clampf(c.shadow.opacity, 0.0f, 1.0f);
    e.blur = clampf(c.shadow.blur_ratio, 0.0f, 0.15f) * u;
    e.dist = clampf(c.shadow.distance_ratio, 0.0f, 0.12f) * u;
    // An infinite angle would make the sine and cosine NaN, so a non-finite one counts as 0
    // degrees.
    e.theta = (std::isfinite(c.shadow.angle_deg) ? c.shadow.angle_deg : 0.0f) * 0.017453292f;
    e.dx = clampf(c.offset.offset_x_ratio, -0.15f, 0.15f) * u;
    e.dy = clampf(c.offset.offset_y_ratio, -0.15f, 0.15f) * u;
    e.extra = clampf(c.extra_padding_ratio, 0.0f, 0.15f) * u + 2.0f;
    return e;
}

float reference(const PreparedOutline& entry) { return float(std::max(entry.ref_dim, 1u)); }

/// Bilinear sample of a work-size plane; the caller has checked 0 <= sx < w - 1, 0 <= sy < h - 1,
/// so truncating is the floor (std::floor is a library call on the baseline instruction set).
template <class Plane>
[[gnu::always_inline]] inline float bilinear(const Plane& plane, uint32_t w, uint32_t h, float sx, float sy) {
    const auto x0 = uint32_t(sx), y0 = uint32_t(sy);
    const uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    // The fractions are the weights of the right and lower neighbours: sx = 2.25 takes 0.75 of
    // column 2 and 0.25 of column 3.
    const float tx = sx - float(x0), ty = sy - float(y0);
    const size_t r0 = size_t(y0) * w, r1 = size_t(y1) * w;
    const float a = plane[r0 + x0], b = plane[r0 + x1], c = plane[r1 + x0], d = plane[r1 + x1];
    const float top = a + (b - a) * tx;
    const float bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

// The upper bounds are strict so that a right and a lower neighbour exist. A NaN coordinate fails
// the test, and so does every coordinate on a plane one pixel wide or high.
bool inside_samples(float sx, float sy, uint32_t w, uint32_t h) {
    return sx >= 0.0f && sy >= 0.0f && sx < float(w) - 1.0f && sy < float(h) - 1.0f;
}

}  // namespace

// The extent carries 2 pixels of margin for the soft edge, the inner value does not: a solid band
// of 40 with a gap of 10 gives 52 and 50. The shadow is measured from the inner value.
StyleExtent outline_style_extent(const OutlineConfig& c, float u) {
    const Effective e = effective(c, u);
    switch (c.style) {
        case OutlineStyle::Solid: return {e.w + e.g + 2.0f, e.w + e.g};
        case OutlineStyle::Double: return {e.w + e.g + e.ow + 2.0f, e.w + e.g + e.ow};
        case OutlineStyle::Dashed: {
            const float reach = e.base + clampf(c.dash_offset_ratio, 0.0f, 0.08f) * u +
                                0.75f * clampf(c.dash_stroke_ratio, 0.001f, 0.05f) * u;
            return {std::max(e.base, reach) + 2.0f, e.base};
        }
        // The glow has no firm outer band, so its inner value is 0 and a shadow starts from the
        // subject itself.
        case OutlineStyle::Glow: return {2.15f * clampf(c.glow_radius_ratio, 0.005f, 0.25f) * u + 2.0f, 0.0f};
    }
    return {};
}

CanvasRect outline_canvas_rect(const PreparedOutline& entry, const OutlineConfig& c) {
    // The source area sits at (pad, pad) on the work canvas. The style plays no part here, so
    // whatever reaches past the source edges is cut off.
    if (c.canvas_mode == OutlineCanvasMode::KeepOriginal)
        return {entry.pad_px, entry.pad_px, std::max(entry.source_width, 1u), std::max(entry.source_height, 1u)};
    const float u = reference(entry);
    const Effective e = effective(c, u);
    const StyleExtent se = outline_style_extent(c, u);
    float left = se.extent, right = se.extent, top = se.extent, bottom = se.extent;
    // The offset silhouette is moved but not widened, so only the side it moves towards needs its
    // shift plus the margin.
    if (c.offset.enabled) {
        right = std::max(right, std::max(e.dx, 0.0f) + 2.0f);
        left = std::max(left, std::max(-e.dx, 0.0f) + 2.0f);
        bottom = std::max(bottom, std::max(e.dy, 0.0f) + 2.0f);
        top = std::max(top, std::max(-e.dy, 0.0f) + 2.0f);
    }
    if (c.shadow.enabled && c.shadow.opacity > 0.005f) {
        // The blurred shadow fades to nothing 1.35 blur radii past the band, so 1.45 covers it: a
        // blur of 20 ends at 27 and gets 29.
        const float reach = se.inner + 1.45f * e.blur;
        // This is the shadow's own displacement: 0 degrees moves it left, 90 degrees moves it
        // down. A shift to the right adds room there and takes it from the left, but the style's
        // extent remains the minimum.
        const float sx = -std::cos(e.theta) * e.dist, sy = std::sin(e.theta) * e.dist;
        right = std::max(right, reach + 2.0f + sx);
        left = std::max(left, reach + 2.0f - sx);
        bottom = std::max(bottom, reach + 2.0f + sy);
        top = std::max(top, reach + 2.0f - sy);
    }
    const float pad = float(entry.pad_px);
    const auto& b = entry.bbox;
    const auto ww = int64_t(entry.work_width), wh = int64_t(entry.work_height);
    // The box is in source pixels, so the pad moves it onto the work canvas, and rounding goes
    // outwards. Pad 280, box at 100, reach 52 and extra 2 give 326. The cast saturates before the
    // clamp, as converting an out-of-range float would be undefined.
    const int64_t x0 = std::clamp<int64_t>(
        imaging::saturating_cast<int64_t>(std::floor(pad + float(b.x) - left - e.extra)), 0, std::max<int64_t>(ww - 1, 0));
    const int64_t y0 = std::clamp<int64_t>(
        imaging::saturating_cast<int64_t>(std::floor(pad + float(b.y) - top - e.extra)), 0, std::max<int64_t>(wh - 1, 0));
    // The lower bound x0 + 1 keeps the rectangle at least one pixel wide. The upper bound keeps it
    // on the work canvas, which the unchecked plane look-ups in render_outline depend on.
    const int64_t x1 = std::clamp<int64_t>(
        imaging::saturating_cast<int64_t>(std::ceil(pad + float(b.x) + float(b.width) + right + e.extra)), x0 + 1,
        std::max(ww, x0 + 1));
    const int64_t y1 = std::clamp<int64_t>(
        imaging::saturating_cast<int64_t>(std::ceil(pad + float(b.y) + float(b.height) + bottom + e.extra)), y0 + 1,
        std::max(wh, y0 + 1));
    return {uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
}

imaging::RgbaImage render_outline(const PreparedOutline& entry, const OutlineConfig& c) {
    const CanvasRect rect = outline_canvas_rect(entry, c);
    imaging::RgbaImage out{rect.width, rect.height, {}};
    imaging::resize_huge(out.pixels, imaging::RgbaImage::byte_size(rect.width, rect.height));
    const uint32_t ww = entry.work_width, wh = entry.work_height;
    // Without its planes an entry returns here, with the buffer sized but no layer drawn.
    if (!entry.distance_field || !entry.soft_mask || !entry.work_image || ww == 0 || wh == 0) return out;
    const auto& field = *entry.distance_field;
    const auto& soft = *entry.soft_mask;
    const std::vector<uint8_t>& subject = entry.work_image->pixels;

    const float u = reference(entry);
    const Effective e = effective(c, u);
    const StyleExtent se = outline_style_extent(c, u);
    const Rgb background = colour_or(c.background_color, {1, 1, 1});
    const Rgb band = colour_or(c.color, {1, 1, 1});
    const Rgb outer = colour_or(c.outer_color, {0.067f, 0.067f, 0.067f});
    const Rgb dash_base = colour_or(c.dash_base_color, {1, 1, 1});
    const Rgb dash = colour_or(c.dash_color, {0.094f, 0.094f, 0.106f});
    const Rgb shadow_colour = colour_or(c.shadow.color, {0, 0, 0});
    const Rgb offset_colour = colour_or(c.offset.color, {1, 0.302f, 0.31f});
    // The signs are opposite to those in outline_canvas_rect: to move a shadow left, each pixel
    // has to sample to its right.
    const float shadow_x = std::cos(e.theta) * e.dist, shadow_y = -std::sin(e.theta) * e.dist;
    const bool draw_shadow = c.shadow.enabled && e.opacity > 0.0001f;
    const std::vector<float> dashes = c.style == OutlineStyle::Dashed
                                          ? render_dash_mask(entry, c, rect.x0, rect.y0, rect.width, rect.height)
                                          : std::vector<float>{};
    const float glow_extent = 2.15f * e.glow_r;

    // Runs on several threads at once: it reads shared data, writes only the four bytes at px and
    // keeps its layers in a local.
    const auto pixel = [&](uint32_t x, uint32_t y, uint8_t* px) {
        const uint32_t X = rect.x0 + x, Y = rect.y0 + y;
        const uint8_t* s = subject.data() + (size_t(Y) * ww + X) * 4;
        // Every layer lies under the subject, so an opaque subject pixel is the result as it is.
        if (s[3] == 255) {
            std::copy_n(s, 4, px);
            return;
        }
        const float fx = float(X), fy = float(Y);
        const float M = field[size_t(Y) * ww + X];
        Accumulator L;
        // Starting at alpha 1 keeps the pixel opaque through every later layer, since 1 * (1 -
        // alpha) + alpha is 1.
        if (c.background_mode == OutlineBackgroundMode::Solid) L = {background.r, background.g, background.b, 1.0f};
        if (c.offset.enabled) {
            const float sx = fx - e.dx, sy = fy - e.dy;
            if (inside_samples(sx, sy, ww, wh)) {
                const float v = bilinear(soft, ww, wh, sx, sy);
                if (v > 0.0001f) L.over(offset_colour, std::min(v, 1.0f));
            }
        }
        if (draw_shadow) {
            const float sx = fx + shadow_x, sy = fy + shadow_y;
            // Beyond the plane the distance counts as the entry's maximum. Subtracting the inner
            // value then makes the border cast the shadow along with the subject.
            float v = inside_samples(sx, sy, ww, wh) ? bilinear(field, ww, wh, sx, sy) : entry.max_distance_px;
            v -= se.inner;
            float alpha;
            // A tiny blur gets a plain 1.5 pixel edge centred on the band's end, which also keeps
            // a blur of 0 out of the division below.
            if (e.blur <= 0.6f) {
                alpha = (1.0f - smooth((v + 0.75f) / 1.5f)) * e.opacity;
            } else {
                // With a blur of 20 the cover falls from 1 at v = -7 to 0 at v = 27. Halfway, at v
                // = 10, the curve gives (0.275 + 0.45) * 0.5 = 0.36 of the opacity, a lighter tail
                // than the cover alone.
                const float cover = 1.0f - smooth((v + 0.35f * e.blur) / (1.7f * e.blur));
                alpha = (0.55f * cover + 0.45f) * cover * e.opacity;
            }
            if (alpha > 0.0001f) L.over(shadow_colour, std::min(alpha, 1.0f));
        }
        // With no gap the ramp would already stand at 0.5 where M is 0 and leave a faint seam
        // against the subject, so it is skipped.
        const float inner_edge = e.g <= 0.01f ? 1.0f : smooth((M - (e.g - 0.75f)) / 1.5f);
        switch (c.style) {
            case OutlineStyle::Solid: {
                // The feather is taken from inside the band, so the outer end stays put: width 40,
                // gap 10 and feather 4 fade from 45.25 to 50.75.
                const float edge = smooth((M - (e.w + e.g - e.f - 0.75f)) / (1.5f + e.f));
                const float alpha = clampf(inner_edge * (1.0f - edge), 0.0f, 1.0f);
                if (alpha > 0.0001f) L.over(band, alpha);
                break;
            }
            case OutlineStyle::Double: {
                // The outer colour fills the whole depth from the gap outwards and the inner band
                // is laid on top, so no background shows through where they meet.
                const float e1 = smooth((M - (e.ow + e.w + e.g - 0.75f)) / 1.5f);
                const float a1 = clampf(inner_edge * (1.0f - e1), 0.0f, 1.0f);
                if (a1 > 0.0001f) L.over(outer, a1);
                const float e2 = smooth((M - (e.w + e.g - 0.75f)) / 1.5f);
                const float a2 = clampf(inner_edge * (1.0f - e2), 0.0f, 1.0f);
                if (a2 > 0.0001f) L.over(band, a2);
                break;
            }
            case OutlineStyle::Dashed: {
                // A base of 0 would still give alpha 0.5 at distance 0, hence the test.
                if (e.base > 0.01f) {
                    const float alpha = clampf(1.0f - smooth((M - (e.base - 0.75f)) / 1.5f), 0.0f, 1.0f);
                    if (alpha > 0.0001f) L.over(dash_base, alpha);
                }
                // The mask covers only the output rectangle, so it is indexed by x and y, not by X
                // and Y.
                const float m = dashes[size_t(y) * rect.width + x];
                if (m > 0.0001f) L.over(dash, std::min(m, 1.0f));
                break;
            }
            case OutlineStyle::Glow: {
                if (M < glow_extent) {
                    // Fades the last 28 percent of the reach so that the cut-off leaves no ring: a
                    // radius of 100 fades from 154.8 to 215.
                    const float av = smooth((M - 0.72f * glow_extent) / (0.28f * glow_extent));
                    // At one radius from the subject, with intensity 1, this is exp(-1), about
                    // 0.37.
                    const float n = std::exp(-std::pow(M / e.glow_r, 1.5f)) * e.intensity * (1.0f - av);
                    const float core = c.glow_core_edge ? 0.72f * std::exp(-M / std::max(0.22f * e.glow_r, 1.0f)) : 0.0f;
                    // The core adds less where the glow is already strong, and the clamp is needed
                    // because intensity may reach 1.5.
                    const float alpha = clampf(n + core * (1.0f - 0.5f * n), 0.0f, 1.0f);
                    // The core also pulls the colour towards white, by at most 0.55 * 0.72, about
                    // 0.4, right at the subject.
                    const float k = std::min(0.55f, 0.55f * core);
                    const Rgb lit{band.r + k * (1.0f - band.r), band.g + k * (1.0f - band.g), band.b + k * (1.0f - band.b)};
                    if (alpha > 0.0001f) L.over(lit, alpha);
                }
                break;
            }
        }
        const float sa = float(s[3]) / 255.0f;
        if (sa > 0.0001f) L.over({float(s[0]) / 255.0f, float(s[1]) / 255.0f, float(s[2]) / 255.0f}, std::min(sa, 1.0f));
        // Half of one 8-bit step: anything fainter becomes fully transparent black, which also
        // keeps the divisions below away from zero.
        if (L.a <= 0.0019607844f) {
            px[0] = px[1] = px[2] = px[3] = 0;
            return;
        }
        // Dividing by alpha restores the straight colour: white at alpha 0.5 is held as 0.5 and
        // stored as 255 with alpha 128.
        px[0] = store(clampf(L.r / L.a, 0.0f, 1.0f));
        px[1] = store(clampf(L.g / L.a, 0.0f, 1.0f));
        px[2] = store(clampf(L.b / L.a, 0.0f, 1.0f));
        px[3] = store(std::min(L.a, 1.0f));
    };

    // Parts are ranges of whole rows, so no two threads write the same bytes and no lock is
    // needed.
    imaging::run_in_parts(rect.height, imaging::compute_threads(), 32, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            uint8_t* row = out.pixels.data() + y * size_t(rect.width) * 4;
            for (uint32_t x = 0; x < rect.width; ++x) pixel(x, uint32_t(y), row + size_t(x) * 4);
        }
    });
    return out;
}

}  // namespace morvane::outline
