// The largest frame an AV1 sequence header allows, read by our own bounded bit reader so an AVIF
// item's real decode size is known before libheif hands the stream to its AV1 decoder.
//
// AV1 streams in HEIF (av1C configOBUs and av01 item data) are OBUs in the low-overhead format;
// the sequence header is the OBU of type 1. Only the fields up to max_frame_height_minus_1 are read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace morvane::imaging {

inline constexpr uint8_t kAv1SequenceHeaderObu = 1;

struct Av1ObuHeader {
    uint8_t type = 0;
    size_t header_size = 0;              ///< the header byte(s) and the size field
    std::optional<uint64_t> payload_size; ///< none: the OBU runs to the end of the data
};

/// The header of the OBU that starts `bytes` (at least the first 10 bytes of it, or all there is);
/// nothing when it is cut short or its size field is not a valid leb128 of at most 8 bytes.
std::optional<Av1ObuHeader> read_av1_obu_header(std::span<const uint8_t> bytes);

struct Av1MaxFrameSize {
    uint32_t width = 0;   ///< max_frame_width_minus_1 + 1
    uint32_t height = 0;  ///< max_frame_height_minus_1 + 1
    /// A reduced still-picture header: every frame has exactly the maximum size. Otherwise a frame
    /// header may override it with any size its frame_width_bits can hold.
    bool reduced_still_picture_header = false;
};

/// The maximum frame size of a sequence header OBU's payload; nothing when it ends before it.
std::optional<Av1MaxFrameSize> read_av1_max_frame_size(std::span<const uint8_t> payload);

}  // namespace morvane::imaging
