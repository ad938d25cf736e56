// The one place that picks the row steps: the SIMD siblings, which cover 1, 3 and 4 channels on
// every processor (on one without SIMD they run the reference code themselves).
#include "imaging/resample/row_passes.hpp"

namespace morvane::imaging::resample {
namespace {

void vertical_scalar_row(const float* const* rows, const float* weights, uint32_t taps, size_t pixels,
                         RowFormat format, uint8_t* dst) {
    convolve_vertical_scalar(rows, weights, taps, 0, pixels, format, dst);
}

}  // namespace

RowPasses scalar_row_passes() {
    return {expand_rows_scalar, convolve_horizontal_scalar, vertical_scalar_row};
}

RowPasses best_row_passes(RowFormat format) {
    // Every layout the resampler accepts (1, 3 or 4 channels, alpha-weighted or not) has SIMD
    // steps; any other would get the reference steps.
    const bool simd = format.channels == 1 || format.channels == 3 || format.channels == 4;
    return simd ? RowPasses{expand_rows_simd, convolve_horizontal_simd, convolve_vertical_simd} : scalar_row_passes();
}

}  // namespace morvane::imaging::resample
