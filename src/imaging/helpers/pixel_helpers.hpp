// Small stateless passes over pixel, mask and tensor buffers that several tools share
// (palette quantisation, cut-out edge modes and prompts, background-colour guessing of the tracer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvane::imaging {

/// One palette entry as the quantiser hands it out: four bytes, R, G, B, A.
struct PaletteRgba {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;
    bool operator==(const PaletteRgba&) const = default;
};
static_assert(sizeof(PaletteRgba) == 4);

/// A background colour the tracer considers.
struct ColorCandidate {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const ColorCandidate&) const = default;
};

/// How many sample pixels a candidate matched.
struct CandidateScore {
    uint64_t count = 0;
    ColorCandidate color;
    bool operator==(const CandidateScore&) const = default;
};

/// A pixel position in an image (column x, row y).
struct PixelPosition {
    uint32_t x = 0;
    uint32_t y = 0;
};

/// Byte 3 of every whole RGBA pixel, in pixel order; a trailing partial pixel is ignored.
std::vector<uint8_t> alpha_channel(std::span<const uint8_t> rgba);

/// 255 where the mask byte is 128 or more, else 0; same length as the input.
std::vector<uint8_t> binarize_mask(std::span<const uint8_t> mask);

/// The leading bytes, then R, G, B of each entry (alpha dropped), then the trailing bytes.
/// An absent run adds nothing.
std::vector<uint8_t> palette_rgb_bytes(std::optional<std::span<const uint8_t>> leading,
                                       std::span<const PaletteRgba> entries,
                                       std::optional<std::span<const uint8_t>> trailing);

/// One element per position in [start, end): buffer[i] below the valid length, 0 from there on.
/// Empty when end <= start. The valid length is capped at the buffer's size.
std::vector<int32_t> slice_padded_i32(std::span<const int32_t> buffer, size_t valid_len, size_t start,
                                      size_t end);

/// Scores each candidate by the sample pixels (alpha >= 128, each of R, G, B within `tolerance`)
/// it matches and returns the best score; a later candidate wins on an equal count, and with no
/// candidates `best` comes back unchanged. Pixel index = (y * width + x) * 4; a position whose
/// pixel lies outside the buffer matches nothing.
CandidateScore best_corner_color(std::span<const ColorCandidate> candidates, std::span<const uint8_t> rgba,
                                 uint32_t width, const std::array<PixelPosition, 4>& positions,
                                 uint32_t tolerance, CandidateScore best);

}  // namespace morvane::imaging
