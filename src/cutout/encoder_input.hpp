// The image encoder's input: the picture as three normalised float planes of a fixed square, the
// form the encoder was trained on. Prompts are later mapped into the same square.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace morvane::cutout {

/// The side of the encoder's square input, and of the space the decoder's prompts live in.
inline constexpr uint32_t kSamInputSide = 1024;

/// 3 x 1024 x 1024 floats, the red, green and blue planes one after the other, each row-major:
/// the picture over white when any alpha is below 255 (else its colour as it is), stretched to
/// 1024 x 1024 with the bilinear filter (no padding; an image of that size is used as it is), each
/// byte v as (v x 0.003921569 - mean) x factor with means 0.485, 0.456, 0.406 and factors
/// 4.366812, 4.4642854, 4.4444447. Failures: "input buffer error: " + cause when the pixel buffer
/// does not fit the size, "input resize failed: " + cause.
std::expected<std::vector<float>, std::string> sam_encoder_input(const imaging::RgbaImage& image);

}  // namespace morvane::cutout
