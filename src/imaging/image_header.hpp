// Facts of an image file read without decoding its pixels.
#pragma once

#include <cstdint>

#include "imaging/source_format.hpp"

namespace morvane::imaging {

struct ImageHeader {
    uint32_t width = 0;          ///< upright: the stored sides swapped for orientations 5 to 8
    uint32_t height = 0;
    uint32_t stored_width = 0;   ///< as stored in the file
    uint32_t stored_height = 0;
    uint32_t pages = 1;          ///< images in the file (TIFF directories are counted up to 1024,
                                 ///< the frames of an animated WebP)
    uint16_t orientation = 1;    ///< EXIF orientation 1..8, 1 when absent
    uint8_t bit_depth = 8;       ///< bits per sample as stored
    SourceFormat format = SourceFormat::Jpeg;
    bool has_alpha = false;      ///< whether the stored colour type carries transparency
    bool greyscale = false;      ///< whether the stored colour type is grey, with or without alpha
                                 ///< (PNG grey and grey+alpha, a one-component JPEG, a grey TIFF)

    bool operator==(const ImageHeader&) const = default;
};

/// Fills width and height from the stored size and the orientation.
constexpr void set_upright_size(ImageHeader& header) {
    const bool swapped = header.orientation >= 5 && header.orientation <= 8;
    header.width = swapped ? header.stored_height : header.stored_width;
    header.height = swapped ? header.stored_width : header.stored_height;
}

}  // namespace morvane::imaging
