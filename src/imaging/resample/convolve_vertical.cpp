// The vertical pass, reference version: each output value is the weighted sum of the same position
// in the window's horizontally filtered rows, then rounded to a byte (and un-weighted by alpha).
// The SIMD sibling (convolve_vertical_hwy.cpp) keeps the same order of additions: tap 0 first.
#include "imaging/resample/fp_contract_off.hpp"

#include "imaging/resample/row_passes.hpp"

namespace morvane::imaging::resample {

void convolve_vertical_scalar(const float* const* rows, const float* weights, uint32_t taps, size_t begin,
                              size_t end, RowFormat format, uint8_t* dst) {
    const uint32_t lanes = format.lanes();
    float v[4];
    for (size_t i = begin; i < end; ++i) {
        for (uint32_t c = 0; c < lanes; ++c) {
            const size_t e = i * lanes + c;
            float acc = 0.0f;
            for (uint32_t k = 0; k < taps; ++k) acc = acc + weights[k] * rows[k][e];
            v[c] = acc;
        }
        write_pixel_scalar(v, format, dst + i * format.channels);
    }
}

}  // namespace morvane::imaging::resample
