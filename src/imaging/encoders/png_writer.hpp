// libpng and zlib calls of the PNG encoder: 8-bit RGB or RGBA rows in, a PNG file in memory out,
// with an iCCP and an eXIf chunk written between the header and the image data.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace morvane::imaging::encoders {

enum class PngWriteStep : uint8_t { Image, Exif };

struct PngWriteError {
    PngWriteStep step = PngWriteStep::Image;  ///< Exif when the eXIf chunk failed, else Image
    std::string message;                      ///< libpng's text
};

/// A rectangle of RGBA bytes laid over the input rows while they are encoded (the input itself is
/// not changed), so a picture with a few small edits is encoded without a copy of the whole.
struct PngPatch {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::span<const uint8_t> rgba;  ///< 4 x width x height bytes, row by row
};

struct PngWriteInput {
    std::span<const uint8_t> rgba;      ///< 4 x width x height bytes
    uint32_t width = 0;
    uint32_t height = 0;
    bool drop_alpha = false;            ///< write colour type 2 (RGB) from the RGBA rows
    bool grey = false;                  ///< write grey (0), or grey+alpha (4) without drop_alpha, from
                                        ///< the red channel of rows whose red, green and blue are equal
    std::span<const uint8_t> iccp;      ///< complete iCCP payload (see iccp_payload); empty for none
    std::span<const uint8_t> exif;      ///< eXIf payload; empty for none
    int compression_level = 6;          ///< zlib's 0..9; previews that are shown once take 1
    /// 1: libpng on the calling thread. More: the rows in that many strips (at most one a row),
    /// each filtered and deflated on its own thread, then joined into one stream. 0: strips on
    /// every processor when the picture has enough rows for several, else as 1.
    uint32_t threads = 1;
    /// Laid over the rows in order (a later one over an earlier one); each must lie inside the image.
    std::span<const PngPatch> patches = {};
};

/// The iCCP chunk data for a profile: the name "_", a NUL, compression method 0 and the profile as
/// a zlib stream. Failure carries zlib's text.
std::expected<std::vector<uint8_t>, std::string> iccp_payload(std::span<const uint8_t> profile);

/// Deflate at the input's level (6 unless set), all row filters chosen adaptively, not interlaced, no size limit beyond the
/// format's own (2^31 - 1 a side). In strips (threads above), each row takes the filter whose bytes
/// have the least sum of absolute values, and the chunks are those libpng writes (IHDR, iCCP, eXIf,
/// IDAT, IEND) for every colour type; the file is a little larger than libpng's, as each strip
/// starts its deflate window afresh. The rgba span must hold 4 x width x height bytes (the
/// threaded path refuses a shorter one).
std::expected<std::vector<uint8_t>, PngWriteError> png_write_rgba(const PngWriteInput& input);

}  // namespace morvane::imaging::encoders
