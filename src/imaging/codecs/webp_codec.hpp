// libwebp calls: feature probing from memory or a byte source, and decode of the first frame to RGBA.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "imaging/rgba_image.hpp"

namespace morvane::imaging::exif {
class ByteSource;
}

namespace morvane::imaging::codecs {

struct WebpHeaderInfo {
    uint32_t width = 0;     ///< the canvas size for animations
    uint32_t height = 0;
    bool has_alpha = false;
    bool animated = false;
};

std::expected<WebpHeaderInfo, std::string> webp_read_header(std::span<const uint8_t> bytes);
/// Reads 8 KiB at a time until libwebp has seen enough of the file.
std::expected<WebpHeaderInfo, std::string> webp_read_header(exif::ByteSource& source);

/// Decodes to 8-bit RGBA; an animation yields its first frame composed on the canvas.
std::expected<RgbaImage, std::string> webp_decode_rgba(std::span<const uint8_t> bytes);

}  // namespace morvane::imaging::codecs
