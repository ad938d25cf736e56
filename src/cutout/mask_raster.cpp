// Sample positions are worked out once per column and once per row; the pixels then only blend
// four grid values. All arithmetic stays in 32-bit floats so every output size samples the grid
// at the same positions.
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

/// The soft threshold: a smoothstep over -0.35..0.35, rounded to a byte.
uint8_t logit_byte(float v) {
    if (v >= 0.35f) return 255;
    if (v <= -0.35f) return 0;
    const float t = (v + 0.35f) / 0.7f;
    const float byte = t * t * (3.0f - 2.0f * t) * 255.0f + 0.5f;
    return uint8_t(std::clamp(imaging::saturating_cast<int32_t>(byte), 0, 255));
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
        for (size_t y = y0; y < y1; ++y) {
            const Tap& r = rows[y];
            const float* top = g + size_t{r.i0} * kLogitGridSide;
            const float* bottom = g + size_t{r.i1} * kLogitGridSide;
            const float fy = r.f;
            uint8_t* out = mask.data() + y * w;
            for (size_t x = 0; x < w; ++x) {
                const Tap& c = cols[x];
                const float g00 = top[c.i0], g01 = top[c.i1], g10 = bottom[c.i0], g11 = bottom[c.i1];
                const float v = (1.0f - fy) * (g00 + (g01 - g00) * c.f) + fy * (g10 + (g11 - g10) * c.f);
                out[x] = logit_byte(v);
            }
        }
    });
    return mask;
}

}  // namespace morvane::cutout
