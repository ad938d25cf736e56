// Where one axis of an image is cut into tiles: ascending positions from 0 to the length, tile i
// spanning positions i to i + 1.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace morvane::split {

/// Even split into `count` spans: inner cut i is the whole pixel nearest length x i / count, halves
/// rounded up. Refuses a count outside 1..20 and a length below the count.
std::expected<std::vector<uint32_t>, std::string> grid_cut_positions(uint32_t length, uint32_t count);

/// Cuts every `tile` pixels with the remainder last; without a size the axis is one span.
std::expected<std::vector<uint32_t>, std::string> tile_cut_positions(uint32_t length, std::optional<uint32_t> tile);

/// The number of spans tile_cut_positions would give, without building them: ceil(length / tile),
/// 1 without a size. Same refusals.
std::expected<uint64_t, std::string> tile_span_count(uint32_t length, std::optional<uint32_t> tile);

}  // namespace morvane::split
