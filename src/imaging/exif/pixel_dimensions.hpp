// The picture size an EXIF block states (PixelXDimension and PixelYDimension of its Exif IFD), set
// to that of the picture it is embedded with, so that a turned or re-encoded file does not carry
// the size of the one it came from.
#pragma once

#include <cstdint>
#include <span>

namespace morvane::imaging::exif {

/// Writes `width` and `height` into the first PixelXDimension and PixelYDimension entries of the
/// block's Exif IFD that are SHORT or LONG with one component, keeping each entry's type: a SHORT
/// that cannot hold its value becomes a LONG (both fit the entry's own 4-byte value field, so no
/// other byte moves). Entries that are missing, of another type or count, and blocks that are not
/// a readable TIFF structure are left as they are. Answers how many entries it wrote (0..2).
int set_exif_pixel_dimensions(std::span<uint8_t> block, uint32_t width, uint32_t height);

}  // namespace morvane::imaging::exif
