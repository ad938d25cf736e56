// What the outline tool's work asks the process memory gate for. The planes of a prepared image
// follow the padded work canvas, not the source, so the figures are per work pixel: a prepare or
// an export of an image not yet prepared is sized from the file's header before the read, with the
// widest canvas that picture can have; an export of a prepared image from its sticker's size.
//
// The peaks behind the figures, per work pixel W, source pixel S and output pixel O:
//   decode                  the file and the decode's own peak (item_memory_bytes' rule)
//   mask work               11 W (kMaskBytesPerWorkPixel; the source's steps stay below it)
//   render                  the prepared planes (9 W) + the sticker (4 O) + dash coverage (4 O)
//   encode                  the encoder's road over the sticker (the planes are let go first)
// Before the mask, O is bounded by the sticker of a subject as large as the picture (at most W; S
// with "keepOriginal").
#pragma once

#include <cstdint>
#include <filesystem>

#include "imaging/encoders/encoders.hpp"
#include "outline/records.hpp"

namespace morvane::outline {

/// An export of a prepared image whose sticker has `output_pixels`: the larger of its render's
/// buffers beside the planes (counted by the cache that holds them) and its encoder's road.
uint64_t outline_output_bytes(uint64_t output_pixels, const OutlineConfig& config, imaging::OutputFormat format);

/// A prepare of a file not yet read: its decode, the segmentation model's tensors with
/// `auto_cutout`, and the mask work on the widest canvas; the previews stay well below that.
uint64_t outline_mask_bytes(const std::filesystem::path& input, bool auto_cutout);

/// An export (or a copy, as PNG) of a file not yet prepared: the prepare's figures, then the
/// render beside the planes and the encoder's road over the largest sticker.
uint64_t outline_item_bytes(const std::filesystem::path& input, const OutlineConfig& config,
                            imaging::OutputFormat format);

}  // namespace morvane::outline
