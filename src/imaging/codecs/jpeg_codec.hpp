// libjpeg(-turbo) calls: header reading from memory or a byte source, and decode to RGBA in full or
// at a reduced DCT scale (for previews).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "imaging/rgb_image.hpp"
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
/// Missing or damaged scan data fails with the text of libjpeg's warning for it ("Premature end of
/// JPEG file", "Corrupt JPEG data: premature end of data segment", "Corrupt JPEG data: bad Huffman
/// code", ...) instead of a grey-padded picture; extraneous bytes before a marker, which cameras
/// write, do not.
std::expected<RgbaImage, std::string> jpeg_decode_rgba(std::span<const uint8_t> bytes);

/// jpeg_decode_rgba's picture without its alpha (255 throughout), for YCbCr, RGB and grey files:
/// the same red, green and blue, in a plane from take_plane. CMYK and YCCK files are refused.
std::expected<RgbImage, std::string> jpeg_decode_rgb(std::span<const uint8_t> bytes);

/// jpeg_decode_rgba at the strongest of libjpeg's DCT reductions 1/8, 1/4 and 1/2 whose output is
/// still at least min_width x min_height (stored orientation); in full when none is. The result's
/// sides are the library's reduced sides (stored sides divided and rounded up), so a caller that
/// shrinks further gets the same picture much sooner: only the DC and low coefficients are used.
std::expected<RgbaImage, std::string> jpeg_decode_rgba_scaled(std::span<const uint8_t> bytes, uint32_t min_width,
                                                              uint32_t min_height);

}  // namespace morvane::imaging::codecs
