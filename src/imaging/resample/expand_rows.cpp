// Turns a group of source rows into the interleaved float pixels the horizontal pass filters,
// weighting colour by alpha when asked. Every value is a whole number, so this step is exact on
// every path.
#include "imaging/resample/fp_contract_off.hpp"

#include "imaging/resample/row_passes.hpp"

namespace morvane::imaging::resample {

void expand_rows_scalar(const uint8_t* const* rows, size_t pixels, RowFormat format, float* dst) {
    const uint32_t lanes = format.lanes();
    for (uint32_t j = 0; j < kGroupRows; ++j) {
        const uint8_t* src = rows[j];
        for (size_t p = 0; p < pixels; ++p) {
            float* out = dst + (p * kGroupRows + j) * lanes;
            switch (format.channels) {
                case 1: out[0] = src[p]; break;
                case 3:
                    out[0] = src[3 * p];
                    out[1] = src[3 * p + 1];
                    out[2] = src[3 * p + 2];
                    out[3] = 0.0f;
                    break;
                default:
                    if (format.premultiplied) {
                        const float a = src[4 * p + 3];
                        out[0] = src[4 * p] * a;
                        out[1] = src[4 * p + 1] * a;
                        out[2] = src[4 * p + 2] * a;
                        out[3] = a * 255.0f;
                    } else {
                        for (int c = 0; c < 4; ++c) out[c] = src[4 * p + c];
                    }
                    break;
            }
        }
    }
}

}  // namespace morvane::imaging::resample
