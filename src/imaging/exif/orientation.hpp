// The EXIF orientation of an image file: tag 274 of the primary image's directory (IFD0).
#pragma once

#include <cstdint>
#include <span>

#include "imaging/exif/byte_source.hpp"

namespace morvane::imaging {

/// Orientation 1..8 from the EXIF block of a JPEG, PNG, WebP or HEIF file, or from IFD0 of a
/// TIFF file. The tag may be SHORT (as written by cameras) or LONG. Returns 1 for anything else:
/// no EXIF, no tag, another type, a value outside 1..8, an unknown container or a read error.
uint16_t read_exif_orientation(std::span<const uint8_t> bytes);
/// The same over a source, for example an exif::FileSource opened on the file being probed.
uint16_t read_exif_orientation(exif::ByteSource& source);

}  // namespace morvane::imaging
