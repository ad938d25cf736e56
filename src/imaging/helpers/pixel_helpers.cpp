// Single-pass pixel, mask and tensor helpers: no state, no failure of their own, never a read past
// the buffers they are given.
#include "imaging/helpers/pixel_helpers.hpp"

#include <algorithm>

namespace morvane::imaging {

std::vector<uint8_t> alpha_channel(std::span<const uint8_t> rgba) {
    const size_t pixels = rgba.size() / 4;
    std::vector<uint8_t> out(pixels);
    for (size_t i = 0; i < pixels; ++i) out[i] = rgba[i * 4 + 3];
    return out;
}

std::vector<uint8_t> binarize_mask(std::span<const uint8_t> mask) {
    std::vector<uint8_t> out(mask.size());
    // The top bit spread over the whole byte: 0x80..0xFF -> 0xFF, 0x00..0x7F -> 0x00.
    std::transform(mask.begin(), mask.end(), out.begin(),
                   [](uint8_t v) { return static_cast<uint8_t>(v >= 128 ? 255 : 0); });
    return out;
}

std::vector<uint8_t> palette_rgb_bytes(std::optional<std::span<const uint8_t>> leading,
                                       std::span<const PaletteRgba> entries,
                                       std::optional<std::span<const uint8_t>> trailing) {
    std::vector<uint8_t> out;
    out.reserve((leading ? leading->size() : 0) + entries.size() * 3 + (trailing ? trailing->size() : 0));
    if (leading) out.insert(out.end(), leading->begin(), leading->end());
    for (const PaletteRgba& e : entries) {
        out.push_back(e.r);
        out.push_back(e.g);
        out.push_back(e.b);
    }
    if (trailing) out.insert(out.end(), trailing->begin(), trailing->end());
    return out;
}

std::vector<int32_t> slice_padded_i32(std::span<const int32_t> buffer, size_t valid_len, size_t start,
                                      size_t end) {
    if (end <= start) return {};
    const size_t valid = std::min(valid_len, buffer.size());
    std::vector<int32_t> out(end - start, 0);
    for (size_t i = start; i < std::min(end, valid); ++i) out[i - start] = buffer[i];
    return out;
}

namespace {

bool within(uint8_t a, uint8_t b, uint32_t tolerance) {
    const uint32_t d = a > b ? uint32_t{a} - b : uint32_t{b} - a;
    return d <= tolerance;
}

}  // namespace

CandidateScore best_corner_color(std::span<const ColorCandidate> candidates, std::span<const uint8_t> rgba,
                                 uint32_t width, const std::array<PixelPosition, 4>& positions,
                                 uint32_t tolerance, CandidateScore best) {
    // Resolve the four sample pixels once. y * width + x cannot wrap in 64 bits, and comparing the
    // pixel number (not its byte offset) with the pixel count keeps the * 4 from wrapping either.
    std::array<const uint8_t*, 4> samples{};
    for (size_t k = 0; k < positions.size(); ++k) {
        const uint64_t pixel = uint64_t{positions[k].y} * width + positions[k].x;
        if (pixel < rgba.size() / 4) samples[k] = rgba.data() + pixel * 4;
    }
    for (const ColorCandidate& c : candidates) {
        uint64_t count = 0;
        for (const uint8_t* px : samples) {
            if (px == nullptr || px[3] < 128) continue;
            if (within(px[0], c.r, tolerance) && within(px[1], c.g, tolerance) && within(px[2], c.b, tolerance))
                ++count;
        }
        if (count >= best.count) best = CandidateScore{count, c};
    }
    return best;
}

}  // namespace morvane::imaging
