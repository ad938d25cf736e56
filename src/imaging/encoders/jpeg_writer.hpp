// libjpeg-turbo calls of the JPEG encoder: RGB rows in, a progressive, Huffman-optimised file out,
// with caller-built APP markers written right after the library's own header markers.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace morvane::imaging::encoders {

struct JpegMarker {
    int code = 0;                     ///< marker code, 0xE0 + n for APPn
    std::vector<uint8_t> data;        ///< at most 65533 bytes (the marker length field's limit)
};

/// `rgb` holds exactly 3 x width x height bytes; sides are 1..65500 (checked by the caller).
/// Failure carries the library's message, empty when it gave none.
std::expected<std::vector<uint8_t>, std::string> jpeg_compress_rgb(std::span<const uint8_t> rgb, uint32_t width,
                                                                   uint32_t height, int quality,
                                                                   std::span<const JpegMarker> markers);

}  // namespace morvane::imaging::encoders
