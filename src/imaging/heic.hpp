// HEIC and HEIF through libheif: the header probe and the decode of the primary image.
//
// Orientation rule: a HEIF image's own transformation properties (irot, imir) are applied by the
// decoder, and such an image reports orientation 1 whatever its EXIF block says, so no picture is
// turned twice. An image without those properties takes its orientation from EXIF like any format.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "imaging/image_header.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::imaging {

std::expected<ImageHeader, std::string> probe_heic_header(std::span<const uint8_t> bytes);

/// The primary image as 8-bit RGBA (alpha 255 where the file has none), its HEIF transformations
/// applied. A file check_heif_before_decode refuses is refused with its message, before decoding.
std::expected<RgbaImage, std::string> decode_heic_rgba(std::span<const uint8_t> bytes);

/// Whether the primary item carries an irot or imir property (a bounded walk of the meta box).
bool heif_primary_has_transform(std::span<const uint8_t> bytes);

/// The text shown when the HEVC decoder that libheif needs is missing.
std::string heic_decoder_missing_message(const std::string& cause);

}  // namespace morvane::imaging
