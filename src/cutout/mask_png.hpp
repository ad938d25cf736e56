// A selection mask as the PNG data URL the cut-out screen draws over the image: white where the
// mask is set, with the mask value as alpha, and clear elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace morvane::cutout {

/// "data:image/png;base64," and the standard, padded Base64 of an 8-bit PNG of the width x height
/// mask in which a value v > 0 is the pixel (255, 255, 255, v) and 0 is (0, 0, 0, 0). Fails with
/// "mask PNG header failed: <cause>" for sizes the PNG header cannot hold (a zero side) and "mask
/// PNG write failed: <cause>" when the mask holds fewer than width x height bytes or the encoder
/// fails.
std::expected<std::string, std::string> mask_png_data_url(std::span<const uint8_t> mask, uint32_t width,
                                                          uint32_t height);

}  // namespace morvane::cutout
