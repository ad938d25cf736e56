// The trimap only differs from the thresholded mask near the boundary, so its work is confined
// there: the distance transforms run on the boundary's bounding box grown by the far limit (every
// pixel nearer than that to the other side has its nearest opposite pixel inside the box, so the
// box's distances are exact where they matter), and the edge density is summed only for pixels
// within the far limit. The density sums reproduce box_blur of the edge map bit for bit: its
// horizontal means are k / count in floats, and sums of those are exact in doubles.
#include "cutout/trimap.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/distance/distance_transform.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/pixel_helpers.hpp"
#include "imaging/helpers/saturating_cast.hpp"
#include "imaging/helpers/uninit_vector.hpp"

namespace morvane::cutout {
namespace {

/// Rows per part so a part holds at least 64 K values.
size_t min_rows(size_t width) { return std::max<size_t>(1, (size_t{1} << 16) / std::max<size_t>(width, 1)); }

/// Horizontal running means of each row of `in` into `out` (both width x height).
void blur_rows(const float* in, float* out, size_t w, size_t h, size_t r) {
    imaging::run_in_parts(h, imaging::compute_threads(), min_rows(w), [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const float* src = in + y * w;
            float* dst = out + y * w;
            double sum = 0;
            const size_t first_end = std::min(r, w - 1);
            for (size_t x = 0; x <= first_end; ++x) sum += src[x];
            for (size_t x = 0; x < w; ++x) {
                const size_t lo = x >= r ? x - r : 0;
                const size_t hi = std::min(x + r, w - 1);
                dst[x] = float(sum / double(hi - lo + 1));
                if (x + r + 1 < w) sum += src[x + r + 1];
                if (x >= r) sum -= src[x - r];
            }
        }
    });
}

/// Vertical running means, over bands of columns so every row is read in order.
void blur_columns(const float* in, float* out, size_t w, size_t h, size_t r) {
    imaging::run_in_parts(w, imaging::compute_threads(), 256, [&](size_t x0, size_t x1) {
        const size_t n = x1 - x0;
        std::vector<double> sum(n, 0.0);
        const size_t first_end = std::min(r, h - 1);
        for (size_t y = 0; y <= first_end; ++y) {
            const float* src = in + y * w + x0;
            for (size_t x = 0; x < n; ++x) sum[x] += src[x];
        }
        for (size_t y = 0; y < h; ++y) {
            const size_t lo = y >= r ? y - r : 0;
            const size_t hi = std::min(y + r, h - 1);
            const double count = double(hi - lo + 1);
            float* dst = out + y * w + x0;
            for (size_t x = 0; x < n; ++x) dst[x] = float(sum[x] / count);
            if (y + r + 1 < h) {
                const float* enter = in + (y + r + 1) * w + x0;
                for (size_t x = 0; x < n; ++x) sum[x] += enter[x];
            }
            if (y >= r) {
                const float* leave = in + (y - r) * w + x0;
                for (size_t x = 0; x < n; ++x) sum[x] -= leave[x];
            }
        }
    });
}

/// [lo, hi) along one axis.
struct Range {
    size_t lo = 0;
    size_t hi = 0;
    size_t size() const { return hi - lo; }
};

Range grow(Range r, size_t by, size_t limit) { return {r.lo > by ? r.lo - by : 0, std::min(r.hi + by, limit)}; }

/// The image's edge map counted along rows: for the rows `ys` and the columns `xs`, how many of the
/// pixels within `r` columns (clipped to the image) are edges, where a pixel is an edge when its
/// largest channel difference across, plus the one along, times 0.5 over 255 exceeds 0.055 (the
/// pixel itself stands in for a neighbour beyond the border).
std::vector<uint8_t> edge_counts(std::span<const uint8_t> rgba, size_t w, size_t h, Range xs, Range ys, size_t r) {
    std::vector<uint8_t> counts(xs.size() * ys.size());
    const Range ex = grow(xs, r + 1, w);  // one past the window: the running count reads it
    imaging::run_in_parts(ys.size(), imaging::compute_threads(), min_rows(ex.size()), [&](size_t first, size_t last) {
        std::vector<uint8_t> edge(ex.size());
        for (size_t k = first; k < last; ++k) {
            const size_t y = ys.lo + k;
            const uint8_t* row = rgba.data() + y * w * 4;
            const uint8_t* up = rgba.data() + (y > 0 ? y - 1 : y) * w * 4;
            const uint8_t* down = rgba.data() + (y + 1 < h ? y + 1 : y) * w * 4;
            // Interior columns read both neighbours directly; the border columns stand in for
            // their missing neighbour.
            const auto edge_at = [&](size_t x, size_t left, size_t right) {
                const uint8_t *l = row + left * 4, *r = row + right * 4, *u = up + x * 4, *d = down + x * 4;
                int across = 0, along = 0;
                for (int c = 0; c < 3; ++c) {
                    across = std::max(across, std::abs(int(r[c]) - int(l[c])));
                    along = std::max(along, std::abs(int(d[c]) - int(u[c])));
                }
                // (across + along) * 0.5 / 255 > 0.055 holds from a sum of 29 on (28 gives 0.0549).
                return uint8_t(across + along >= 29);
            };
            const size_t inner_lo = std::max<size_t>(ex.lo, 1), inner_hi = std::max(std::min(ex.hi, w - 1), inner_lo);
            for (size_t x = ex.lo; x < inner_lo; ++x) edge[x - ex.lo] = edge_at(x, 0, std::min<size_t>(1, w - 1));
            for (size_t x = inner_lo; x < inner_hi; ++x) edge[x - ex.lo] = edge_at(x, x - 1, x + 1);
            for (size_t x = inner_hi; x < ex.hi; ++x) edge[x - ex.lo] = edge_at(x, x > 0 ? x - 1 : 0, x);
            // Running counts over [x - r, x + r], clipped to the image (which `edge` covers there).
            uint8_t* out = counts.data() + k * xs.size();
            int count = 0;
            const size_t first_hi = std::min(xs.lo + r + 1, w);
            for (size_t j = xs.lo >= r ? xs.lo - r : 0; j < first_hi; ++j) count += edge[j - ex.lo];
            for (size_t x = xs.lo; x < xs.hi; ++x) {
                out[x - xs.lo] = uint8_t(count);
                if (x + r + 1 < w) count += edge[x + r + 1 - ex.lo];
                if (x >= r) count -= edge[x - r - ex.lo];
            }
        }
    });
    return counts;
}

}  // namespace

std::vector<float> box_blur(std::span<const float> grid, uint32_t width, uint32_t height, uint32_t radius) {
    const size_t w = width, h = height;
    if (w == 0 || h == 0 || grid.size() < w * h) return {};
    // A window wider than the grid takes the whole line either way.
    const size_t r = std::min<size_t>(radius, std::max(w, h));
    imaging::UninitVector<float> rows(w * h);
    blur_rows(grid.data(), rows.data(), w, h, r);
    std::vector<float> out(w * h);
    blur_columns(rows.data(), out.data(), w, h, r);
    return out;
}

std::vector<uint8_t> build_trimap(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                  std::span<const uint8_t> rgba, float edge_width) {
    const size_t w = width, h = height, n = w * h;
    if (n == 0 || mask.size() < n || rgba.size() < n * 4) return {};

    // The thresholded mask (255 and 0 are also the trimap's values away from the boundary), and the
    // bounding boxes of each side.
    std::vector<uint8_t> trimap = imaging::binarize_mask(mask.first(n));
    Range fg_x{w, 0}, fg_y{h, 0}, bg_x{w, 0}, bg_y{h, 0};
    const auto extend = [&](const uint8_t* row, size_t y, uint8_t value, Range& xs, Range& ys) {
        const uint8_t* first = std::find(row, row + w, value);
        if (first == row + w) return;
        const uint8_t* last = std::find(std::reverse_iterator(row + w), std::reverse_iterator(first), value).base();
        xs = {std::min(xs.lo, size_t(first - row)), std::max(xs.hi, size_t(last - row))};
        ys = {std::min(ys.lo, y), y + 1};
    };
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = trimap.data() + y * w;
        extend(row, y, 255, fg_x, fg_y);
        extend(row, y, 0, bg_x, bg_y);
    }
    if (fg_y.hi == 0 || bg_y.hi == 0) return trimap;  // one side only: all 0 or all 255

    // NaN takes the narrowest band; the limits below already bound every other value.
    const float e = std::isnan(edge_width) ? 0.0f : edge_width;
    const float far = std::max(1.15f * e, 4.0f) * 1.12f;
    const float far_sq = far * far;
    const float narrow = std::clamp(e, 2.5f, 4.0f);
    const size_t radius = imaging::saturating_cast<size_t>(std::clamp(std::round(e), 4.0f, 7.0f));

    // Boundary pixels lie in both boxes grown by one; pixels within `far` of them in that box grown
    // by `far`, which need not reach past the image's own size.
    const size_t longer = std::max(w, h);
    const size_t reach = std::isfinite(far) ? std::min(imaging::saturating_cast<size_t>(std::ceil(far)), longer) + 1
                                            : longer + 1;
    const Range both_x{std::max(fg_x.lo, bg_x.lo), std::min(fg_x.hi, bg_x.hi)};
    const Range both_y{std::max(fg_y.lo, bg_y.lo), std::min(fg_y.hi, bg_y.hi)};
    const Range xs = grow({both_x.lo, std::max(both_x.lo, both_x.hi)}, reach + 1, w);
    const Range ys = grow({both_y.lo, std::max(both_y.lo, both_y.hi)}, reach + 1, h);
    const size_t cw = xs.size(), ch = ys.size();

    const Range count_rows = grow(ys, radius, h);
    const std::vector<uint8_t> counts = edge_counts(rgba, w, h, xs, count_rows, radius);
    // box_blur's horizontal mean of `k` edges over `count` columns.
    std::array<std::array<float, 16>, 16> row_mean{};
    for (size_t c = 1; c < 16; ++c)
        for (size_t k = 0; k <= c; ++k) row_mean[c][k] = float(double(k) / double(c));
    const auto density = [&](size_t x, size_t y) {
        const size_t lo = std::max(y >= radius ? y - radius : 0, count_rows.lo), hi = std::min(y + radius + 1, h);
        const size_t columns = std::min(x + radius + 1, w) - (x >= radius ? x - radius : 0);
        double sum = 0;
        for (size_t j = lo; j < hi; ++j) sum += row_mean[columns][counts[(j - count_rows.lo) * cw + (x - xs.lo)]];
        return float(sum / double(hi - lo));
    };
    // The unknown band widens from 0.62 to 1.15 x e as the edge density rises from 0.16 to 0.36:
    // whether a pixel at squared distance d is in it, with `side` 0.85 inside and 1.1 outside.
    const auto in_band = [&](float d, size_t x, size_t y, float side) {
        if (!(d <= far_sq)) return false;
        const float busy = std::clamp((density(x, y) - 0.16f) / 0.2f, 0.0f, 1.0f);
        const float band = std::max(narrow, (busy * 0.53f + 0.62f) * e);
        const float limit = side * band;
        return d <= limit * limit;
    };

    // Each side's distance to the other, one transform at a time (the second reuses the first's memory).
    std::vector<uint8_t> side(cw * ch);
    for (size_t y = 0; y < ch; ++y)
        std::copy_n(trimap.data() + (ys.lo + y) * w + xs.lo, cw, side.data() + y * cw);
    for (const bool foreground : {false, true}) {
        // Set pixels are the other side's: the foreground's for the background's distances.
        if (foreground)
            for (uint8_t& v : side) v = uint8_t(255 - v);
        const std::vector<float> d = imaging::distance_transform_sq(side, uint32_t(cw), uint32_t(ch));
        const uint8_t own = foreground ? 255 : 0;
        const float reach_factor = foreground ? 0.85f : 1.1f;
        imaging::run_in_parts(ch, imaging::compute_threads(), min_rows(cw), [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y) {
                uint8_t* dst = trimap.data() + (ys.lo + y) * w + xs.lo;
                const float* dist = d.data() + y * cw;
                for (size_t x = 0; x < cw; ++x)
                    if (dst[x] == own && in_band(dist[x], xs.lo + x, ys.lo + y, reach_factor)) dst[x] = 128;
            }
        });
    }
    return trimap;
}

}  // namespace morvane::cutout
