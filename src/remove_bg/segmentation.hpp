// The segmentation model's road from an RGBA image to its cut-out: flatten onto white when
// transparent, squeeze to 1024 x 1024, ImageNet normalisation, one model run, sigmoid, stretch the
// mask back and combine it with the image's own alpha.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "imaging/rgba_image.hpp"
#include "inference/session.hpp"

namespace morvane::remove_bg {

/// The model always sees this many pixels a side.
inline constexpr uint32_t kModelSide = 1024;

/// The cut-out of the image, the same size: each pixel (0, 0, 0, 0) or its own colour with
/// alpha round(alpha x mask / 255). A model answering any infinite or not-a-number logit fails with
/// "the model returned invalid values".
std::expected<imaging::RgbaImage, std::string> run_remove_bg_model(const inference::Session& session,
                                                                   const imaging::RgbaImage& image);

/// The same, composing into the given image's own pixels instead of a new picture (for a caller
/// that no longer needs the image: a 24-megapixel cut-out then allocates nothing of its size).
std::expected<imaging::RgbaImage, std::string> run_remove_bg_model(const inference::Session& session,
                                                                   imaging::RgbaImage&& image);

/// Everything before the composition: the model's mask at the image's size.
std::expected<std::vector<uint8_t>, std::string> predict_remove_bg_mask(const inference::Session& session,
                                                                       const imaging::RgbaImage& image);

/// Per logit x: round half up of min(1, 1 / (1 + e^-x)) x 255, clamped to 0..255. Not-a-number
/// gives 0.
std::vector<uint8_t> sigmoid_to_alpha(std::span<const float> logits);

/// A 1024 x 1024 mask at the image's size (bilinear), unchanged when that is 1024 x 1024.
std::expected<std::vector<uint8_t>, std::string> resize_mask_to_source(std::span<const uint8_t> mask, uint32_t width,
                                                                       uint32_t height);

/// d = alpha x mask per pixel; d >= 128 keeps the colour with alpha (d + 127) / 255, otherwise the
/// pixel is (0, 0, 0, 0). `mask` holds one byte per pixel of `image`.
imaging::RgbaImage compose_cutout(const imaging::RgbaImage& image, std::span<const uint8_t> mask);

/// compose_cutout over the image's own pixels.
void compose_cutout_in_place(imaging::RgbaImage& image, std::span<const uint8_t> mask);

// The steps before the model, apart so that their cost can be measured.

/// The RGB bytes the model sees, at 1024 x 1024: flattened onto white when any alpha is not 255,
/// else the colours as they are, resized with the bilinear filter when the image has another size.
std::expected<std::vector<uint8_t>, std::string> prepare_remove_bg_rgb(const imaging::RgbaImage& image);

/// Planar [1, 3, 1024, 1024] input: (byte x 0.003921569 - mean) x (1 / deviation) per channel.
/// `tensor` holds 3 x 1024 x 1024 values; false, and nothing written, when either is too short.
bool fill_remove_bg_tensor(std::span<const uint8_t> rgb, std::span<float> tensor);

}  // namespace morvane::remove_bg
