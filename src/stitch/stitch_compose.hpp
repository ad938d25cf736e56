// Composing a stitch canvas: the request's geometry is checked whole before any slot file is read,
// then every slot is read, decoded, turned, fitted, rounded and drawn in list order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

/// A slot's finished picture (fitted, rounded) and where its top-left corner sits on the canvas.
struct PlacedPicture {
    imaging::RgbaImage picture;
    uint32_t left = 0;
    uint32_t top = 0;
};

/// The slots of a composition ready to be drawn, in list order, with compose_stitch's warnings and
/// background; `transparent` when the canvas starts transparent rather than filled.
struct StitchPictures {
    uint32_t canvas_width = 0;
    uint32_t canvas_height = 0;
    std::vector<PlacedPicture> pictures;
    std::vector<imaging::ConversionWarning> warnings;
    imaging::RgbColor background = imaging::kWhite;
    bool transparent = false;
};

/// Whether the slots' pictures together hold no more pixels than the canvas (each picture is at
/// most its slot), so that keeping them all costs no more than the canvas.
bool pictures_fit_canvas(uint32_t canvas_width, uint32_t canvas_height, std::span<const StitchSlot> slots);

/// compose_stitch's checks and slot steps without the canvas: the slots are read, decoded, turned,
/// fitted and rounded on a few threads, as many decoded images at once as fit in the canvas's size
/// (always two). Messages are compose_stitch's, for the first failing slot in list order.
std::expected<StitchPictures, std::string> prepare_stitch(uint32_t canvas_width, uint32_t canvas_height,
                                                          const std::optional<std::string>& background,
                                                          bool transparent_background, imaging::OutputFormat format,
                                                          std::span<const StitchSlot> slots);

/// Canvas rows y .. y + n - 1 as compose_stitch draws them, RGBA packed into `rows`. Reads
/// `prepared` only, so bands may be drawn on several threads at once.
void draw_canvas_rows(const StitchPictures& prepared, uint32_t y, uint32_t n, uint8_t* rows);

}  // namespace morvane::stitch
