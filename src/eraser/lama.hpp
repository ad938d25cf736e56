// Inpainting of one context window with the LaMa network: the window flattened onto white,
// mirrored out to a square, scaled to the network's 512 x 512, filled, scaled back and blended into
// the image through a feathered weight map. Also the mask and plane helpers it is built from.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eraser/eraser_manager.hpp"
#include "imaging/helpers/geometry_helpers.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::eraser {

/// The network's square side.
inline constexpr uint32_t kLamaSide = 512;

/// 255 where any non-zero byte lies within r columns and r rows, else 0. Empty sizes copy the input.
std::vector<uint8_t> dilate_mask(std::span<const uint8_t> mask, uint32_t width, uint32_t height, uint32_t r);

/// Running mean over 2r + 1 samples, rows then columns, samples past a border repeating it.
std::vector<float> box_blur_clamped(std::span<const float> values, uint32_t width, uint32_t height, uint32_t r);

/// Scales 3-channel bytes; equal sizes copy. Failures: "RGB resize input error: " + cause (the
/// buffer does not match its size), "RGB resize failed: " + cause.
std::expected<std::vector<uint8_t>, std::string> resize_rgb(std::span<const uint8_t> rgb, uint32_t width,
                                                            uint32_t height, uint32_t target_width,
                                                            uint32_t target_height, imaging::ResampleKernel kernel);

/// `channels`-byte pixels of a width x height window centred in a max(width, height) square, at
/// ((side - width) / 2, (side - height) / 2); the rest mirrors the window about its borders
/// without repeating the border pixel (a side of 1 repeats its one pixel).
std::vector<uint8_t> mirror_to_square(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                      uint32_t channels);

/// The names the network's two inputs are bound under: the input called "image" (any case), the
/// one called "mask" (any case); missing ones by position among the inputs the other did not
/// take, and "image" and "mask" themselves when the model reports too few.
struct LamaInputs {
    std::string image;
    std::string mask;
    int image_index = -1;  ///< -1 for a literal name
    int mask_index = -1;
};
LamaInputs choose_lama_inputs(std::span<const std::string> names);

/// Fills the holes of `mask` (image-sized, non-zero = erase) inside `window` of `image`, which is
/// changed in place within the window (alpha never); the provider text of the network session.
/// A failure leaves the image untouched.
std::expected<std::string, std::string> run_lama(EraserManager& manager, const std::filesystem::path& model,
                                                 imaging::RgbaImage& image, std::span<const uint8_t> mask,
                                                 imaging::PixelRect window);

}  // namespace morvane::eraser
