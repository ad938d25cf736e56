// Frame-delay lists, path lists and the folder-listing step; the templates live in the header.
#include "imaging/helpers/list_helpers.hpp"

#include <algorithm>
#include <system_error>

namespace morvane::imaging {

std::vector<std::filesystem::path> to_path_bufs(std::span<const std::string> texts) {
    return std::vector<std::filesystem::path>(texts.begin(), texts.end());
}

std::vector<FrameDelay> clamp_frame_delays(std::span<const uint16_t> delays, uint64_t first) {
    std::vector<FrameDelay> out;
    out.reserve(delays.size());
    for (size_t i = 0; i < delays.size(); ++i)
        out.push_back(FrameDelay{first + i, std::max<uint16_t>(delays[i], 2)});
    return out;
}

std::vector<FrameDelay> range_frame_delays(std::span<const uint16_t> delays, uint64_t first, uint64_t last) {
    std::vector<FrameDelay> out;
    if (first > last || first >= delays.size()) return out;
    const uint64_t stop = std::min<uint64_t>(last, delays.size() - 1);  // inclusive, inside the list
    out.reserve(stop - first + 1);
    for (uint64_t j = first; j <= stop; ++j) out.push_back(FrameDelay{j, std::max<uint16_t>(delays[j], 1)});
    return out;
}

std::vector<FrameDelay> reversed_frame_list(std::span<const FrameDelay> frames) {
    return std::vector<FrameDelay>(frames.rbegin(), frames.rend());
}

std::optional<std::filesystem::path> next_dir_entry_path(std::filesystem::directory_iterator& it) {
    if (it == std::filesystem::directory_iterator{}) return std::nullopt;
    std::filesystem::path path = it->path();
    std::error_code ec;
    it.increment(ec);
    // libstdc++ already turns a failed read into the end iterator; make that explicit so no
    // implementation can hand back the same failing position forever.
    if (ec) it = std::filesystem::directory_iterator{};
    return path;
}

}  // namespace morvane::imaging
