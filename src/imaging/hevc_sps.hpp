// The coded picture size of an HEVC sequence parameter set, read by our own bounded bit reader so a
// HEIC file's real decode size is known before libheif hands the stream to its decoder.
//
// Input is one NAL unit as hvcC and HEIF item data carry it: the two-byte NAL header first, with
// emulation-prevention bytes still in place. Only the fields up to pic_height_in_luma_samples are read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace morvane::imaging {

struct HevcCodedSize {
    uint32_t width = 0;   ///< pic_width_in_luma_samples
    uint32_t height = 0;  ///< pic_height_in_luma_samples
};

/// A sequence parameter set (NAL type 33) of the base layer: the only kind the decoder sizes
/// pictures from (it drops NAL units of higher layers).
bool is_hevc_base_sps(std::span<const uint8_t> nal);

/// The coded size of a base-layer SPS; nothing when the unit is not one, ends before the sizes, or
/// holds a number that does not fit 32 bits.
std::optional<HevcCodedSize> read_hevc_sps_coded_size(std::span<const uint8_t> nal);

}  // namespace morvane::imaging
