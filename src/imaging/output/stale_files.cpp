/*
 * Sweeps a single folder without descending into subfolders, judging every file's age against one
 * clock reading taken before the loop.
 */
#include "imaging/output/stale_files.hpp"

#include <system_error>

namespace morvane::imaging {

void remove_stale_files(const std::filesystem::path& dir, std::chrono::seconds max_age) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        // Kept apart from ec, so one unreadable entry is skipped without ending the sweep.
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || entry_ec) continue;
        const auto written = it->last_write_time(entry_ec);
        if (entry_ec || now - written < max_age) continue;
        std::filesystem::remove(it->path(), entry_ec);
    }
}

}  // namespace morvane::imaging
