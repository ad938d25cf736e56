// Float arithmetic here must round the same on every build: no fused multiply-adds.
#include "imaging/resample/fp_contract_off.hpp"

#include "mockup/blur_shadow.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/helpers/parallel_parts.hpp"
#include "mockup/resize_blend.hpp"

namespace morvane::mockup {
namespace {

// The negated test sends NaN to 0 along with zero and negative values, so the cast meets only
// numbers a byte can hold. Halves round away from zero: 127.5 gives 128.
uint8_t round_to_byte(float value) {
    const float r = std::round(value);
    if (!(r > 0)) return 0;
    return r >= 255 ? 255 : static_cast<uint8_t>(r);
}

// One box pass along rows (running sums, edge values repeated).
void box_rows(const float* in, float* out, uint32_t width, uint32_t height, uint32_t r) {
    // The box is centred on its pixel and so has an odd width: r = 2 averages 5 values. Input and
    // output must be separate buffers, because the running sum later subtracts input values at
    // positions already written.
    const float box = float(2 * r + 1);
    const int64_t last = int64_t{width} - 1;
    for (uint32_t y = 0; y < height; ++y) {
        const float* row = in + size_t(y) * width;
        float* dst = out + size_t(y) * width;
        float sum = 0;
        // Fills the window for x = 0. With r = 2 the indices -2, -1 and 0 all read row[0], so the
        // first value counts three times, followed by row[1] and row[2].
        for (int64_t i = -int64_t{r}; i <= int64_t{r}; ++i) sum += row[std::clamp<int64_t>(i, 0, last)];
        dst[0] = sum / box;
        for (int64_t x = 1; x <= last; ++x) {
            // Moving the window to x brings in x + r and drops x - r - 1, both held to the row, so
            // the sum keeps 2r + 1 terms. With r = 2 and x = 1, row[3] enters and row[0] leaves.
            // Adding before subtracting matters for float rounding, and box_columns keeps the same
            // order.
            sum += row[std::min<int64_t>(x + r, last)];
            sum -= row[std::max<int64_t>(x - r - 1, 0)];
            dst[x] = sum / box;
        }
    }
}

// The same pass along columns, kept row by row: one running sum per column, so every column sees
// exactly the additions and removals of its own pass.
void box_columns(const float* in, float* out, uint32_t width, uint32_t height, uint32_t r,
                 std::vector<float>& sums) {
    const float box = float(2 * r + 1);
    const int64_t last = int64_t{height} - 1;
    // The vector is reused from pass to pass, so the sums of the previous pass must be cleared
    // before the first window is gathered.
    sums.assign(width, 0.0f);
    for (int64_t i = -int64_t{r}; i <= int64_t{r}; ++i) {
        const float* row = in + size_t(std::clamp<int64_t>(i, 0, last)) * width;
        for (uint32_t x = 0; x < width; ++x) sums[x] += row[x];
    }
    for (uint32_t x = 0; x < width; ++x) out[x] = sums[x] / box;
    for (int64_t y = 1; y <= last; ++y) {
        // The row leaving the window is read from the input up to r + 1 rows back, which is why
        // out may not be the same plane as in.
        const float* add = in + size_t(std::min<int64_t>(y + r, last)) * width;
        const float* remove = in + size_t(std::max<int64_t>(y - r - 1, 0)) * width;
        float* dst = out + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            sums[x] += add[x];
            sums[x] -= remove[x];
            dst[x] = sums[x] / box;
        }
    }
}

constexpr float kPi = 3.14159265358979323846f;

float clamp_value(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Expects t within 0..1, so callers clamp first. It is flat at both ends: 0.25 gives 0.15625 and
// 0.5 gives 0.5.
float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

// Black of alpha A laid over one canvas pixel, once the two coverages are known.
void paint_shadow(uint8_t* p, float opacity, float key, float contact) {
    // Joins the two layers by multiplying what each lets through, so their overlap cannot exceed
    // full coverage. With opacity, key and contact all 1 the result is 1 - 0.22 * 0.55 = 0.879.
    float a = 1.0f - (1.0f - 0.78f * opacity * key) * (1.0f - 0.45f * opacity * contact);
    // Coverage this low is about half a step of 8-bit alpha, so the pixel is left untouched. The
    // test also stops NaN and keeps the divisor below above zero.
    if (!(a > 0.002f)) return;
    a = std::min(a, 1.0f);
    // Source-over with unpremultiplied colour: black adds nothing to the channels, so they only
    // shrink by t / out. An opaque 200 under a = 0.5 becomes 100 and stays opaque; a fully
    // transparent pixel becomes black with alpha a.
    const float d = float(p[3]) / 255.0f;
    const float t = (1.0f - a) * d;
    const float out = a + t;
    for (int c = 0; c < 3; ++c) p[c] = round_to_byte(float(p[c]) * t / out);
    p[3] = round_to_byte(out * 255.0f);
}

// Both draw functions write through raw pointers, so they rely on this check that the buffer
// covers the declared size.
bool canvas_ok(const imaging::RgbaImage& canvas) {
    return canvas.width != 0 && canvas.height != 0 &&
           canvas.pixels.size() >= imaging::RgbaImage::byte_size(canvas.width, canvas.height);
}

// floor / ceil of a float bound as a pixel index limited to 0..limit (NaN gives 0).
int64_t pixel_bound(float v, int64_t limit) {
    if (!(v > 0)) return 0;
    // The limit is tested before the cast because converting a float outside the integer's range
    // is undefined. Infinity therefore ends at limit.
    return v >= float(limit) ? limit : int64_t(v);
}

// Columns and rows of a plane that hold a value above 0 (empty when none do).
struct NonZeroBounds {
    int64_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
};

NonZeroBounds non_zero_bounds(const std::vector<float>& plane, uint32_t width, uint32_t height) {
    // Starting from reversed bounds lets the first positive value set all four. If there is none,
    // x1 and y1 stay -1 while x0 and y0 hold the plane's size, so callers must test x1 or y1
    // before using the lower bounds.
    NonZeroBounds b{int64_t{width}, -1, int64_t{height}, -1};
    for (uint32_t y = 0; y < height; ++y) {
        const float* row = plane.data() + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            if (!(row[x] > 0.0f)) continue;
            b.x0 = std::min<int64_t>(b.x0, x);
            b.x1 = std::max<int64_t>(b.x1, x);
            b.y0 = std::min<int64_t>(b.y0, y);
            b.y1 = std::max<int64_t>(b.y1, y);
        }
    }
    return b;
}

}  // namespace

std::vector<float> triple_box_blur(std::span<const float> plane, uint32_t width, uint32_t height, float sigma) {
    std::vector<float> result(plane.begin(), plane.end());
    // Sigma is rounded before the radius is derived: 10 gives 10 / 1.732 = 5.77, hence r = 6 and a
    // box of 13. NaN and negative values fall to n = 0, and the cap keeps the cast in range.
    const float rounded = std::round(sigma);
    const uint32_t n = rounded > 0 ? static_cast<uint32_t>(std::min(rounded, 1.0e9f)) : 0;
    if (n == 0 || width == 0 || height == 0 || plane.size() < uint64_t{width} * height) return result;
    // A box wider than the plane only repeats edge values; the cap keeps an absurd sigma from
    // costing time in proportion to it (no caller comes near it).
    const uint32_t r = std::min(std::max(static_cast<uint32_t>(std::round(float(n) / 1.732f)), 1u),
                                std::max(width, height));

    // The two buffers alternate: rows go from result to scratch and columns come back, so result
    // holds the finished plane after each round.
    std::vector<float> scratch(result.size());
    std::vector<float> sums;
    for (int pass = 0; pass < 3; ++pass) {
        box_rows(result.data(), scratch.data(), width, height, r);
        box_columns(scratch.data(), result.data(), width, height, r, sums);
    }
    return result;
}

void blur_opaque_image(imaging::RgbaImage& image, float sigma) {
    if (!(sigma > 0.4f) || image.width == 0 || image.height == 0) return;
    if (image.pixels.size() < imaging::RgbaImage::byte_size(image.width, image.height)) return;
    // The blur runs on a reduced copy and sigma shrinks with it. A 3840 x 2160 image gives k =
    // 0.25, a 960 x 540 copy, and a sigma of 20 becomes 5.
    const float k = std::min(960.0f / float(std::max(image.width, image.height)), 1.0f);
    const uint32_t work_w = std::max(static_cast<uint32_t>(std::round(float(image.width) * k)), 16u);
    const uint32_t work_h = std::max(static_cast<uint32_t>(std::round(float(image.height) * k)), 16u);
    // True also for a small image with a side under 16, which the minimum above enlarges although
    // k is 1.
    const bool resized = work_w != image.width || work_h != image.height;

    imaging::RgbaImage work;
    if (resized) {
        auto small = resize_rgba(image, std::nullopt, work_w, work_h);
        if (!small) return;
        work = std::move(*small);
    } else {
        work = image;
    }

    const size_t count = size_t(work_w) * work_h;
    // The floor of 1 makes sure the blur still happens after scaling, since triple_box_blur
    // returns a plain copy when sigma rounds to 0.
    const float blur_sigma = std::max(sigma * k, 1.0f);
    std::vector<float> plane(count);
    // Channels are blurred one at a time through the same plane. Alpha takes no part in this loop.
    for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < count; ++i) plane[i] = float(work.pixels[i * 4 + size_t(c)]);
        const std::vector<float> blurred = triple_box_blur(plane, work_w, work_h, blur_sigma);
        for (size_t i = 0; i < count; ++i) work.pixels[i * 4 + size_t(c)] = round_to_byte(blurred[i]);
    }
    for (size_t i = 0; i < count; ++i) work.pixels[i * 4 + 3] = 255;

    if (!resized) {
        image = std::move(work);
        return;
    }
    // The caller's image is replaced only once the enlarged result exists, which is what keeps it
    // intact on failure.
    if (auto back = resize_rgba(work, std::nullopt, image.width, image.height)) image = std::move(*back);
}

std::optional<EffectiveShadow> effective_shadow(const MockupShadowConfig& shadow) {
    EffectiveShadow e;
    // This limit holds for Floating and Dramatic, while Soft raises it to 1. An opacity of 0.8
    // under Dramatic becomes 1.16 and is cut to 0.95.
    float cap = 0.95f;
    switch (shadow.preset) {
        case MockupShadowPreset::None:
            return std::nullopt;
        case MockupShadowPreset::Soft:
            e.opacity = std::max(shadow.opacity, 0.0f);
            e.blur = clamp_value(shadow.blur_ratio, 0.005f, 0.2f);
            e.offset = clamp_value(shadow.offset_y_ratio, 0.0f, 0.15f);
            cap = 1.0f;
            break;
        case MockupShadowPreset::Floating:
            e.opacity = std::max(shadow.opacity * 1.15f, 0.0f);
            e.blur = clamp_value(shadow.blur_ratio * 1.45f, 0.01f, 0.22f);
            e.offset = clamp_value(shadow.offset_y_ratio * 1.65f, 0.01f, 0.18f);
            break;
        case MockupShadowPreset::Dramatic:
            e.opacity = std::max(shadow.opacity * 1.45f, 0.0f);
            e.blur = clamp_value(shadow.blur_ratio * 1.8f, 0.015f, 0.25f);
            e.offset = clamp_value(shadow.offset_y_ratio * 2.0f, 0.015f, 0.2f);
            break;
    }
    e.opacity = std::min(e.opacity, cap);
    // A NaN from outside would survive the clamps above; it draws nothing.
    if (!(e.opacity > 0.001f) || std::isnan(e.blur) || std::isnan(e.offset)) return std::nullopt;
    return e;
}

void draw_box_shadow(imaging::RgbaImage& canvas, int32_t x, int32_t y, uint32_t width, uint32_t height,
                     float corner_radius, float rotation_deg, const MockupShadowConfig& shadow) {
    const auto e = effective_shadow(shadow);
    if (!e || !canvas_ok(canvas)) return;
    // Blur and offset are fractions of the longer side. For a 300 x 600 box, a blur of 0.1 and an
    // offset of 0.05 give a radius of 60 and a shift of 30 pixels.
    const float s = float(std::max(width, height));
    const float offset = e->offset * s;
    const float radius = std::max(e->blur * s, 2.0f);
    // The margin has to exceed the reach of both layers: the key layer fades out 1.45 radii beyond
    // its shifted edge and the contact layer sooner. A smaller margin than that would cut the
    // shadow off in a straight line.
    const float margin = std::ceil(2.6f * radius + offset);

    const float hw = float(width) / 2.0f;
    const float hh = float(height) / 2.0f;
    const float cx = float(x) + hw;
    const float cy = float(y) + hh;
    const float angle = rotation_deg * kPi / 180.0f;
    const float c = std::cos(angle);
    const float sn = std::sin(angle);
    // Half the width and height of the upright rectangle around the turned box. At 90 degrees hw
    // and hh change places.
    const float ex = hh * std::fabs(sn) + hw * std::fabs(c);
    const float ey = hh * std::fabs(c) + hw * std::fabs(sn);

    const int64_t col0 = pixel_bound(std::floor(cx - ex - margin), canvas.width);
    const int64_t col1 = pixel_bound(std::ceil(cx + ex + margin), canvas.width);
    const int64_t row0 = pixel_bound(std::floor(cy - ey - margin), canvas.height);
    const int64_t row1 = pixel_bound(std::ceil(cy + ey + margin), canvas.height);
    if (col0 >= col1 || row0 >= row1) return;

    // A corner cannot be rounder than half the shorter side, otherwise the inner half extents ax
    // and ay would turn negative.
    const float q = std::min({corner_radius, hw, hh});
    const float ax = hw - q;
    const float ay = hh - q;
    // Signed distance to the rounded outline, negative inside. The shift is applied in canvas axes
    // before the point is turned back into the box's frame, so the shadow falls straight down at
    // any rotation. With hw = 50, hh = 100, q = 10 and no turn, a point 60 right of the centre has
    // qx = 20 and lies 10 outside.
    auto distance = [&](float px, float py, float e_shift) {
        const float dx = px - cx;
        const float dy = py - (cy + e_shift);
        const float lx = c * dx + sn * dy;
        const float ly = c * dy - sn * dx;
        const float qx = std::fabs(lx) - ax;
        const float qy = std::fabs(ly) - ay;
        const float ox = std::max(qx, 0.0f);
        const float oy = std::max(qy, 0.0f);
        return std::min(std::max(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - q;
    };
    const float key_span = 2.1f * radius;
    // The contact layer is a tighter, less shifted shadow near the edge. For a radius of 60, m is
    // 18, so it fades from 9 pixels inside the outline to about 24 outside.
    const float m = std::max(0.3f * radius, 1.5f);
    const float contact_shift = 0.24f * offset;

    for (int64_t py = row0; py < row1; ++py) {
        uint8_t* p = canvas.pixels.data() + (uint64_t(py) * canvas.width + uint64_t(col0)) * 4;
        const float pyc = float(py) + 0.5f;
        for (int64_t px = col0; px < col1; ++px, p += 4) {
            const float pxc = float(px) + 0.5f;
            const float dk = distance(pxc, pyc, offset);
            float key;
            if (key_span < 0.000001f) {
                key = dk < -0.65f * radius ? 1.0f : 0.0f;
            } else {
                // Full strength ends 0.65 radii inside the shifted outline and reaches zero 1.45
                // radii outside it. With a radius of 60 that is 39 pixels in and 87 out.
                key = 1.0f - smoothstep(clamp_value((dk + 0.65f * radius) / key_span, 0.0f, 1.0f));
            }
            const float dc = distance(pxc, pyc, contact_shift);
            const float contact = 1.0f - smoothstep(clamp_value((dc + 0.5f * m) / (1.85f * m), 0.0f, 1.0f));
            paint_shadow(p, e->opacity, key, contact);
        }
    }
}

void draw_silhouette_shadow(imaging::RgbaImage& canvas, std::span<const uint8_t> silhouette,
                            uint32_t silhouette_width, uint32_t silhouette_height, const DevicePlacement& placement,
                            float rotation_deg, const MockupShadowConfig& shadow) {
    const auto e = effective_shadow(shadow);
    if (!e || !canvas_ok(canvas)) return;
    if (silhouette_width == 0 || silhouette_height == 0 ||
        silhouette.size() < uint64_t{silhouette_width} * silhouette_height) {
        return;
    }
    // Including 512 in the maximum keeps f at 1 for small canvases, so the plane is not enlarged
    // on their account. A 2048 x 1024 canvas gives f = 0.25 and a 512 x 256 plane.
    const float f = std::min(512.0f / float(std::max({canvas.width, canvas.height, 512u})), 1.0f);
    const uint32_t ww = std::max(static_cast<uint32_t>(std::round(float(canvas.width) * f)), 16u);
    const uint32_t wh = std::max(static_cast<uint32_t>(std::round(float(canvas.height) * f)), 16u);
    std::vector<float> coverage(size_t(ww) * wh, 0.0f);

    const float cx = (float(placement.x) + float(placement.width) / 2.0f) * f;
    const float cy = (float(placement.y) + float(placement.height) / 2.0f) * f;
    // At least one plane pixel, because both sizes are divisors when positions are mapped into the
    // silhouette.
    const float bw = std::max(float(placement.width) * f, 1.0f);
    const float bh = std::max(float(placement.height) * f, 1.0f);
    const float angle = rotation_deg * kPi / 180.0f;
    const float c = std::cos(angle);
    const float sn = std::sin(angle);
    const float ex = std::fabs(sn) * bh / 2.0f + std::fabs(c) * bw / 2.0f + 1.0f;
    const float ey = std::fabs(c) * bh / 2.0f + std::fabs(sn) * bw / 2.0f + 1.0f;

    const int64_t col0 = pixel_bound(std::floor(cx - ex), ww);
    const int64_t col1 = pixel_bound(std::ceil(cx + ex), ww);
    const int64_t row0 = pixel_bound(std::floor(cy - ey), wh);
    const int64_t row1 = pixel_bound(std::ceil(cy + ey), wh);
    const float last_col = float(silhouette_width - 1);
    const float last_row = float(silhouette_height - 1);
    // Picks the nearest silhouette sample for a position in 0..1 and holds it to the last index.
    // With last = 99, 0.5 gives 49.5 and so index 50.
    auto sample_index = [](float v, float last) -> uint64_t {
        const float r = std::round(v * last);
        if (!(r > 0)) return 0;
        return r >= last ? uint64_t(last) : uint64_t(r);
    };
    for (int64_t py = row0; py < row1; ++py) {
        for (int64_t px = col0; px < col1; ++px) {
            const float dx = float(px) + 0.5f - cx;
            const float dy = float(py) + 0.5f - cy;
            // Undoes the rotation about the centre and expresses the point as a fraction of the
            // box. Unturned and 100 wide, a point 25 right of the centre gives u = 0.75.
            const float u = (c * dx + sn * dy) / bw + 0.5f;
            const float w = (c * dy - sn * dx) / bh + 0.5f;
            if (!(u >= 0.0f && u <= 1.0f && w >= 0.0f && w <= 1.0f)) continue;
            const uint64_t sx = sample_index(u, last_col);
            const uint64_t sy = sample_index(w, last_row);
            coverage[size_t(py) * ww + size_t(px)] = float(silhouette[sy * silhouette_width + sx]) / 255.0f;
        }
    }

    // The longer side in plane pixels, so blur and offset shrink with the plane. A 1000 pixel
    // device at f = 0.25 spans 250, and a blur of 0.1 gives sigmas of 25 and 7.
    const float span = f * float(std::max(placement.width, placement.height));
    const float key_sigma = std::max(e->blur * span, 1.0f);
    const float contact_sigma = std::max(0.28f * key_sigma, 1.0f);
    // The blur repeats edge values, so a silhouette cut by the plane's border keeps its strength
    // there instead of fading as if empty space followed.
    const std::vector<float> key = triple_box_blur(coverage, ww, wh, key_sigma);
    const std::vector<float> contact = triple_box_blur(coverage, ww, wh, contact_sigma);
    // Offsets are whole plane rows and are applied when sampling, not in the planes. A span of 250
    // with an offset of 0.04 moves the key layer by 10 rows and the contact layer by 2.
    const float key_offset = std::round(e->offset * span);
    const float contact_offset = std::round(0.22f * e->offset * span);

    // Canvas rows and columns whose samples can reach a value above 0: everything else would get
    // coverage 0 and stay as it is, so it is not visited.
    const NonZeroBounds kb = non_zero_bounds(key, ww, wh);
    const NonZeroBounds cb = non_zero_bounds(contact, ww, wh);
    if (kb.x1 < 0 && cb.x1 < 0) return;
    const float scale_x = float(canvas.width) / float(ww);
    const float scale_y = float(canvas.height) / float(wh);
    // A sample at g touches indices floor(g) and floor(g) + 1: it is 0 unless g lies in (lo - 1, hi + 1).
    auto canvas_range = [](float lo, float hi, float scale, int64_t limit) {
        // Inverts the sampling formula used for gx and gy below, then widens the range slightly
        // against float rounding. For lo = 10, hi = 20 and a scale of 4 it yields 36 to 88, the
        // end excluded.
        const int64_t first = pixel_bound(std::floor((lo - 1.0f + 0.5f) * scale - 0.5f) - 1.0f, limit);
        const int64_t end = pixel_bound(std::ceil((hi + 1.0f + 0.5f) * scale - 0.5f) + 2.0f, limit);
        return std::pair{first, end};
    };
    // An empty plane has a lower bound equal to the plane's width, so the other plane's bound
    // takes its place. Its upper bound of -1 loses the maximum without help.
    const float lo_x = float(std::min(kb.x1 < 0 ? cb.x0 : kb.x0, cb.x1 < 0 ? kb.x0 : cb.x0));
    const float hi_x = float(std::max(kb.x1, cb.x1));
    // Rows also move down by each layer's own offset, so the bounds are shifted before they are
    // merged. The huge constants let the plane with content win.
    const float lo_y = std::min(kb.y1 < 0 ? 1e30f : float(kb.y0) + key_offset,
                                cb.y1 < 0 ? 1e30f : float(cb.y0) + contact_offset);
    const float hi_y = std::max(kb.y1 < 0 ? -1e30f : float(kb.y1) + key_offset,
                                cb.y1 < 0 ? -1e30f : float(cb.y1) + contact_offset);
    const auto [x_first, x_end] = canvas_range(lo_x, hi_x, scale_x, canvas.width);
    const auto [y_first, y_end] = canvas_range(lo_y, hi_y, scale_y, canvas.height);

    // A column's sample position and weights are the same on every row, so they are worked out
    // once; rows are independent and painted in bands side by side.
    struct ColumnTap {
        uint32_t x0 = 0, x1 = 0;
        float wx = 0;
        bool inside = false;
    };
    std::vector<ColumnTap> taps(size_t(std::max<int64_t>(x_end - x_first, 0)));
    for (int64_t xx = x_first; xx < x_end; ++xx) {
        // Maps a pixel centre to plane index space. At a scale of 4, column 10 gives 2.125, so
        // columns 2 and 3 are mixed with weights 0.875 and 0.125.
        const float gx = (float(xx) + 0.5f) * float(ww) / float(canvas.width) - 0.5f;
        ColumnTap& tap = taps[size_t(xx - x_first)];
        tap.inside = gx >= 0.0f && gx <= float(ww - 1);
        if (!tap.inside) continue;
        const float fx = std::floor(gx);
        tap.x0 = uint32_t(fx);
        // At the last column the right neighbour is the column itself, and its weight is then 0.
        tap.x1 = std::min(tap.x0 + 1, ww - 1);
        tap.wx = gx - fx;
    }
    // The bilinear sample of a plane at row position gy and a column's tap; 0 outside the plane.
    struct RowTap {
        const float* r0 = nullptr;
        const float* r1 = nullptr;
        float wy = 0;
    };
    // The returned pointers refer into the plane, which must outlive them and stay unchanged; key
    // and contact are const for the whole painting step.
    auto row_tap = [&](const std::vector<float>& plane, float gy) -> std::optional<RowTap> {
        if (!(gy >= 0.0f && gy <= float(wh - 1))) return std::nullopt;
        const float fy = std::floor(gy);
        const uint32_t y0 = uint32_t(fy);
        const uint32_t y1 = std::min(y0 + 1, wh - 1);
        return RowTap{plane.data() + size_t(y0) * ww, plane.data() + size_t(y1) * ww, gy - fy};
    };
    auto sample = [](const std::optional<RowTap>& row, const ColumnTap& tap) {
        if (!row || !tap.inside) return 0.0f;
        const float top = row->r0[tap.x0] * (1.0f - tap.wx) + row->r0[tap.x1] * tap.wx;
        const float bottom = row->r1[tap.x0] * (1.0f - tap.wx) + row->r1[tap.x1] * tap.wx;
        return top * (1.0f - row->wy) + bottom * row->wy;
    };
    const int64_t rows = std::max<int64_t>(y_end - y_first, 0);
    // Sizes a band at about 65536 pixels: 1024 columns give 64 rows. The inner maximum avoids
    // dividing by zero when there are no columns.
    const size_t min_rows = std::max<size_t>(1, (size_t{1} << 16) / std::max<size_t>(taps.size(), 1));
    // Bands share key, contact and taps for reading only and write just their own canvas rows.
    // Ranges must not overlap, because paint_shadow reads each pixel before writing it.
    imaging::run_in_parts(size_t(rows), imaging::compute_threads(), min_rows, [&](size_t begin, size_t end) {
        for (int64_t yy = y_first + int64_t(begin); yy < y_first + int64_t(end); ++yy) {
            const float gy = (float(yy) + 0.5f) * float(wh) / float(canvas.height) - 0.5f;
            // Reading higher up in the plane is what moves the layer down on the canvas.
            const std::optional<RowTap> key_row = row_tap(key, gy - key_offset);
            const std::optional<RowTap> contact_row = row_tap(contact, gy - contact_offset);
            if (!key_row && !contact_row) continue;
            uint8_t* p = canvas.pixels.data() + (uint64_t(yy) * canvas.width + uint64_t(x_first)) * 4;
            // The taps cover consecutive columns from x_first, so p must advance for every tap,
            // including those outside the plane.
            for (const ColumnTap& tap : taps) {
                paint_shadow(p, e->opacity, sample(key_row, tap), sample(contact_row, tap));
                p += 4;
            }
        }
    });
}

}  // namespace morvane::mockup
