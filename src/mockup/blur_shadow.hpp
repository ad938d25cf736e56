// The soft effects of the mockup render: a Gaussian-like blur (three box passes) for blurred
// picture backgrounds and shadows, and the two-layer drop shadow a device casts on the canvas.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace morvane::mockup {

/// Three rounds of a horizontal and a vertical box pass over a width x height plane of floats
/// (rows from the top), edges repeated. The box is 2r + 1 wide with r = max(round(n / 1.732), 1)
/// for n = round(sigma); n = 0, a zero side or a plane shorter than width x height returns a copy.
std::vector<float> triple_box_blur(std::span<const float> plane, uint32_t width, uint32_t height, float sigma);

/// Blurs the colour of `image` in place at `sigma` pixels of that image, working on at most 960
/// pixels on the longer side, and makes it opaque. Nothing happens for sigma <= 0.4 or a zero
/// side; a resize that fails leaves the image as it was.
void blur_opaque_image(imaging::RgbaImage& image, float sigma);

}  // namespace morvane::mockup
