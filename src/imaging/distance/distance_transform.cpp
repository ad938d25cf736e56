// The column pass works on a two-valued mask, so it needs no envelope: two sweeps over whole rows
// give each pixel the distance to the nearest set pixel of its column, an exact small integer. The
// row pass squares those as whole numbers, so every site value and crossing is exact at any width.
#include "imaging/distance/distance_transform.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "imaging/helpers/parallel_parts.hpp"

namespace morvane::imaging {
namespace {

bool infinite(float value) { return value >= kDistanceInfinityThreshold; }

/// A column distance meaning "no set pixel in the column": beyond any real one, and whole and
/// unchanged by adding 1 in floats.
constexpr float kNone = 1073741824.0f;  // 2^30

/// Both passes are independent lines bound by arithmetic rather than memory, so they take more
/// threads than a memory pass: up to 8.
size_t transform_threads() {
    static const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    return threads;
}

/// The lower envelope over n site values f[q] (whole squared distances; negative: not a site),
/// writing out(q, d²) or out(q, -1) when the line has no site. Every crossing of two parabolas is
/// a fraction num / den of whole numbers, so crossings are kept as such and compared by cross
/// products in 128 bits: exact at any width and without a division per site.
template <class Out>
void lower_envelope(std::span<const int64_t> f, Out out, std::span<uint32_t> v, std::span<int64_t> lifted,
                    std::span<int64_t> num, std::span<int64_t> den) {
    using Wide = __int128;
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

}  // namespace

void distance_transform_1d(std::span<const float> f, std::span<float> d) {
    const size_t n = std::min(f.size(), d.size());
    if (n == 0) return;
    EnvelopeScratch scratch(n);
    for (size_t q = 0; q < n; ++q) scratch.sites[q] = infinite(f[q]) ? -1 : int64_t(std::llround(double(f[q])));
    lower_envelope(
        std::span<const int64_t>(scratch.sites.data(), n),
        [&](size_t q, int64_t value) { d[q] = value < 0 ? kDistanceInfinity : float(value); }, scratch.v,
        scratch.lifted, scratch.num, scratch.den);
}

std::vector<float> distance_transform_sq(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return {};
    const size_t w = width, h = height;
    // A short mask is completed with unset bytes once, so the passes below need no bounds checks.
    std::vector<uint8_t> completed;
    if (mask.size() < w * h) {
        completed.assign(w * h, 0);
        std::copy(mask.begin(), mask.end(), completed.begin());
        mask = completed;
    }
    std::vector<float> grid(w * h);

    // Columns: downward then upward over whole rows of a band of columns. "No set pixel yet" is the
    // large finite kNone, which stays put when 1 is added, so both sweeps are branch-free minima.
    run_in_parts(w, transform_threads(), 256, [&](size_t x0, size_t x1) {
        const size_t n = x1 - x0;
        for (size_t y = 0; y < h; ++y) {
            const uint8_t* __restrict m = mask.data() + y * w + x0;
            float* __restrict row = grid.data() + y * w + x0;
            if (y == 0) {
                for (size_t x = 0; x < n; ++x) row[x] = m[x] ? 0.0f : kNone;
                continue;
            }
            const float* __restrict above = row - w;
            for (size_t x = 0; x < n; ++x) row[x] = m[x] ? 0.0f : std::min(above[x] + 1.0f, kNone);
        }
        for (size_t y = h - 1; y-- > 0;) {
            float* __restrict row = grid.data() + y * w + x0;
            const float* __restrict below = row + w;
            for (size_t x = 0; x < n; ++x) row[x] = std::min(row[x], below[x] + 1.0f);
        }
    });

    // Rows: the column distances g become whole site values g².
    run_in_parts(h, transform_threads(), 16, [&](size_t y0, size_t y1) {
        EnvelopeScratch scratch(w);
        for (size_t y = y0; y < y1; ++y) {
            float* row = grid.data() + y * w;
            for (size_t q = 0; q < w; ++q) {
                const auto g = int64_t(row[q]);
                scratch.sites[q] = row[q] >= kNone ? -1 : g * g;
            }
            lower_envelope(
                scratch.sites, [&](size_t q, int64_t value) { row[q] = value < 0 ? kDistanceInfinity : float(value); },
                scratch.v, scratch.lifted, scratch.num, scratch.den);
        }
    });
    return grid;
}

}  // namespace morvane::imaging
