// The edge pass works tile by tile over the window around the unknown band, and only on tiles that
// hold a pixel it may change: each tile computes the box means it needs over its own margin, so
// the result is the same however the tiles are spread over threads. Means are direct sums in
// 64-bit floats over windows clipped to the band's window, as the shared box mean clips to its
// grid. Islands are found as runs of non-zero alpha joined row to row.
#include "cutout/matte_refine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/saturating_cast.hpp"

namespace morvane::cutout {
namespace {

constexpr float kRegularisation = 0.015f;
constexpr size_t kMeanRadius = 2;
constexpr size_t kDensityRadius = 5;
constexpr size_t kTileSide = 32;

/// [lo, hi) along one axis.
struct Range {
    size_t lo = 0;
    size_t hi = 0;
    size_t size() const { return hi - lo; }
};

Range grow(Range r, size_t by, size_t limit) { return {r.lo > by ? r.lo - by : 0, std::min(r.hi + by, limit)}; }

/// Values over a rectangle of the window, row-major.
struct Plane {
    Range xs, ys;
    std::vector<float> v;

    void cover(Range x_range, Range y_range) {
        xs = x_range;
        ys = y_range;
        v.resize(xs.size() * ys.size());
    }
    float* row(size_t y) { return v.data() + (y - ys.lo) * xs.size(); }
    const float* row(size_t y) const { return v.data() + (y - ys.lo) * xs.size(); }
    float at(size_t x, size_t y) const { return row(y)[x - xs.lo]; }
};

/// Means along rows over [x - r, x + r] for the columns `cols`, on every row of `in`. `in` must
/// hold every column of those windows that lies inside the window (it is cut only at the window's
/// edges), so clipping to `in` is clipping to the window. Sums run left to right in doubles, the
/// same order whether a window is clipped or not.
template <size_t r>
void row_means(const Plane& in, Range cols, Plane& out) {
    out.cover(cols, in.ys);
    // Columns whose window lies wholly inside `in` take the fixed-width loop.
    const size_t inner_lo = std::clamp(in.xs.lo + r, cols.lo, cols.hi);
    const size_t inner_hi = std::clamp(in.xs.hi >= r ? in.xs.hi - r : 0, inner_lo, cols.hi);
    constexpr double kCount = double(2 * r + 1);
    for (size_t y = in.ys.lo; y < in.ys.hi; ++y) {
        const float* src = in.row(y);  // from column in.xs.lo
        float* dst = out.row(y);       // from column cols.lo
        const auto clipped = [&](size_t x) {
            const size_t lo = std::max(x >= r ? x - r : 0, in.xs.lo), hi = std::min(x + r + 1, in.xs.hi);
            double sum = 0;
            for (size_t j = lo; j < hi; ++j) sum += src[j - in.xs.lo];
            dst[x - cols.lo] = float(sum / double(hi - lo));
        };
        for (size_t x = cols.lo; x < inner_lo; ++x) clipped(x);
        for (size_t x = inner_lo; x < inner_hi; ++x) {
            const float* window = src + (x - r - in.xs.lo);
            double sum = 0;
            for (size_t j = 0; j <= 2 * r; ++j) sum += window[j];
            dst[x - cols.lo] = float(sum / kCount);
        }
        for (size_t x = inner_hi; x < cols.hi; ++x) clipped(x);
    }
}

/// The same down the columns, for the rows `rows`: whole rows added top to bottom into `sums`.
template <size_t r>
void column_means(const Plane& in, Range rows, Plane& out, std::vector<double>& sums) {
    out.cover(in.xs, rows);
    const size_t n = in.xs.size();
    sums.resize(n);
    double* acc = sums.data();
    for (size_t y = rows.lo; y < rows.hi; ++y) {
        const size_t lo = std::max(y >= r ? y - r : 0, in.ys.lo), hi = std::min(y + r + 1, in.ys.hi);
        const float* first = in.row(lo);
        for (size_t x = 0; x < n; ++x) acc[x] = first[x];
        for (size_t j = lo + 1; j < hi; ++j) {
            const float* src = in.row(j);
            for (size_t x = 0; x < n; ++x) acc[x] += src[x];
        }
        const double count = double(hi - lo);
        float* dst = out.row(y);
        for (size_t x = 0; x < n; ++x) dst[x] = float(acc[x] / count);
    }
}

/// What the edge pass reads: the image, the matte as it was, and which window pixels it rewrites.
struct EdgeInput {
    const uint8_t* rgba = nullptr;
    size_t image_width = 0;
    size_t x0 = 0, y0 = 0;  ///< the window's top-left image pixel
    Range xs, ys;           ///< the window in its own coordinates: [0, width), [0, height)
    std::vector<uint8_t> matte;   ///< the window's matte before the pass
    std::vector<uint8_t> target;  ///< 1 where the pass rewrites the pixel
};

// Guided-filter inputs and their products: the means of these 13 planes give the local colour
// covariance and its covariance with the matte.
enum Channel : size_t { R, G, B, P, RR, RG, RB, GG, GB, BB, RP, GP, BP, kChannels };

struct TileScratch {
    std::array<Plane, 4> guide;  // I_r, I_g, I_b, p
    Plane edge, edge_rows, density;
    std::array<Plane, kChannels> product, product_rows, means;
    std::array<Plane, 4> coeff, coeff_rows, coeff_means;  // a_r, a_g, a_b, b
    std::vector<double> sums;
};

void refine_tile(const EdgeInput& in, Range tx, Range ty, TileScratch& s, uint8_t* matte, size_t matte_stride) {
    const size_t ww = in.xs.hi, wh = in.ys.hi;
    // The guide reaches one pixel past the edge map, which reaches the density radius past the tile.
    const Range gx = grow(tx, kDensityRadius + 1, ww), gy = grow(ty, kDensityRadius + 1, wh);
    for (Plane& plane : s.guide) plane.cover(gx, gy);
    for (size_t y = gy.lo; y < gy.hi; ++y) {
        const uint8_t* px = in.rgba + ((in.y0 + y) * in.image_width + in.x0 + gx.lo) * 4;
        const uint8_t* m = in.matte.data() + y * ww + gx.lo;
        float* ir = s.guide[R].row(y);
        float* ig = s.guide[G].row(y);
        float* ib = s.guide[B].row(y);
        float* ip = s.guide[P].row(y);
        for (size_t x = 0; x < gx.size(); ++x, px += 4) {
            // The colour as it shows over white.
            const float alpha = float(px[3]) / 255.0f;
            const float ground = (1.0f - alpha) * 255.0f;
            ir[x] = (float(px[0]) * alpha + ground) / 255.0f;
            ig[x] = (float(px[1]) * alpha + ground) / 255.0f;
            ib[x] = (float(px[2]) * alpha + ground) / 255.0f;
            ip[x] = float(m[x]) / 255.0f;
        }
    }

    // Edge map, neighbours beyond the window replaced by the pixel itself, and its density.
    const Range ex = grow(tx, kDensityRadius, ww), ey = grow(ty, kDensityRadius, wh);
    s.edge.cover(ex, ey);
    for (size_t y = ey.lo; y < ey.hi; ++y) {
        const size_t up = y > 0 ? y - 1 : y, down = y + 1 < wh ? y + 1 : y;
        float* dst = s.edge.row(y);
        for (size_t x = ex.lo; x < ex.hi; ++x) {
            const size_t left = x > 0 ? x - 1 : x, right = x + 1 < ww ? x + 1 : x;
            float across = 0, along = 0;
            for (size_t c = 0; c < 3; ++c) {
                const Plane& g = s.guide[c];
                across = std::max(across, std::abs(g.at(right, y) - g.at(left, y)));
                along = std::max(along, std::abs(g.at(x, down) - g.at(x, up)));
            }
            dst[x - ex.lo] = (across + along) * 0.5f > 0.055f ? 1.0f : 0.0f;
        }
    }
    row_means<kDensityRadius>(s.edge, tx, s.edge_rows);
    column_means<kDensityRadius>(s.edge_rows, ty, s.density, s.sums);

    // The 13 means over the tile and the margin the coefficient means need.
    const Range px4 = grow(tx, 2 * kMeanRadius, ww), py4 = grow(ty, 2 * kMeanRadius, wh);
    const Range px2 = grow(tx, kMeanRadius, ww), py2 = grow(ty, kMeanRadius, wh);
    for (Plane& plane : s.product) plane.cover(px4, py4);
    for (size_t y = py4.lo; y < py4.hi; ++y) {
        const float* ir = s.guide[R].row(y) + (px4.lo - gx.lo);
        const float* ig = s.guide[G].row(y) + (px4.lo - gx.lo);
        const float* ib = s.guide[B].row(y) + (px4.lo - gx.lo);
        const float* ip = s.guide[P].row(y) + (px4.lo - gx.lo);
        std::array<float*, kChannels> out;
        for (size_t k = 0; k < kChannels; ++k) out[k] = s.product[k].row(y);
        for (size_t x = 0; x < px4.size(); ++x) {
            const float r = ir[x], g = ig[x], b = ib[x], p = ip[x];
            out[R][x] = r, out[G][x] = g, out[B][x] = b, out[P][x] = p;
            out[RR][x] = r * r, out[RG][x] = r * g, out[RB][x] = r * b;
            out[GG][x] = g * g, out[GB][x] = g * b, out[BB][x] = b * b;
            out[RP][x] = r * p, out[GP][x] = g * p, out[BP][x] = b * p;
        }
    }
    for (size_t k = 0; k < kChannels; ++k) {
        row_means<kMeanRadius>(s.product[k], px2, s.product_rows[k]);
        column_means<kMeanRadius>(s.product_rows[k], py2, s.means[k], s.sums);
    }

    // Per pixel: a = (Σ + εI)⁻¹ cov(I, p) by cofactors, b = mean(p) - a · mean(I).
    for (Plane& plane : s.coeff) plane.cover(px2, py2);
    const size_t n2 = px2.size();
    for (size_t y = py2.lo; y < py2.hi; ++y) {
        std::array<const float*, kChannels> m;
        for (size_t k = 0; k < kChannels; ++k) m[k] = s.means[k].row(y);
        float* ar = s.coeff[0].row(y);
        float* ag = s.coeff[1].row(y);
        float* ab = s.coeff[2].row(y);
        float* bb = s.coeff[3].row(y);
        for (size_t x = 0; x < n2; ++x) {
            const float mr = m[R][x], mg = m[G][x], mb = m[B][x], mp = m[P][x];
            const float s00 = m[RR][x] - mr * mr + kRegularisation, s01 = m[RG][x] - mr * mg,
                        s02 = m[RB][x] - mr * mb, s11 = m[GG][x] - mg * mg + kRegularisation,
                        s12 = m[GB][x] - mg * mb, s22 = m[BB][x] - mb * mb + kRegularisation;
            const float c0 = m[RP][x] - mr * mp, c1 = m[GP][x] - mg * mp, c2 = m[BP][x] - mb * mp;
            const float k00 = s11 * s22 - s12 * s12, k01 = s12 * s02 - s01 * s22, k02 = s01 * s12 - s11 * s02;
            const float k11 = s00 * s22 - s02 * s02, k12 = s01 * s02 - s00 * s12, k22 = s00 * s11 - s01 * s01;
            const float det = s00 * k00 + s01 * k01 + s02 * k02;
            if (det > 1e-12f) {
                const float a0 = (k00 * c0 + k01 * c1 + k02 * c2) / det;
                const float a1 = (k01 * c0 + k11 * c1 + k12 * c2) / det;
                const float a2 = (k02 * c0 + k12 * c1 + k22 * c2) / det;
                ar[x] = a0, ag[x] = a1, ab[x] = a2;
                bb[x] = mp - (a0 * mr + a1 * mg + a2 * mb);
            } else {
                ar[x] = ag[x] = ab[x] = 0.0f;
                bb[x] = mp;
            }
        }
    }
    for (size_t k = 0; k < 4; ++k) {
        row_means<kMeanRadius>(s.coeff[k], tx, s.coeff_rows[k]);
        column_means<kMeanRadius>(s.coeff_rows[k], ty, s.coeff_means[k], s.sums);
    }

    for (size_t y = ty.lo; y < ty.hi; ++y) {
        const uint8_t* target = in.target.data() + y * ww;
        uint8_t* out = matte + (in.y0 + y) * matte_stride + in.x0;
        for (size_t x = tx.lo; x < tx.hi; ++x) {
            if (!target[x]) continue;
            const float ir = s.guide[R].at(x, y), ig = s.guide[G].at(x, y), ib = s.guide[B].at(x, y);
            const float p = s.guide[P].at(x, y);
            float q = s.coeff_means[0].at(x, y) * ir + s.coeff_means[1].at(x, y) * ig +
                      s.coeff_means[2].at(x, y) * ib + s.coeff_means[3].at(x, y);
            q = q > 0.0f ? std::min(q, 1.0f) : 0.0f;
            const float v = 0.3f * p + 0.7f * q;
            // 1 in flat regions, 0 in busy ones: flat edges get a steeper, smoothed ramp.
            const float flat = 1.0f - std::clamp((s.density.at(x, y) - 0.16f) / 0.18f, 0.0f, 1.0f);
            const float lo = 0.03f + 0.07f * flat, hi = 0.97f - 0.06f * flat;
            float result;
            if (v <= lo) result = 0.0f;
            else if (v >= hi) result = 1.0f;
            else {
                const float t = (v - lo) / (hi - lo);
                result = flat > 0.01f ? 0.45f * flat * t * t * (3.0f - 2.0f * t) + (1.0f - 0.45f * flat) * t : t;
            }
            out[x] = uint8_t(std::clamp(imaging::saturating_cast<int32_t>(result * 255.0f + 0.5f), 0, 255));
        }
    }
}

void refine_edges(std::span<const uint8_t> rgba, std::span<const uint8_t> trimap, std::span<uint8_t> matte, size_t w,
                  size_t h) {
    size_t min_x = w, max_x = 0, min_y = h, max_y = 0;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = trimap.data() + y * w;
        const uint8_t* first = std::find(row, row + w, uint8_t{128});
        if (first == row + w) continue;
        size_t last = w - 1;
        while (row[last] != 128) --last;
        min_x = std::min(min_x, size_t(first - row));
        max_x = std::max(max_x, last);
        min_y = std::min(min_y, y);
        max_y = y;
    }
    if (min_x > max_x) return;  // no unknown pixel

    EdgeInput in;
    in.rgba = rgba.data();
    in.image_width = w;
    in.x0 = min_x > 8 ? min_x - 8 : 0;
    in.y0 = min_y > 8 ? min_y - 8 : 0;
    const size_t ww = std::min(max_x + 9, w) - in.x0, wh = std::min(max_y + 9, h) - in.y0;
    in.xs = {0, ww};
    in.ys = {0, wh};
    in.matte.resize(ww * wh);
    for (size_t y = 0; y < wh; ++y)
        std::copy_n(matte.data() + (in.y0 + y) * w + in.x0, ww, in.matte.data() + y * ww);

    // Near-mixed: some pixel of the 5 x 5 square (clipped to the window) is neither 0 nor 255.
    std::vector<uint8_t> mixed_rows(ww * wh);
    for (size_t y = 0; y < wh; ++y) {
        const uint8_t* m = in.matte.data() + y * ww;
        uint8_t* dst = mixed_rows.data() + y * ww;
        for (size_t x = 0; x < ww; ++x) {
            if (m[x] == 0 || m[x] == 255) continue;
            std::fill(dst + (x > kMeanRadius ? x - kMeanRadius : 0), dst + std::min(x + kMeanRadius + 1, ww),
                      uint8_t{1});
        }
    }
    in.target.assign(ww * wh, 0);
    const size_t tiles_x = (ww + kTileSide - 1) / kTileSide, tiles_y = (wh + kTileSide - 1) / kTileSide;
    std::vector<uint8_t> tile_used(tiles_x * tiles_y, 0);
    for (size_t y = 0; y < wh; ++y) {
        const size_t lo = y > kMeanRadius ? y - kMeanRadius : 0, hi = std::min(y + kMeanRadius + 1, wh);
        const uint8_t* band = trimap.data() + (in.y0 + y) * w + in.x0;
        uint8_t* dst = in.target.data() + y * ww;
        for (size_t x = 0; x < ww; ++x) {
            if (band[x] != 128) continue;
            bool near = false;
            for (size_t j = lo; j < hi && !near; ++j) near = mixed_rows[j * ww + x] != 0;
            if (!near) continue;
            dst[x] = 1;
            tile_used[(y / kTileSide) * tiles_x + x / kTileSide] = 1;
        }
    }
    std::vector<std::pair<size_t, size_t>> tiles;
    for (size_t ty = 0; ty < tiles_y; ++ty)
        for (size_t tx = 0; tx < tiles_x; ++tx)
            if (tile_used[ty * tiles_x + tx]) tiles.emplace_back(tx, ty);

    imaging::run_in_parts(tiles.size(), imaging::compute_threads(), 2, [&](size_t first, size_t last) {
        TileScratch scratch;
        for (size_t k = first; k < last; ++k) {
            const auto [tx, ty] = tiles[k];
            const Range xr{tx * kTileSide, std::min((tx + 1) * kTileSide, ww)};
            const Range yr{ty * kTileSide, std::min((ty + 1) * kTileSide, wh)};
            refine_tile(in, xr, yr, scratch, matte.data(), w);
        }
    });
}

/// A row's run of non-zero alpha and what the island decision needs of it.
struct Run {
    uint32_t y = 0;
    uint32_t x0 = 0, x1 = 0;  ///< [x0, x1)
    uint32_t parent = 0;
};

uint32_t find_root(std::vector<Run>& runs, uint32_t i) {
    while (runs[i].parent != i) {
        runs[i].parent = runs[runs[i].parent].parent;
        i = runs[i].parent;
    }
    return i;
}

void remove_specks(std::span<const uint8_t> selection, std::span<uint8_t> matte, size_t w, size_t h) {
    const size_t n = w * h;
    const size_t strong = size_t(std::count_if(matte.begin(), matte.begin() + std::ptrdiff_t(n),
                                               [](uint8_t v) { return v >= 128; }));
    if (strong == 0) return;
    const uint64_t min_size = std::clamp<uint64_t>(strong / 1000, 24, 128);

    // 4-connected islands: runs of one row joined to the overlapping runs of the row above.
    std::vector<Run> runs;
    size_t previous_begin = 0, previous_end = 0;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = matte.data() + y * w;
        const size_t begin = runs.size();
        for (size_t x = 0; x < w;) {
            if (row[x] == 0) {
                ++x;
                continue;
            }
            const size_t x0 = x;
            while (x < w && row[x] != 0) ++x;
            const uint32_t id = uint32_t(runs.size());
            runs.push_back({uint32_t(y), uint32_t(x0), uint32_t(x), id});
        }
        size_t above = previous_begin;
        for (size_t k = begin; k < runs.size(); ++k) {
            while (above < previous_end && runs[above].x1 <= runs[k].x0) ++above;
            for (size_t j = above; j < previous_end && runs[j].x0 < runs[k].x1; ++j) {
                const uint32_t a = find_root(runs, uint32_t(j)), b = find_root(runs, uint32_t(k));
                if (a != b) runs[std::max(a, b)].parent = std::min(a, b);
            }
        }
        previous_begin = begin;
        previous_end = runs.size();
    }

    struct Island {
        uint64_t pixels = 0;
        uint64_t strong = 0;
        bool selected = false;
    };
    std::vector<Island> islands(runs.size());
    for (uint32_t k = 0; k < runs.size(); ++k) {
        const Run& run = runs[k];
        Island& island = islands[find_root(runs, k)];
        const size_t base = size_t{run.y} * w;
        island.pixels += run.x1 - run.x0;
        for (size_t x = base + run.x0; x < base + run.x1; ++x) {
            island.strong += matte[x] >= 128;
            island.selected = island.selected || selection[x] >= 128;
        }
    }
    for (uint32_t k = 0; k < runs.size(); ++k) {
        const Island& island = islands[find_root(runs, k)];
        if (island.selected || (island.pixels >= min_size && island.strong > 15)) continue;
        const size_t base = size_t{runs[k].y} * w;
        std::fill(matte.begin() + std::ptrdiff_t(base + runs[k].x0), matte.begin() + std::ptrdiff_t(base + runs[k].x1),
                  uint8_t{0});
    }
}

}  // namespace

void guided_refine_matte(std::span<const uint8_t> rgba, std::span<const uint8_t> trimap,
                         std::span<const uint8_t> selection, std::span<uint8_t> matte, uint32_t width,
                         uint32_t height) {
    const size_t w = width, h = height, n = w * h;
    if (n == 0 || rgba.size() < n * 4 || trimap.size() < n || selection.size() < n || matte.size() < n) return;
    if (w >= 4 && h >= 4) refine_edges(rgba, trimap, matte, w, h);
    remove_specks(selection, matte, w, h);
}

}  // namespace morvane::cutout
