/*
 * Empties or prunes the downloaded device pictures and opens their folder. Both functions first
 * resolve the folder from the host and return text on failure. Clearing hands the manager's asset
 * locks to the removal helpers, then measures what is left; opening creates the folder before
 * handing it to the launcher.
 */
#include "app/tools/mockup_maintenance.hpp"

#include <chrono>
#include <system_error>

#include "json/writer.hpp"
#include "mockup/asset_files.hpp"
#include "models/system_text.hpp"

namespace morvane::mockup {
namespace fs = std::filesystem;

std::expected<CacheClearResult, std::string> mockup_clear_cache(const MockupHost& host, MockupManager& manager,
                                                                bool unused_only) {
    auto dir = mockup_frames_dir(host);
    if (!dir) return std::unexpected(std::move(dir.error()));
    PruneCounts counts;
    if (unused_only) {
        // An unreadable catalog ends the call before any removal: without its list of names no
        // file could be told apart as unused.
        auto loaded = load_mockup_manifest(*dir, host.snapshot);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        counts = prune_unreferenced_assets(*dir, loaded->manifest, std::chrono::seconds(0), &manager.asset_locks);
    } else {
        manager.frame_cache.clear();
        counts = remove_all_assets(*dir, &manager.asset_locks);
    }
    // The remaining bytes are measured after the removal, so files that were skipped or could not
    // be deleted still count.
    return CacheClearResult{counts.freed_bytes, counts.removed_files, directory_file_bytes(assets_dir_of(*dir))};
}

std::expected<std::string, std::string> mockup_open_cache_dir(const MockupHost& host) {
    auto dir = mockup_frames_dir(host);
    if (!dir) return std::unexpected(std::move(dir.error()));
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected("cannot create device-frames directory: " + models::system_text(ec));
    if (!host.spawn_detached) return std::unexpected(std::string("cannot open File Explorer: no program launcher"));
    // The program gets the path's own bytes; only the reply is made valid UTF-8.
    if (auto started = host.spawn_detached({"xdg-open", dir->string()}); !started)
        return std::unexpected("cannot open File Explorer: " + started.error());
    return json::path_to_text(*dir);
}

}  // namespace morvane::mockup
