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
/// writing out[q] = d² or -1 when the line has no site. Every crossing of two parabolas is a
/// fraction num / den of whole numbers, so crossings are kept as such and compared by cross
/// products in `Wide`: exact at any width and without a division per site. `Value` holds site
/// values, lifted values f + q² and their differences: 32 bits up to 32767 px a side (w² + h² stay
/// below 2^31), which halves the scratch the pass streams through. 64-bit products hold lines and
/// squared column distances up to 2^20; longer ones take 128.
template <class Value, class Wide>
void lower_envelope(std::span<const Value> f, std::span<Value> out, std::span<uint32_t> v, std::span<Value> lifted,
                    std::span<Value> num, std::span<Value> den) {
    const size_t n = f.size();
    size_t k = 0;  // index of the last parabola of the envelope
    bool any = false;
    for (size_t q = 0; q < n; ++q) {
        if (f[q] < 0) continue;
        // Inside a run of zero sites only the run's ends can be nearest to a pixel beyond it, and
        // the run's own pixels are at distance 0: the middle of the run adds nothing.
        if (f[q] == 0 && q > 0 && q + 1 < n && f[q - 1] == 0 && f[q + 1] == 0) continue;
        const Value fq = Value(f[q] + Value(q) * Value(q));
        if (!any) {
            any = true;
            v[0] = uint32_t(q);
            lifted[0] = fq;
            continue;
        }
        for (;;) {
            // Crossing with parabola k at (fq - lifted[k]) / (2 (q - v[k])); z[k] is num[k] / den[k].
            const Value sn = Value(fq - lifted[k]), sd = Value(2 * (Value(q) - Value(v[k])));
            if (k > 0 && Wide(sn) * Wide(den[k]) <= Wide(num[k]) * Wide(sd)) {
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
        std::fill(out.begin(), out.begin() + std::ptrdiff_t(n), Value(-1));
        return;
    }
    const size_t last = k;
    k = 0;
    for (size_t q = 0; q < n; ++q) {
        if (f[q] == 0) {
            out[q] = 0;
            continue;
        }
        // Move on while the next crossing lies before q.
        while (k < last && Wide(num[k + 1]) < Wide(q) * Wide(den[k + 1])) ++k;
        const Value gap = Value(Value(q) - Value(v[k]));
        out[q] = Value(gap * gap + f[v[k]]);
    }
}

/// Work arrays of one line, sized for the longest line.
template <class Value>
struct EnvelopeScratch {
    explicit EnvelopeScratch(size_t n) : sites(n), out(n), v(n), lifted(n), num(n), den(n) {}
    std::vector<Value> sites, out;
    std::vector<uint32_t> v;
    std::vector<Value> lifted, num, den;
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

/// Both passes over the mask: write(y, row) for every row, row[q] = d² or -1 where nothing is set.
/// The row pass runs on bands of rows, so each thread writes (and first touches) its own rows.
template <class Col, class Value, class Wide, class Write>
void transform_with(std::span<const uint8_t> mask, size_t w, size_t h, Write write) {
    constexpr Col none = std::numeric_limits<Col>::max();
    const UninitVector<Col> col = column_distances<Col>(mask, w, h);
    run_in_parts(h, compute_threads(), 16, [&](size_t y0, size_t y1) {
        EnvelopeScratch<Value> scratch(w);
        for (size_t y = y0; y < y1; ++y) {
            const Col* row = col.data() + y * w;
            for (size_t q = 0; q < w; ++q) {
                const auto g = Value(row[q]);
                scratch.sites[q] = row[q] == none ? Value(-1) : Value(g * g);
            }
            lower_envelope<Value, Wide>(scratch.sites, scratch.out, scratch.v, scratch.lifted, scratch.num,
                                        scratch.den);
            write(y, std::span<const Value>(scratch.out));
        }
    });
}

constexpr size_t kNarrowLine = 32767;

template <class Write>
void transform(std::span<const uint8_t> mask, size_t w, size_t h, Write write) {
    // A short mask is completed with unset bytes once, so the passes need no bounds checks.
    std::vector<uint8_t> completed;
    if (mask.size() < w * h) {
        completed.assign(w * h, 0);
        std::copy(mask.begin(), mask.end(), completed.begin());
        mask = completed;
    }
    const size_t longest = std::max(w, h);
    // Column distances below 65534 fit 16 bits, which halves the plane between the passes.
    if (longest <= kNarrowLine) transform_with<uint16_t, int32_t, int64_t>(mask, w, h, write);
    else if (h < std::numeric_limits<uint16_t>::max() - 1) {
        if (longest <= kSmallLine) transform_with<uint16_t, int64_t, int64_t>(mask, w, h, write);
        else transform_with<uint16_t, int64_t, __int128>(mask, w, h, write);
    } else {
        if (longest <= kSmallLine) transform_with<uint32_t, int64_t, int64_t>(mask, w, h, write);
        else transform_with<uint32_t, int64_t, __int128>(mask, w, h, write);
    }
}

}  // namespace

void distance_transform_1d(std::span<const float> f, std::span<float> d) {
    const size_t n = std::min(f.size(), d.size());
    if (n == 0) return;
    EnvelopeScratch<int64_t> scratch(n);
    for (size_t q = 0; q < n; ++q) scratch.sites[q] = infinite(f[q]) ? -1 : int64_t(std::llround(double(f[q])));
    lower_envelope<int64_t, __int128>(std::span<const int64_t>(scratch.sites.data(), n),
                                      std::span<int64_t>(scratch.out.data(), n), scratch.v, scratch.lifted,
                                      scratch.num, scratch.den);
    for (size_t q = 0; q < n; ++q) d[q] = scratch.out[q] < 0 ? kDistanceInfinity : float(scratch.out[q]);
}

std::vector<float> distance_transform_sq(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return {};
    const size_t w = width, h = height;
    std::vector<float> grid(w * h);
    transform(mask, w, h, [&](size_t y, auto row) {
        float* out = grid.data() + y * w;
        for (size_t q = 0; q < w; ++q) out[q] = row[q] < 0 ? kDistanceInfinity : float(row[q]);
    });
    return grid;
}

UninitVector<float> distance_transform_offset(std::span<const uint8_t> mask, uint32_t width, uint32_t height,
                                              float offset, float none) {
    if (width == 0 || height == 0) return {};
    const size_t w = width, h = height;
    UninitVector<float> field(w * h);
    transform(mask, w, h, [&](size_t y, auto row) {
        float* __restrict out = field.data() + y * w;
        // Branch-free so it runs four or eight pixels at a time; sqrt(0) - offset clamps to 0.
        for (size_t q = 0; q < w; ++q) {
            const float squared = float(row[q]);
            const float root = std::sqrt(squared > 0.0f ? squared : 0.0f) - offset;
            const float distance = root > 0.0f && squared > 0.0f ? root : 0.0f;
            out[q] = squared < 0.0f ? none : distance;
        }
    });
    return field;
}

}  // namespace morvane::imaging
