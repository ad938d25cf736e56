// The horizontal pass, reference version: each output pixel is the weighted sum of its window, for
// every row of a group. The SIMD sibling (convolve_horizontal_hwy.cpp) must match it bit for bit,
// so the order of the additions is part of the contract: tap 0 first, each lane on its own.
#include "imaging/resample/fp_contract_off.hpp"

#include "imaging/resample/row_passes.hpp"

namespace morvane::imaging::resample {

void convolve_horizontal_scalar(const float* src, uint32_t origin, const AxisWeights& weights, uint32_t lanes,
                                uint32_t begin, uint32_t end, float* const* dst) {
    const uint32_t taps = weights.taps;
    const size_t pixel_stride = size_t{kGroupRows} * lanes;  // one source pixel of every row
    for (uint32_t j = 0; j < kGroupRows; ++j) {
        for (uint32_t i = begin; i < end; ++i) {
            const float* w = weights.weights.data() + size_t{i} * taps;
            const float* p = src + size_t{weights.start[i] - origin} * pixel_stride + size_t{j} * lanes;
            float* out = dst[j] + size_t{i - begin} * lanes;
            for (uint32_t c = 0; c < lanes; ++c) {
                float acc = 0.0f;
                for (uint32_t k = 0; k < taps; ++k) acc = acc + w[k] * p[k * pixel_stride + c];
                out[c] = acc;
            }
        }
    }
}

}  // namespace morvane::imaging::resample
