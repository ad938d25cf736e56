// The device-frame cache on the user's request: clearing the downloaded assets (all of them, or
// those the current catalog does not use) and opening the folder in the file manager. Both run on
// the window's thread, so neither waits: a file whose download is in progress is left alone.
#pragma once

#include <expected>
#include <string>

#include "app/tools/mockup_store.hpp"
#include "mockup/mockup_manager.hpp"

namespace morvane::mockup {

/// `unused_only`: removes the assets the loaded catalog does not name, whatever their age;
/// otherwise empties the decoded-frame cache and removes every file directly in "assets" (folders
/// stay). Failed removals are neither counted nor reported; the remaining bytes show them.
std::expected<CacheClearResult, std::string> mockup_clear_cache(const MockupHost& host, MockupManager& manager,
                                                                bool unused_only);

/// Creates the device-frames folder and opens it with "xdg-open"; answers its path as text.
/// Failures: the folder's ("cannot resolve app data directory: "), "cannot create device-frames
/// directory: " + cause, "cannot open File Explorer: " + cause.
std::expected<std::string, std::string> mockup_open_cache_dir(const MockupHost& host);

}  // namespace morvane::mockup
