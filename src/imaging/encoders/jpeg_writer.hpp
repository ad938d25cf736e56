// libjpeg-turbo calls of the JPEG encoder: RGB (or RGBA) rows in, a progressive, Huffman-optimised
// file out, with caller-built APP markers written right after the library's own header markers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"

namespace morvane::imaging::encoders {

struct JpegMarker {
    int code = 0;                     ///< marker code, 0xE0 + n for APPn
    std::vector<uint8_t> data;        ///< at most 65533 bytes (the marker length field's limit)
};

/// How the scans of the file are entropy-coded; the bytes are the same either way. `automatic`
/// shares the scans out among threads for photo-sized pictures on machines with processors to
/// spare, else codes them in one piece.
enum class JpegScanCoding { automatic, one_piece, scan_groups };

/// `rgb` holds exactly 3 x width x height bytes; sides are 1..65500 (checked by the caller).
/// Failure carries the library's message, empty when it gave none.
std::expected<std::vector<uint8_t>, std::string> jpeg_compress_rgb(std::span<const uint8_t> rgb, uint32_t width,
                                                                   uint32_t height, int quality,
                                                                   std::span<const JpegMarker> markers,
                                                                   JpegScanCoding coding = JpegScanCoding::automatic);

/// The same file from RGBA rows (`row_bytes` apart, each at least 4 x width bytes) flattened onto
/// `background` as flatten_rgba_to_rgb would, without an RGB copy of the whole picture: when
/// `opaque` (every alpha 255) libjpeg reads the RGBA rows where they are, otherwise each strip of
/// rows is flattened just before it is handed over. The bytes equal jpeg_compress_rgb's of the
/// flattened picture.
std::expected<std::vector<uint8_t>, std::string> jpeg_compress_rgba(const uint8_t* rgba, size_t row_bytes,
                                                                    uint32_t width, uint32_t height, bool opaque,
                                                                    RgbColor background, int quality,
                                                                    std::span<const JpegMarker> markers,
                                                                    JpegScanCoding coding = JpegScanCoding::automatic);

/// Rows made on demand: fills `strip` with rows y .. y + n - 1 (n at most 16), packed, 4 bytes a
/// pixel (red, green, blue and a byte that is not read). May be called from several threads at once
/// for different rows.
using JpegRowMaker = std::function<void(uint32_t y, uint32_t n, uint8_t* strip)>;

/// The same file from rows made by `rows`, without the whole picture in memory. `rows_taken`, when
/// set, is called once no more rows will be asked for, before the scans are coded, so the caller can
/// release what the rows are made from. The bytes equal jpeg_compress_rgb's of the same picture.
std::expected<std::vector<uint8_t>, std::string> jpeg_compress_rows(const JpegRowMaker& rows, uint32_t width,
                                                                    uint32_t height, int quality,
                                                                    std::span<const JpegMarker> markers,
                                                                    const std::function<void()>& rows_taken = {},
                                                                    JpegScanCoding coding = JpegScanCoding::automatic);

/// A one-component (greyscale) file from the same RGBA rows: each pixel's red channel, after
/// flattening onto `background` unless `opaque`. The caller has checked that every flattened pixel
/// has equal red, green and blue, so the file decodes to the same picture as jpeg_compress_rgba's.
std::expected<std::vector<uint8_t>, std::string> jpeg_compress_grey(const uint8_t* rgba, size_t row_bytes,
                                                                    uint32_t width, uint32_t height, bool opaque,
                                                                    RgbColor background, int quality,
                                                                    std::span<const JpegMarker> markers,
                                                                    JpegScanCoding coding = JpegScanCoding::automatic);

}  // namespace morvane::imaging::encoders
