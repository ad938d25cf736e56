// Half-precision values at the tensor boundary: a float16 model's input narrowed from the tools'
// float32 values, its output widened back. A scalar reference and a SIMD sibling that must agree
// bit for bit (not-a-number only as not-a-number).
//
// Narrowing rounds to nearest, ties to even; values beyond the float16 range become infinity,
// those below half its smallest subnormal zero (sign kept), not-a-number stays not-a-number.
// Widening is exact.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::inference {

/// IEEE binary16 bits of the nearest float16 value.
uint16_t float_to_half(float value);
/// The float32 value of IEEE binary16 bits (a signalling not-a-number comes back quiet).
float half_to_float(uint16_t half);

void floats_to_halves_scalar(const float* in, size_t n, uint16_t* out);
void halves_to_floats_scalar(const uint16_t* in, size_t n, float* out);
/// The same, on the fastest SIMD target of this processor that converts in hardware.
void floats_to_halves(const float* in, size_t n, uint16_t* out);
void halves_to_floats(const uint16_t* in, size_t n, float* out);

}  // namespace morvane::inference
