// libpng calls: header reading and full decode to RGBA. Kept apart from the loader's logic.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace morvane::imaging::exif {
class ByteSource;
}

namespace morvane::imaging::codecs {

struct PngHeaderInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 8;
    uint8_t color_type = 0;                     ///< PNG_COLOR_TYPE_*
    bool has_trns = false;
    std::optional<std::vector<uint8_t>> icc;   ///< the iCCP profile, decompressed (absent when empty)
};

/// Reads the signature and every chunk before the image data (chunk allocations capped at 64 MiB).
/// Failure carries libpng's message text.
std::expected<PngHeaderInfo, std::string> png_read_header(std::span<const uint8_t> bytes);
std::expected<PngHeaderInfo, std::string> png_read_header(exif::ByteSource& source);

/// Decodes the first image to 8-bit RGBA (grey and palette expanded, tRNS to alpha, 16 bits reduced).
/// Failure carries libpng's message text.
std::expected<RgbaImage, std::string> png_decode_rgba(std::span<const uint8_t> bytes);

}  // namespace morvane::imaging::codecs
