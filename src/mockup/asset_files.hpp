// The device-frame folder's files as the catalog and the downloads see them: the asset name rule,
// the presence test (attributes only, never the content), folder sizes and the removal of assets
// that a catalog no longer names.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "mockup/mockup_manager.hpp"
#include "mockup/records.hpp"

namespace morvane::mockup {

/// "assets" inside the device-frames folder.
std::filesystem::path assets_dir_of(const std::filesystem::path& frames_dir);

/// The local path of an asset: `asset_dir` joined with the name trimmed of white space. The
/// trimmed name must end in ".webp" (exactly) and be one plain component: no "/", no "\" and no
/// ":" (on Linux those are plain characters, but they are folders and drives elsewhere), no NUL,
/// not "." or "..". Failure: "invalid device frame asset filename: " + the name as given.
std::expected<std::filesystem::path, std::string> check_asset_file_name(const std::filesystem::path& asset_dir,
                                                                        std::string_view file);

/// The asset's file is there as a regular file (not a folder, not a link) whose size is not 0 and
/// equals `sizeBytes`. Any failure is false.
bool asset_is_cached(const std::filesystem::path& asset_dir, const AssetRef& ref);

/// Total size of the entries directly in `dir` that are neither folders nor links; 0 when the
/// folder cannot be listed. Entries that cannot be read are skipped.
uint64_t directory_file_bytes(const std::filesystem::path& dir);

/// Two lowercase hexadecimal digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);

struct PruneCounts {
    uint64_t removed_files = 0;
    uint64_t freed_bytes = 0;
};

/// Removes the files in "assets" that `manifest` does not name and whose last write is at least
/// `max_age` ago (a zero age: every unreferenced file; a last write in the future is age 0).
/// Folders, links, names that are not UTF-8 and files whose download is in progress (`locks`)
/// stay. Never fails: what cannot be listed or removed is skipped.
PruneCounts prune_unreferenced_assets(const std::filesystem::path& frames_dir, const MockupManifest& manifest,
                                      std::chrono::seconds max_age, const AssetLockTable* locks = nullptr,
                                      std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

/// Removes every entry of "assets" that is neither a folder nor a link, except the files whose
/// download is in progress (`locks`) and their temporary files. Never waits, never fails.
PruneCounts remove_all_assets(const std::filesystem::path& frames_dir, const AssetLockTable* locks);

}  // namespace morvane::mockup
