// Sample positions are worked out once per column and once per row, and each grid row is
// interpolated along the columns once for all the output rows that read it; the pixels then only
// blend two values. All arithmetic stays in 32-bit floats.
#include "cutout/mask_raster.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/saturating_cast.hpp"

namespace morvane::cutout {
namespace {

struct Tap {
    uint32_t i0 = 0;
    uint32_t i1 = 0;
    float f = 0;
};

/// Grid positions of the output's pixel centres along one axis: `offset` and `length` are the
/// rectangle's, `image` the image side, `out` the output side.
std::vector<Tap> taps(uint32_t offset, uint32_t length, uint32_t image, uint32_t out) {
    std::vector<Tap> result(out);
    const float step = float(length) / float(out);
    const float to_grid = float(kLogitGridSide) / float(image);
    const float last = float(kLogitGridSide - 1);
    for (uint32_t i = 0; i < out; ++i) {
        float s = ((float(i) + 0.5f) * step + float(offset)) * to_grid - 0.5f;
        // Written so that a NaN lands on 0 rather than slipping through both bounds.
        s = s > 0.0f ? std::min(s, last) : 0.0f;
        const float base = std::floor(s);
        const uint32_t i0 = imaging::saturating_cast<uint32_t>(base);
        result[i] = Tap{i0, std::min(i0 + 1, kLogitGridSide - 1), s - base};
    }
    return result;
}

/// The soft threshold: 255 from 0.35 on, 0 up to -0.35, a smoothstep between, rounded to a byte.
/// Clamping t gives the two ends exactly (t = 1 at 0.35, 0 at -0.35) and keeps the loop free of
/// branches; NaN lands on 0.
uint8_t logit_byte(float v) {
    float t = (v + 0.35f) / 0.7f;
    t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
    return uint8_t(imaging::saturating_cast<int32_t>(t * t * (3.0f - 2.0f * t) * 255.0f + 0.5f));  // 0 .. 255
}

/// Rows per part so a thread gets at least a quarter megapixel: smaller masks are not worth a thread.
size_t min_rows(uint32_t width) { return std::max<size_t>(1, (size_t{1} << 18) / std::max<uint32_t>(width, 1)); }

}  // namespace

std::vector<uint8_t> logits_to_mask(std::span<const float> grid, uint32_t image_width, uint32_t image_height,
                                    const CutoutRect& rect, uint32_t out_width, uint32_t out_height) {
    if (out_width == 0 || out_height == 0) return {};
    const size_t w = out_width, h = out_height;
    std::vector<uint8_t> mask(w * h, 0);
    if (grid.size() < kLogitGridCells) return mask;
    const float* g = grid.data();
    const uint32_t iw = std::max<uint32_t>(image_width, 1), ih = std::max<uint32_t>(image_height, 1);

    // A 256 x 256 image shown at its own size lands every output pixel on a grid value: read it.
    if (iw == kLogitGridSide && ih == kLogitGridSide && rect.width == out_width && rect.height == out_height) {
        imaging::run_in_parts(h, imaging::compute_threads(), min_rows(out_width), [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y) {
                const size_t gy = std::min<uint64_t>(uint64_t{rect.y} + y, kLogitGridSide - 1);
                uint8_t* out = mask.data() + y * w;
                for (size_t x = 0; x < w; ++x) {
                    const size_t gx = std::min<uint64_t>(uint64_t{rect.x} + x, kLogitGridSide - 1);
                    out[x] = logit_byte(g[gy * kLogitGridSide + gx]);
                }
            }
        });
        return mask;
    }

    const std::vector<Tap> cols = taps(rect.x, rect.width, iw, out_width);
    const std::vector<Tap> rows = taps(rect.y, rect.height, ih, out_height);
    imaging::run_in_parts(h, imaging::compute_threads(), min_rows(out_width), [&](size_t y0, size_t y1) {
        // Each grid row interpolated along the output's columns, kept while output rows still read
        // it (an enlarged grid row serves several in a row).
        std::vector<float> top(w), bottom(w);
        uint32_t top_row = kLogitGridSide, bottom_row = kLogitGridSide;
        const auto along = [&](uint32_t grid_row, std::vector<float>& out) {
            const float* g_row = g + size_t{grid_row} * kLogitGridSide;
            for (size_t x = 0; x < w; ++x) {
                const Tap& c = cols[x];
                const float left = g_row[c.i0], right = g_row[c.i1];
                out[x] = left + (right - left) * c.f;
            }
        };
        for (size_t y = y0; y < y1; ++y) {
            const Tap& r = rows[y];
            if (r.i0 != top_row) {
                if (r.i0 == bottom_row) std::swap(top, bottom), std::swap(top_row, bottom_row);
                else along(r.i0, top), top_row = r.i0;
            }
            if (r.i1 != bottom_row) along(r.i1, bottom), bottom_row = r.i1;
            const float fy = r.f, gy = 1.0f - fy;
            uint8_t* out = mask.data() + y * w;
            for (size_t x = 0; x < w; ++x) out[x] = logit_byte(gy * top[x] + fy * bottom[x]);
        }
    });
    return mask;
}

}  // namespace morvane::cutout
