// The three row steps of a resize (expand bytes to floats, horizontal pass, vertical pass with
// write-out), each as a scalar reference and a SIMD sibling, and the one choice between them.
//
// Float rows hold 4 lanes per pixel for 3 and 4 channels (3 channels leave lane 3 at 0) and 1 lane
// for 1 channel. With alpha weighting a pixel is held as (r*a, g*a, b*a, a*255): whole numbers up
// to 65025, so that weighting and its undoing lose nothing before the filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/resample/axis_weights.hpp"

namespace morvane::imaging::resample {

struct RowFormat {
    uint32_t channels = 4;
    bool premultiplied = false;  ///< only with 4 channels
    uint32_t lanes() const { return channels == 1 ? 1 : 4; }
};

/// The horizontal pass works on groups of kGroupRows source rows held interleaved, pixel by pixel:
/// float (p * kGroupRows + j) * lanes + c is lane c of pixel p of row j. One wide load then feeds
/// the same tap of every row in the group.
inline constexpr uint32_t kGroupRows = 4;

/// kGroupRows rows of `pixels` source pixels each -> the interleaved group (pixels x kGroupRows x lanes).
void expand_rows_scalar(const uint8_t* const* rows, size_t pixels, RowFormat format, float* dst);
void expand_rows_simd(const uint8_t* const* rows, size_t pixels, RowFormat format, float* dst);

/// Outputs [begin, end) of each row j of a group:
///   dst[j][(i - begin) * lanes + c] = sum over k of w[i][k] * src(start[i] - origin + k, j, c),
/// accumulated k = 0, 1, ... in that order. src is the interleaved group from source pixel
/// `origin` on.
void convolve_horizontal_scalar(const float* src, uint32_t origin, const AxisWeights& weights, uint32_t lanes,
                                uint32_t begin, uint32_t end, float* const* dst);
void convolve_horizontal_simd(const float* src, uint32_t origin, const AxisWeights& weights, uint32_t lanes,
                              uint32_t begin, uint32_t end, float* const* dst);

/// Pixels [begin, end) of one output row from `taps` horizontally filtered rows: each lane is
/// sum over k of weights[k] * rows[k][lane], in k order, then written as bytes (see
/// `write_pixel_scalar`). rows and dst start at pixel 0 of the run.
void convolve_vertical_scalar(const float* const* rows, const float* weights, uint32_t taps, size_t begin,
                              size_t end, RowFormat format, uint8_t* dst);
void convolve_vertical_simd(const float* const* rows, const float* weights, uint32_t taps, size_t pixels,
                            RowFormat format, uint8_t* dst);

/// Rounds to nearest and clamps to 0..255: min(max(v, 0), 255) + 0.5, truncated.
inline uint8_t to_byte(float v) {
    const float c = (v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f) + 0.5f;
    return static_cast<uint8_t>(static_cast<int32_t>(c));
}

/// 1 / 255 as the single-precision constant both paths multiply by.
inline constexpr float kInv255 = 1.0f / 255.0f;

/// One filtered pixel (lanes floats) as channels bytes. With alpha weighting: alpha = A / 255
/// (as A * kInv255); a pixel whose alpha byte is 0 becomes (0, 0, 0, 0), otherwise each colour is
/// C * (255 / A).
inline void write_pixel_scalar(const float* v, RowFormat format, uint8_t* dst) {
    if (format.premultiplied) {
        const uint8_t alpha = to_byte(v[3] * kInv255);
        if (alpha == 0) {
            dst[0] = dst[1] = dst[2] = dst[3] = 0;
            return;
        }
        // max() only guards lanes that the SIMD path throws away; here A >= 127.5.
        const float scale = 255.0f / (v[3] > 1.0f ? v[3] : 1.0f);
        for (int c = 0; c < 3; ++c) dst[c] = to_byte(v[c] * scale);
        dst[3] = alpha;
        return;
    }
    for (uint32_t c = 0; c < format.channels; ++c) dst[c] = to_byte(v[c]);
}

/// The step functions a resize runs with.
struct RowPasses {
    void (*expand)(const uint8_t* const*, size_t, RowFormat, float*) = nullptr;
    void (*horizontal)(const float*, uint32_t, const AxisWeights&, uint32_t, uint32_t, uint32_t, float* const*) = nullptr;
    void (*vertical)(const float* const*, const float*, uint32_t, size_t, RowFormat, uint8_t*) = nullptr;
};

/// The reference steps, plain C++.
RowPasses scalar_row_passes();

/// The fastest steps for this format on this processor (SIMD where a sibling exists).
RowPasses best_row_passes(RowFormat format);

}  // namespace morvane::imaging::resample
