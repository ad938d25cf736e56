// What a batch item asks the memory gate for, sized from a cheap header read before its decode:
// the source file's bytes, the picture-sized buffers of its decode and its work, and what does not
// grow with the picture (a model's tensors). Sums and products are 64-bit and saturate.
//
// The per-pixel figures are peaks measured on 25-megapixel photos with this tree's decoders and
// encoders (VmHWM of one item alone), rounded up; an estimate need not be exact, only not low.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "imaging/encoders/encoders.hpp"
#include "imaging/image_header.hpp"

namespace morvane::imaging {

/// A tool's working set for one item.
struct ItemWork {
    /// Bytes held per stored source pixel at the item's peak, the decoded RGBA picture's 4 included.
    uint64_t bytes_per_pixel = 4;
    /// Bytes that do not grow with the picture, such as a model's input and output tensors.
    uint64_t fixed_bytes = 0;
};

/// The estimate, beside its source bytes, of an item whose picture cannot be sized (an unreadable
/// header, or one the loader's size rule refuses): its decode fails before allocating the picture.
inline constexpr uint64_t kUnsizedItemBytes = uint64_t{16} << 20;

/// Bytes per pixel an encoder's road holds at its peak, the RGBA picture it encodes included: JPEG
/// 11 (the picture, its flattened RGB copy, the coefficients of the optimised scans), PNG 7 (the
/// picture, the rows or palette indices, the deflate output), WebP 15 (the picture, the encoder's
/// ARGB and YUV copies), or 32 with an alpha channel (the alpha plane's own lossless coder).
uint64_t encode_bytes_per_pixel(OutputFormat format, bool alpha) noexcept;

/// The decode's own peak per pixel, the picture included: 8 (the picture and one more of its size:
/// a turned copy, CMYK samples), 10 for HEIC (libheif's planes and its interleaved copy beside ours).
uint64_t decode_bytes_per_pixel(const ImageHeader& header) noexcept;

/// source_bytes + stored pixels x the larger of the work's and the decode's bytes per pixel +
/// fixed_bytes. A header the loader's size rule refuses gives source_bytes + kUnsizedItemBytes.
uint64_t item_memory_bytes(const ImageHeader& header, uint64_t source_bytes, const ItemWork& work) noexcept;

/// The tool's working set for a probed header.
using ItemWorkOf = std::function<ItemWork(const ImageHeader&)>;

/// For a file not yet read: its size and the header of probe_image_file. A file whose header
/// cannot be read gives kUnsizedItemBytes + its size (0 when unknown): the item still reads the
/// whole file before its decode fails.
uint64_t item_memory_bytes(const std::filesystem::path& input, const ItemWorkOf& work);

/// For a file already read: the header of probe_image_bytes, the same rules.
uint64_t item_memory_bytes(std::span<const uint8_t> source, const ItemWorkOf& work);

}  // namespace morvane::imaging
