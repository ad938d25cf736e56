// The common PNG case decoded without libpng's row machinery: 8-bit RGB or RGBA, not interlaced,
// no tRNS. libpng undoes the row filters one byte at a time (the Paeth filter of a photo is half
// of its decode time); here the filters run a pixel at a time in SIMD lanes and rows are inflated
// straight from the IDAT chunks in the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/rgba_image.hpp"

namespace morvane::imaging::codecs {

/// The most image data libpng hands to zlib at once (its IDAT read size, set on its reader too): both
/// readers inflate in these pieces, so a stream's faults are found at the same places.
inline constexpr size_t kPngIdatReadSize = 8192;

/// Image data of this many bytes or more (filtered rows with their filter bytes) is inflated on a
/// thread of its own while the calling thread unfilters and converts the rows already inflated.
inline constexpr size_t kPngPipelineBytes = size_t(1) << 20;

/// Decodes `bytes` (a whole PNG file whose header libpng has already accepted) when it is the
/// common case above. Gives nothing for any other file and for anything unexpected in this one
/// (a bad chunk CRC, a bad filter byte, short or corrupt image data): the caller then decodes
/// through libpng, which gives its own result and message, so this path never changes what a file
/// decodes to, only how fast. Like libpng's reader, it stops once every row is read.
std::optional<RgbaImage> png_decode_common_rgba(std::span<const uint8_t> bytes);

/// Undoes one row's filter in place. `row` holds the filtered bytes (without the filter byte),
/// `previous` the row above, already unfiltered (all zeros for the first row); bpp is 3 or 4.
/// False for a filter type above 4.
bool png_unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t length, unsigned bpp);

}  // namespace morvane::imaging::codecs
