// libjpeg(-turbo) calls: header reading from memory or a byte source, and full decode to RGBA.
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

struct JpegHeaderInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
};

/// Reads the markers up to the first scan. Failure carries libjpeg's message text.
std::expected<JpegHeaderInfo, std::string> jpeg_read_header(std::span<const uint8_t> bytes);
std::expected<JpegHeaderInfo, std::string> jpeg_read_header(exif::ByteSource& source);

/// Decodes to 8-bit RGBA: YCbCr, RGB and grey through libjpeg's converter; CMYK and YCCK through
/// the plain ink formula (Adobe files store inverted ink). Allocations capped at kDecoderAllocationLimit.
std::expected<RgbaImage, std::string> jpeg_decode_rgba(std::span<const uint8_t> bytes);

}  // namespace morvane::imaging::codecs
