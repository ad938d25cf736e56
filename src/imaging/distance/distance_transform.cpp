// The two separable passes of the distance transform. Columns are processed a block at a time,
// gathered row by row, so the column pass reads whole cache lines instead of one float per line.
#include "imaging/distance/distance_transform.hpp"

#include <algorithm>
#include <limits>

namespace morvane::imaging {
namespace {

// Columns gathered per block of the column pass: 16 floats fill one 64-byte cache line.
constexpr size_t kColumnBlock = 16;

float square(uint64_t a) { return static_cast<float>(a * a); }  // exact in 64 bits for a < 2^32

bool infinite(float value) { return value >= kDistanceInfinityThreshold; }

}  // namespace

void distance_transform_1d(std::span<const float> f, std::span<float> d, std::span<uint32_t> v, std::span<float> z) {
    const size_t n = std::min(f.size(), d.size());
    if (n == 0 || v.size() < n || z.size() < n + 1) return;
    constexpr float kInf = std::numeric_limits<float>::infinity();

    size_t k = 0;
    v[0] = 0;
    z[0] = -kInf;
    z[1] = kInf;
    for (size_t q = 1; q < n; ++q) {
        if (infinite(f[q])) continue;  // not a site
        const float fq = f[q] + square(q);
        for (;;) {
            const size_t vk = v[k];
            if (k == 0 && infinite(f[vk])) {
                // Only the first entry can be a non-site (f[0] infinite): the first real site replaces it.
                v[0] = static_cast<uint32_t>(q);
                z[0] = -kInf;
                z[1] = kInf;
                break;
            }
            const float s = (fq - (f[vk] + square(vk))) / (2.0f * static_cast<float>(q - vk));
            if (k > 0 && s <= z[k]) {
                --k;
                continue;
            }
            if (s > z[k]) {
                ++k;
                v[k] = static_cast<uint32_t>(q);
                z[k] = s;
                z[k + 1] = kInf;
            }
            break;
        }
    }

    k = 0;
    for (size_t q = 0; q < n; ++q) {
        // z[k + 1] is +inf for the last parabola, so k never passes the envelope's end.
        while (z[k + 1] < static_cast<float>(q)) ++k;
        const size_t vk = v[k];
        if (infinite(f[vk])) {
            d[q] = kDistanceInfinity;
        } else {
            const uint64_t gap = q > vk ? q - vk : vk - q;
            d[q] = square(gap) + f[vk];
        }
    }
}

std::vector<float> distance_transform_sq(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return {};
    const size_t w = width, h = height;
    const size_t cells = w * h;
    std::vector<float> grid(cells, kDistanceInfinity);
    const size_t given = std::min(cells, mask.size());
    for (size_t i = 0; i < given; ++i)
        if (mask[i] != 0) grid[i] = 0.0f;

    // Work arrays sized once for the longer side and reused by every line.
    const size_t longest = std::max(w, h);
    std::vector<uint32_t> v(longest);
    std::vector<float> z(longest + 1);
    std::vector<float> f(kColumnBlock * h);
    std::vector<float> d(std::max(kColumnBlock * h, w));

    // Columns, kColumnBlock at a time: f holds column c of the block at [c * h, (c + 1) * h).
    for (size_t x0 = 0; x0 < w; x0 += kColumnBlock) {
        const size_t cols = std::min(kColumnBlock, w - x0);
        for (size_t y = 0; y < h; ++y) {
            const float* row = grid.data() + y * w + x0;
            for (size_t c = 0; c < cols; ++c) f[c * h + y] = row[c];
        }
        for (size_t c = 0; c < cols; ++c)
            distance_transform_1d(std::span<const float>(f.data() + c * h, h), std::span<float>(d.data() + c * h, h),
                                  v, z);
        for (size_t y = 0; y < h; ++y) {
            float* row = grid.data() + y * w + x0;
            for (size_t c = 0; c < cols; ++c) row[c] = d[c * h + y];
        }
    }

    // Rows: each row is contiguous, so it is its own input; d receives the result.
    for (size_t y = 0; y < h; ++y) {
        float* row = grid.data() + y * w;
        distance_transform_1d(std::span<const float>(row, w), std::span<float>(d.data(), w), v, z);
        std::copy_n(d.data(), w, row);
    }
    return grid;
}

}  // namespace morvane::imaging
