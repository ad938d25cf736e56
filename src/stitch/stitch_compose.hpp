// Composing a stitch canvas: the request's geometry is checked whole before any slot file is read,
// then every slot is read, decoded, turned, fitted, rounded and drawn in list order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "imaging/encoders/encoders.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/rgba_image.hpp"
#include "stitch/stitch_records.hpp"

namespace morvane::stitch {

/// The one resampler of a composition: Lanczos 3 over alpha-weighted colour.
struct SlotResampler {
    imaging::ResampleKernel kernel = imaging::ResampleKernel::Lanczos3;
};

/// `image` resampled to width x height from `crop` (none: the whole image). The same size without
/// a crop is a plain copy. Failures: "invalid source buffer for resampling: <cause>", "image
/// resample failed: <cause>", "resampled pixel buffer size mismatch".
std::expected<imaging::RgbaImage, std::string> resample_rgba(const imaging::RgbaImage& image,
                                                             const SlotResampler& resampler, uint32_t width,
                                                             uint32_t height,
                                                             const std::optional<imaging::CropBox>& crop);

/// Steps 1 to 6 of a composition (slot list, canvas size and area, the format's side limit, each
/// slot's rectangle and turn, the background colour); reads no file.
std::expected<imaging::RgbColor, std::string> check_stitch_layout(uint32_t canvas_width, uint32_t canvas_height,
                                                                  const std::optional<std::string>& background,
                                                                  imaging::OutputFormat format,
                                                                  std::span<const StitchSlot> slots);

/// The canvas of `slots`. Transparent only when asked and the format keeps alpha (JPEG is filled
/// with the background and warned about). Slot images are decoded one at a time, the next one
/// while the current one is drawn, and released once drawn.
std::expected<StitchComposition, std::string> compose_stitch(uint32_t canvas_width, uint32_t canvas_height,
                                                             const std::optional<std::string>& background,
                                                             bool transparent_background, imaging::OutputFormat format,
                                                             std::span<const StitchSlot> slots);

}  // namespace morvane::stitch
