// One axis of a resize as a table: for each output pixel, the first source pixel of its window and
// the window's weights. Both passes, scalar and SIMD, read the same table, so they agree exactly.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "imaging/resample/resample.hpp"

namespace morvane::imaging::resample {

struct AxisWeights {
    uint32_t out_size = 0;
    uint32_t taps = 0;           ///< window length, the same for every output (zero-padded)
    uint32_t first_source = 0;   ///< lowest source index any window reads
    uint32_t source_span = 0;    ///< source pixels read from first_source on
    std::vector<uint32_t> start;  ///< per output: source index of window tap 0; start + taps <= in_size
    std::vector<float> weights;   ///< out_size x taps, normalised to sum 1 per output
};

/// The table for resampling the source interval [crop_start, crop_start + crop_length) of an axis
/// of in_size pixels onto out_size pixels. The caller has checked that the interval lies inside
/// [0, in_size] and that both sizes are non-zero. Fails only when the table would be absurdly large.
std::expected<AxisWeights, std::string> build_axis_weights(uint32_t in_size, uint32_t out_size, double crop_start,
                                                           double crop_length, ResampleKernel kernel);

}  // namespace morvane::imaging::resample
