// Lossy PNG: an RGBA picture reduced to a palette of at most 256 colours (libimagequant, with
// dithering) and written as an indexed PNG whose colour count and dithering follow one quality.
//
// File layout: colour type 3, bit depth 1, 2, 4 or 8 from the palette size, not interlaced;
// chunks IHDR, then iCCP (with a profile) or sRGB intent 0 (without), PLTE, tRNS (only when an
// entry is not opaque), eXIf (only with a non-empty EXIF block), IDAT..., IEND. Deflate level 6,
// row filter None (the one that suits palette indices). Stateless: any number of threads may
// quantise at once.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compress/records.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::compress {

/// Quantiser speed on its 1 (slowest) .. 10 (fastest) scale: fixed, a balance of time and quality.
inline constexpr int kQuantizerSpeed = 4;

/// Colours allowed for a quality: round(16 x 2^((q - 10) / 20)) within 16..256 up to 89 (below 10
/// counts as 10), 256 from 90 on. So 10 gives 16, 50 gives 64, 80 gives 181, 89 gives 247.
uint16_t lossy_png_color_limit(uint8_t quality);

/// Dithering level 0 (none) .. 1 (full error diffusion): ((q - 10) / 90)^2, at most 1 (0 below 10).
float lossy_png_dithering_level(uint8_t quality);

/// Bits per index for a palette of n entries: 1 up to 2 entries, 2 up to 4, 4 up to 16, else 8.
uint8_t palette_bit_depth(size_t palette_size);

/// Packs one index byte per pixel into rows of 1, 2 or 4 bits per pixel: each row takes
/// ceil(width / (8 / bits)) bytes, starts on a byte boundary and is zero-filled; the first pixel
/// sits in the most significant bits and only the low bits of each index are used. Pixels missing
/// from a short `indices` buffer count as index 0. Any other `bits` copies the indices as 8-bit rows.
std::vector<uint8_t> pack_palette_indices(std::span<const uint8_t> indices, uint32_t width, uint32_t height,
                                          uint8_t bits);

/// "PNG encode failed: " + cause, and "PNG EXIF write failed: " + cause.
std::string png_encode_error(std::string_view cause);
std::string png_exif_write_error(std::string_view cause);

/// The indexed PNG of `image` at `quality` (callers pass 10..100). An empty span means no profile
/// (an sRGB chunk is written instead) or no EXIF block. Failures, each with its cause:
/// "PNG quantizer config failed: ", "PNG quantizer input failed: ", "PNG quantization failed: ",
/// "PNG dithering config failed: ", "PNG remap failed: ", "PNG quantization produced an empty
/// palette", "PNG encode failed: ", "PNG EXIF write failed: " (also for a block over 2^31 - 1 bytes);
/// a zero side gives "invalid image dimensions (WxH)".
std::expected<LossyPng, std::string> quantize_png(const imaging::RgbaImage& image, uint8_t quality,
                                                  std::span<const uint8_t> icc_profile = {},
                                                  std::span<const uint8_t> exif = {});

}  // namespace morvane::compress
