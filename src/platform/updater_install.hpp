// "plugin:updater|install": the downloaded release archive, found by its handles, installed over
// the running tree off the GTK main thread. The install does not restart; the page asks
// "plugin:process|restart" next, and a failed restart swaps the previous tree back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ipc.hpp"
#include "updater/install.hpp"

namespace morvane::platform {

/// What the install needs of a finished download: the file and the check to repeat on it.
struct DownloadedUpdate {
    std::filesystem::path archive;
    updater::ArchiveVerifier verify;
};

/// Finds the download of an update by its handles (the updater's resource table).
using DownloadLookup =
    std::function<std::expected<DownloadedUpdate, std::string>(uint64_t update_rid, uint64_t bytes_rid)>;

/// Reads `updateRid` and `bytesRid`, looks the download up on the calling thread, then installs
/// over the tree of `executable_path` on a thread of its own and answers through `reply` (null on
/// success, after registering the restart's roll-back).
void run_update_install(const nlohmann::json& args, const DownloadLookup& lookup,
                        const std::filesystem::path& executable_path, ReplySink reply);

}  // namespace morvane::platform
