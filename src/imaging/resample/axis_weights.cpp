// Builds the per-axis weight tables: kernel stretched by the reduction factor, pixel-centred sample
// positions, taps past the image edge folded onto the edge pixel, weights normalised per output.
#include "imaging/resample/axis_weights.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/resample/kernels.hpp"

namespace morvane::imaging::resample {
namespace {

// Past this many table entries (1 GiB of floats) the request is refused: only a side of tens of
// millions of pixels shrunk with a wide kernel gets there.
constexpr uint64_t kMaxTableEntries = uint64_t{1} << 28;

// Saturating double -> int64 for index arithmetic (NaN gives 0).
int64_t floor_to_i64(double v) {
    if (!(v == v)) return 0;
    v = std::floor(v);
    if (v <= -9.0e18) return INT64_MIN / 2;
    if (v >= 9.0e18) return INT64_MAX / 2;
    return static_cast<int64_t>(v);
}

uint32_t clamp_index(int64_t j, uint32_t in_size) {
    return static_cast<uint32_t>(std::clamp<int64_t>(j, 0, int64_t{in_size} - 1));
}

struct Window {
    uint32_t first = 0;  ///< source index of the first weight
    uint32_t length = 0;
};

// Output pixel i samples the centre of its share of the crop: crop_start + (i + 0.5) * scale in
// continuous coordinates, where source pixel j covers [j, j + 1) and so has its centre at j + 0.5.
// This keeps a resized image aligned on its source, with no half-pixel drift to the top left.
double sample_centre(double crop_start, double scale, uint32_t i) { return crop_start + (i + 0.5) * scale; }

// The windows of every output, each written at the front of its own `stride`-wide row of
// `weights`. Returns the longest window.
template <class Kernel>
uint32_t fill_windows(Kernel kernel, double radius, uint32_t in_size, uint32_t out_size, double crop_start,
                      double scale, size_t stride, std::vector<Window>& windows, std::vector<float>& weights) {
    // When shrinking, the kernel is stretched by the reduction factor so that every source pixel
    // contributes (an area filter); when enlarging it keeps its own width.
    const double stretch = std::max(scale, 1.0);
    const double support = radius * stretch;
    const double inverse_stretch = 1.0 / stretch;
    std::vector<double> acc;
    uint32_t longest = 1;
    for (uint32_t i = 0; i < out_size; ++i) {
        const double centre = sample_centre(crop_start, scale, i);
        const int64_t lo = floor_to_i64(centre - support - 0.5);
        const int64_t hi = floor_to_i64(centre + support - 0.5) + 1;
        const uint32_t first = clamp_index(lo, in_size);
        const uint32_t last = clamp_index(hi, in_size);
        acc.assign(last - first + 1, 0.0);
        // Taps beyond the edge fold onto the edge pixel: the image is extended by copying its
        // border outwards.
        for (int64_t j = lo; j <= hi; ++j) {
            acc[clamp_index(j, in_size) - first] += kernel((j + 0.5 - centre) * inverse_stretch);
        }
        double total = 0.0;
        for (double w : acc) total += w;
        // Near-zero end weights (the kernel's own zeros, such as Lanczos at whole-pixel distances,
        // which sin() gives as 1e-17) are dropped, so that an unscaled axis comes out as single
        // taps of weight exactly 1.
        size_t b = 0;
        size_t e = acc.size();
        const double tiny = 1e-9 * std::fabs(total);
        while (e - b > 1 && std::fabs(acc[b]) <= tiny) ++b;
        while (e - b > 1 && std::fabs(acc[e - 1]) <= tiny) --e;
        total = 0.0;
        for (size_t k = b; k < e; ++k) total += acc[k];

        float* row = weights.data() + size_t{i} * stride;
        if (!(total > 1e-12)) {
            // No usable weight (cannot happen with these kernels); take the pixel under the
            // centre rather than divide by zero.
            windows[i] = {clamp_index(floor_to_i64(centre), in_size), 1};
            row[0] = 1.0f;
            continue;
        }
        windows[i] = {first + static_cast<uint32_t>(b), static_cast<uint32_t>(e - b)};
        for (size_t k = b; k < e; ++k) row[k - b] = static_cast<float>(acc[k] / total);
        longest = std::max(longest, windows[i].length);
    }
    return longest;
}

}  // namespace

std::expected<AxisWeights, std::string> build_axis_weights(uint32_t in_size, uint32_t out_size, double crop_start,
                                                           double crop_length, ResampleKernel kernel) {
    AxisWeights table;
    table.out_size = out_size;
    table.start.resize(out_size);
    const double scale = crop_length / out_size;

    if (kernel == ResampleKernel::Nearest) {
        table.taps = 1;
        table.weights.assign(out_size, 1.0f);
        for (uint32_t i = 0; i < out_size; ++i) {
            table.start[i] = clamp_index(floor_to_i64(sample_centre(crop_start, scale, i)), in_size);
        }
    } else {
        // Every window fits in 2 * support + 3 taps; the table is laid out at that stride first
        // and packed to the longest window afterwards.
        const double support = kernel_radius(kernel) * std::max(scale, 1.0);
        const uint64_t widest = std::min<uint64_t>(in_size, static_cast<uint64_t>(2.0 * support) + 3);
        if (uint64_t{out_size} * widest > kMaxTableEntries) {
            return std::unexpected("filter table too large (" + std::to_string(out_size) + " outputs x " +
                                   std::to_string(widest) + " taps)");
        }
        const size_t stride = static_cast<size_t>(widest);
        table.weights.assign(size_t{out_size} * stride, 0.0f);
        std::vector<Window> windows(out_size);
        const double radius = kernel_radius(kernel);
        auto fill = [&](auto k) {
            return fill_windows(k, radius, in_size, out_size, crop_start, scale, stride, windows, table.weights);
        };
        uint32_t taps = 1;
        switch (kernel) {
            case ResampleKernel::Bilinear: taps = fill([](double x) { return triangle(x); }); break;
            case ResampleKernel::CatmullRom: taps = fill([](double x) { return bc_cubic(x, 0.0, 0.5); }); break;
            case ResampleKernel::Mitchell:
                taps = fill([](double x) { return bc_cubic(x, 1.0 / 3.0, 1.0 / 3.0); });
                break;
            default: taps = fill([](double x) { return lanczos3(x); }); break;
        }

        // Every window gets the same length so that the passes can run outputs in lockstep; one
        // near the far edge starts early enough to stay inside the image, its extra taps weighted
        // 0. Rows move down in place: row i's new place ends before row i + 1's old one begins.
        table.taps = taps;
        for (uint32_t i = 0; i < out_size; ++i) {
            const Window& w = windows[i];
            const uint32_t start = std::min(w.first, in_size - taps);
            table.start[i] = start;
            const size_t offset = w.first - start;
            float* from = table.weights.data() + size_t{i} * stride;
            float* to = table.weights.data() + size_t{i} * taps;
            std::memmove(to + offset, from, w.length * sizeof(float));
            std::fill(to, to + offset, 0.0f);
            std::fill(to + offset + w.length, to + taps, 0.0f);
        }
        table.weights.resize(size_t{out_size} * taps);
        table.weights.shrink_to_fit();
    }

    table.first_source = table.start.front();
    uint32_t end = 0;
    for (uint32_t s : table.start) {
        table.first_source = std::min(table.first_source, s);
        end = std::max(end, s + table.taps);
    }
    table.source_span = end - table.first_source;
    return table;
}

}  // namespace morvane::imaging::resample
