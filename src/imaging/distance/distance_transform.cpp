// The column pass works on a two-valued mask, so it needs no envelope: two sweeps over whole rows
// give each pixel the distance to the nearest set pixel of its column, an exact small integer. The
// row pass squares those as whole numbers, so every site value and crossing is exact at any width.
#include "imaging/distance/distance_transform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/helpers/parallel_parts.hpp"

namespace morvane::imaging {
namespace {

bool infinite(float value) { return value >= kDistanceInfinityThreshold; }

/// The lower envelope over n site values f[q] (whole squared distances; negative: not a site),
/// writing out(q, d²) or out(q, -1) when the line has no site. Every crossing of two parabolas is
/// a fraction num / den of whole numbers, so crossings are kept as such and compared by cross
/// products in `Wide`: exact at any width and without a division per site. 64 bits hold those
/// products for lines and squared column distances up to 2^20; longer ones take 128.
template <class Wide, class Out>
void lower_envelope(std::span<const int64_t> f, Out out, std::span<uint32_t> v, std::span<int64_t> lifted,
                    std::span<int64_t> num, std::span<int64_t> den) {
    const size_t n = f.size();
    size_t k = 0;  // index of the last parabola of the envelope
    bool any = false;
    for (size_t q = 0; q < n; ++q) {
        if (f[q] < 0) continue;
        // Inside a run of zero sites only the run's ends can be nearest to a pixel beyond it, and
        // the run's own pixels are at distance 0: the middle of the run adds nothing.
        if (f[q] == 0 && q > 0 && q + 1 < n && f[q - 1] == 0 && f[q + 1] == 0) continue;
        const int64_t fq = f[q] + int64_t(q) * int64_t(q);
        if (!any) {
            any = true;
            v[0] = uint32_t(q);
            lifted[0] = fq;
            continue;
        }
        for (;;) {
            // Crossing with parabola k at (fq - lifted[k]) / (2 (q - v[k])); z[k] is num[k] / den[k].
            const int64_t sn = fq - lifted[k], sd = 2 * (int64_t(q) - int64_t(v[k]));
            if (k > 0 && Wide(sn) * den[k] <= Wide(num[k]) * sd) {
                --k;
                continue;
            }
            ++k;
            v[k] = uint32_t(q);
            lifted[k] = fq;
            num[k] = sn;
            den[k] = sd;
            break;
        }
    }
    if (!any) {
        for (size_t q = 0; q < n; ++q) out(q, int64_t(-1));
        return;
    }
    const size_t last = k;
    k = 0;
    for (size_t q = 0; q < n; ++q) {
        if (f[q] == 0) {
            out(q, int64_t(0));
            continue;
        }
        // Move on while the next crossing lies before q.
        while (k < last && Wide(num[k + 1]) < Wide(int64_t(q)) * den[k + 1]) ++k;
        const int64_t gap = int64_t(q) - int64_t(v[k]);
        out(q, gap * gap + f[v[k]]);
    }
}

/// Work arrays of one line, sized for the longest line.
struct EnvelopeScratch {
    explicit EnvelopeScratch(size_t n) : sites(n), v(n), lifted(n), num(n), den(n) {}
    std::vector<int64_t> sites;
    std::vector<uint32_t> v;
    std::vector<int64_t> lifted, num, den;
};

constexpr uint64_t kSmallLine = uint64_t(1) << 20;

/// Each pixel's distance to the nearest set pixel of its column, `none` (the type's largest value)
/// when the column has none: downward then upward over whole rows of a band of columns, so every
/// pass reads rows in order. Real distances stay below `none` - 1 (the caller picks the type by
/// the height), so adding 1 unless at `none` keeps both sweeps branch-free.
template <class Col>
UninitVector<Col> column_distances(std::span<const uint8_t> mask, size_t w, size_t h) {
    constexpr Col none = std::numeric_limits<Col>::max();
    UninitVector<Col> col(w * h);
    run_in_parts(w, compute_threads(), 256, [&](size_t x0, size_t x1) {
        const size_t n = x1 - x0;
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* __restrict m = mask.data() + y * w + x0;
            Col* __restrict row = col.data() + y * w + x0;
            if (y == 0) {
                for (size_t x = 0; x < n; ++x) row[x] = m[x] ? Col(0) : none;
                continue;
            }
            const Col* __restrict above = row - w;
            for (size_t x = 0; x < n; ++x) {
                const Col a = above[x];
                row[x] = m[x] ? Col(0) : Col(a + Col(a != none));
            }
        }
        for (size_t y = h - 1; y-- > 0;) {
            Col* __restrict row = col.data() + y * w + x0;
            const Col* __restrict below = row + w;
            for (size_t x = 0; x < n; ++x) {
                const Col b = below[x];
                row[x] = std::min(row[x], Col(b + Col(b != none)));
            }
        }
    });
    return col;
}

/// Both passes over the mask: write(y, q, d²) for every pixel, d² = -1 where nothing is set. The
/// row pass runs on bands of rows, so each thread writes (and first touches) its own rows.
template <class Col, class Wide, class Write>
void transform_with(std::span<const uint8_t> mask, size_t w, size_t h, Write write) {
    constexpr Col none = std::numeric_limits<Col>::max();
    const UninitVector<Col> col = column_distances<Col>(mask, w, h);
    run_in_parts(h, compute_threads(), 16, [&](size_t y0, size_t y1) {
        EnvelopeScratch scratch(w);
        for (size_t y = y0; y < y1; ++y) {
            const Col* row = col.data() + y * w;
            for (size_t q = 0; q < w; ++q) {
                const auto g = int64_t(row[q]);
                scratch.sites[q] = row[q] == none ? -1 : g * g;
            }
            lower_envelope<Wide>(
                scratch.sites, [&](size_t q, int64_t value) { write(y, q, value); }, scratch.v, scratch.lifted,
                scratch.num, scratch.den);
        }
    });
}

template <class Write>
void transform(std::span<const uint8_t> mask, size_t w, size_t h, Write write) {
    // A short mask is completed with unset bytes once, so the passes need no bounds checks.
    std::vector<uint8_t> completed;
    if (mask.size() < w * h) {
        completed.assign(w * h, 0);
        std::copy(mask.begin(), mask.end(), completed.begin());
        mask = completed;
    }
    const bool small = std::max(w, h) <= kSmallLine;
    // Column distances below 65534 fit 16 bits, which halves the plane between the passes.
    if (h < std::numeric_limits<uint16_t>::max() - 1) {
        if (small) transform_with<uint16_t, int64_t>(mask, w, h, write);
        else transform_with<uint16_t, __int128>(mask, w, h, write);
    } else {
        if (small) transform_with<uint32_t, int64_t>(mask, w, h, write);
        else transform_with<uint32_t, __int128>(mask, w, h, write);
    }
}

}  // namespace

void distance_transform_1d(std::span<const float> f, std::span<float> d) {
    const size_t n = std::min(f.size(), d.size());
    if (n == 0) return;
    EnvelopeScratch scratch(n);
    for (size_t q = 0; q < n; ++q) scratch.sites[q] = infinite(f[q]) ? -1 : int64_t(std::llround(double(f[q])));
    lower_envelope<__int128>(
        std::span<const int64_t>(scratch.sites.data(), n),
        [&](size_t q, int64_t value) { d[q] = value < 0 ? kDistanceInfinity : float(value); }, scratch.v,
        scratch.lifted, scratch.num, scratch.den);
}

std::vector<float> distance_transform_sq(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return {};
    const size_t w = width, h = height;
    std::vector<float> grid(w * h);
    transform(mask, w, h, [&](size_t y, size_t q, int64_t value) {
        grid[y * w + q] = value < 0 ? kDistanceInfinity : float(value);
    });
    return grid;
}

UninitVector<float> distance_transform_offset(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                              float offset, float none) {
    if (width == 0 || height == 0) return {};
    const size_t w = width, h = height;
    UninitVector<float> field(w * h);
    transform(mask, w, h, [&](size_t y, size_t q, int64_t value) {
        float& out = field[y * w + q];
        if (value < 0) out = none;
        else if (value == 0) out = 0.0f;
        else out = std::max(std::sqrt(float(value)) - offset, 0.0f);
    });
    return field;
}

}  // namespace morvane::imaging
