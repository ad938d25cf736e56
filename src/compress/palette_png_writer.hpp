// libpng calls of the lossy PNG encoder: packed palette-index rows in, an indexed PNG file in
// memory out, with the colour chunks, the palette and the EXIF block in the order the encoder sets.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "imaging/helpers/pixel_helpers.hpp"

namespace morvane::compress {

struct PalettePngInput {
    std::span<const uint8_t> rows;                  ///< height rows of ceil(width x bits / 8) bytes
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 8;                          ///< 1, 2, 4 or 8
    std::span<const imaging::PaletteRgba> palette;  ///< 1..256 entries; PLTE takes their R, G, B
    std::span<const uint8_t> trns;                  ///< tRNS alphas; empty: no tRNS chunk
    std::span<const uint8_t> iccp;                  ///< complete iCCP payload; empty: an sRGB chunk instead
    std::span<const uint8_t> exif;                  ///< eXIf payload; empty: none
};

struct PalettePngFailure {
    bool in_exif = false;  ///< the eXIf chunk failed, not the header or the image data
    std::string cause;     ///< libpng's text
};

/// IHDR, iCCP or sRGB (perceptual), PLTE, tRNS, eXIf, IDAT..., IEND; deflate level 6, row filter
/// None on every row, not interlaced.
std::expected<std::vector<uint8_t>, PalettePngFailure> write_palette_png(const PalettePngInput& input);

}  // namespace morvane::compress
