/*
 * Computes where to cut one image axis, either into a given number of near-equal parts or into
 * tiles of a fixed size. Both lists start at 0, end at the length and strictly increase, so each
 * neighbouring pair bounds one non-empty span.
 */
#include "split/cut_positions.hpp"

#include <limits>

namespace morvane::split {

std::expected<std::vector<uint32_t>, std::string> grid_cut_positions(uint32_t length, uint32_t count) {
    if (count < 1 || count > 20) return std::unexpected("split count " + std::to_string(count) + " must be between 1 and 20");
    if (length < count)
        return std::unexpected("image dimension (" + std::to_string(length) + "px) is smaller than split count (" +
                               std::to_string(count) + ")");
    std::vector<uint32_t> cuts;
    cuts.reserve(count + 1);
    cuts.push_back(0);
    // Rounds each ideal cut to the nearest pixel: length 10 in 3 parts gives 0, 3, 7, 10. The
    // product needs 64 bits, and length >= count keeps cuts distinct.
    for (uint32_t i = 1; i < count; ++i) cuts.push_back(static_cast<uint32_t>((uint64_t{length} * i + count / 2) / count));
    cuts.push_back(length);
    return cuts;
}

// Rounds up, so 1000 pixels in tiles of 300 count as 4 spans. No tile size means one span.
std::expected<uint64_t, std::string> tile_span_count(uint32_t length, std::optional<uint32_t> tile) {
    if (length == 0) return std::unexpected(std::string("image dimension cannot be zero"));
    if (!tile) return 1;
    if (*tile == 0) return std::unexpected(std::string("tile size must be greater than zero"));
    return (uint64_t{length} + *tile - 1) / *tile;
}

// The span count also rejects a zero tile, which would stall the loop. Length 1000 with tile 300
// gives 0, 300, 600, 900, 1000, the last span being shorter.
std::expected<std::vector<uint32_t>, std::string> tile_cut_positions(uint32_t length, std::optional<uint32_t> tile) {
    auto spans = tile_span_count(length, tile);
    if (!spans) return std::unexpected(spans.error());
    std::vector<uint32_t> cuts;
    cuts.reserve(*spans + 1);
    const uint32_t step = tile.value_or(length);
    for (uint32_t at = 0; at < length;) {
        cuts.push_back(at);
        // Saturating: a step that would pass the 32-bit maximum ends the axis.
        at = at > std::numeric_limits<uint32_t>::max() - step ? std::numeric_limits<uint32_t>::max() : at + step;
    }
    cuts.push_back(length);
    return cuts;
}

}  // namespace morvane::split
