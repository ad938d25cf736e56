// The scalar float16 conversions: integer work on the bit patterns, with the subnormal cases left
// to the processor's own float addition, whose rounding is to nearest even.
#include "inference/float16.hpp"

#include <bit>

namespace morvane::inference {

uint16_t float_to_half(float value) {
    uint32_t bits = std::bit_cast<uint32_t>(value);
    const auto sign = uint16_t((bits >> 16) & 0x8000u);
    bits &= 0x7FFFFFFFu;
    if (bits >= 0x7F800000u) {
        // Infinity, or not-a-number with the top of its payload and the quiet bit.
        return bits == 0x7F800000u ? uint16_t(sign | 0x7C00u) : uint16_t(sign | 0x7E00u | ((bits >> 13) & 0x3FFu));
    }
    if (bits >= 0x47800000u) return uint16_t(sign | 0x7C00u);  // 65536 and above: past the largest finite
    if (bits < 0x38800000u) {
        // Below 2^-14 the result is subnormal or zero: adding 0.5 lines the value up so that the
        // float sum's own rounding drops exactly the bits float16 cannot hold.
        const float aligned = std::bit_cast<float>(bits) + 0.5f;
        return uint16_t(sign | (std::bit_cast<uint32_t>(aligned) - 0x3F000000u));
    }
    // Normal: rebias the exponent, then round the 13 dropped bits to nearest even. A carry out of
    // the mantissa moves the exponent up, up to infinity for 65520 and above.
    const uint32_t odd = (bits >> 13) & 1u;
    bits += 0xC8000FFFu + odd;  // (15 - 127) << 23, plus the rounding
    return uint16_t(sign | (bits >> 13));
}

float half_to_float(uint16_t half) {
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    const uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0x1Fu) {
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa != 0 ? 0x400000u | (mantissa << 13) : 0u));
    }
    if (exponent == 0) {
        // Zero or subnormal: mantissa x 2^-24, exact in float32.
        const float magnitude = float(mantissa) * 0x1p-24f;
        return std::bit_cast<float>(sign | std::bit_cast<uint32_t>(magnitude));
    }
    return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

void floats_to_halves_scalar(const float* in, size_t n, uint16_t* out) {
    for (size_t i = 0; i < n; ++i) out[i] = float_to_half(in[i]);
}

void halves_to_floats_scalar(const uint16_t* in, size_t n, float* out) {
    for (size_t i = 0; i < n; ++i) out[i] = half_to_float(in[i]);
}

}  // namespace morvane::inference
