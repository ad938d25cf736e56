// The model's planar float output turned into interleaved bytes, the step that touches every value
// of every tile: a scalar reference and a SIMD sibling that must agree exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::upscale {

/// The byte of one model value: clamped to 0..1, x 255 + 0.5, truncated; not-a-number gives 0.
inline uint8_t unit_to_byte(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN; 0 x 255 + 0.5 truncates to 0 as well
    if (v > 1.0f) v = 1.0f;
    const float scaled = v * 255.0f + 0.5f;
    return scaled >= 255.0f ? uint8_t{255} : static_cast<uint8_t>(scaled);
}

/// n pixels from three planes into R, G, B bytes (3 per pixel), or R, G, B, 255 (4 per pixel).
void planes_to_rgb_scalar(const float* r, const float* g, const float* b, size_t n, uint8_t* rgb);
void planes_to_rgba_scalar(const float* r, const float* g, const float* b, size_t n, uint8_t* rgba);
/// The same, on the fastest SIMD target of this processor.
void planes_to_rgb(const float* r, const float* g, const float* b, size_t n, uint8_t* rgb);
void planes_to_rgba(const float* r, const float* g, const float* b, size_t n, uint8_t* rgba);

}  // namespace morvane::upscale
