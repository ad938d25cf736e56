// The two raster steps every part of the mockup render is built from: scaling a straight-alpha
// RGBA picture (or a part of it) to an exact size, and drawing one picture over another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "imaging/resample/resample.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::mockup {

/// Source region in source pixels; fractions are honoured by the resampler.
using CropBox = imaging::CropBox;

/// Lanczos 3 with alpha multiplied in while filtering, to max(width, 1) x max(height, 1). The same
/// size without a crop is a plain copy. Failures: "resize src view failed: " + cause (the source
/// buffer does not match its stated size), "resize failed: " + cause (for instance a crop outside
/// the source), "cannot construct resized RGBA buffer".
std::expected<imaging::RgbaImage, std::string> resize_rgba(const imaging::RgbaImage& source,
                                                           const std::optional<CropBox>& crop, uint32_t width,
                                                           uint32_t height);

/// Straight-alpha source-over of `source` with its top-left corner at (x, y) of `destination`,
/// clipped to the destination. Never fails.
void composite_over(imaging::RgbaImage& destination, const imaging::RgbaImage& source, int32_t x, int32_t y);

/// composite_over for one run of `count` pixels: `source` over `destination`, pixel by pixel.
void composite_row(uint8_t* destination, const uint8_t* source, size_t count);

}  // namespace morvane::mockup
