// List conversions shared by the GIF export, the metadata inspector, the eraser's inference run and
// batch rename: frame-delay lists, byte concatenation, path lists, input names and folder listing.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "imaging/helpers/path_key.hpp"

namespace morvane::imaging {

/// One frame of a GIF frame plan: its index in the source and its delay in centiseconds.
struct FrameDelay {
    uint64_t frame = 0;
    uint16_t delay_cs = 0;
    bool operator==(const FrameDelay&) const = default;
};

/// One path per text, same order.
std::vector<std::filesystem::path> to_path_bufs(std::span<const std::string> texts);

/// The values of `map` concatenated in ascending key order.
template <class K, class Compare, class Alloc>
std::vector<uint8_t> btree_values_to_bytes(const std::map<K, std::vector<uint8_t>, Compare, Alloc>& map) {
    std::vector<uint8_t> out;
    for (const auto& [key, value] : map) out.insert(out.end(), value.begin(), value.end());
    return out;
}

/// (first + i, max(delays[i], 2)) for every delay in order: GIF players treat shorter delays as
/// "as fast as possible", so 0, 1 and 2 cs all become 2.
std::vector<FrameDelay> clamp_frame_delays(std::span<const uint16_t> delays, uint64_t first);

/// (j, max(delays[j], 1)) for every frame j from `first` to `last` inclusive, indexed into the
/// whole delay list; empty when first > last. Frames past the end of the list are not listed.
std::vector<FrameDelay> range_frame_delays(std::span<const uint16_t> delays, uint64_t first, uint64_t last);

/// The same pairs in reverse order.
std::vector<FrameDelay> reversed_frame_list(std::span<const FrameDelay> frames);

/// The `name` of each input description, in order.
template <std::ranges::input_range R>
    requires requires(std::ranges::range_reference_t<R> input) { std::string(input.name); }
std::vector<std::string> collect_input_names(R&& inputs) {
    std::vector<std::string> names;
    for (auto&& input : inputs) names.emplace_back(input.name);
    return names;
}

/// Inserts path_key(entry.target) of every entry into `keys` (std::set or std::unordered_set of
/// std::string).
template <std::ranges::input_range R, class Set>
    requires requires(std::ranges::range_reference_t<R> entry, Set& keys) {
        { entry.target } -> std::convertible_to<const std::filesystem::path&>;
        keys.insert(std::string{});
    }
void collect_path_strings(R&& entries, Set& keys) {
    for (auto&& entry : entries) keys.insert(path_key(entry.target));
}

/// Full path (folder joined with entry name) of the listing's next entry, advancing `it`; none
/// when the listing has ended. Never throws: a failed read of the listing ends it (the iterator
/// becomes the end iterator), so a loop over this always terminates.
std::optional<std::filesystem::path> next_dir_entry_path(std::filesystem::directory_iterator& it);

}  // namespace morvane::imaging
