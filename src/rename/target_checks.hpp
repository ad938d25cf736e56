// The checks a planned target must pass before anything moves, the set of names a batch must not
// take, and the numbered name that resolves a collision.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

namespace morvane::rename {

inline constexpr unsigned kMaxAutoSuffix = 99'999;

/// Nothing when the target's file name is acceptable on every platform the tool runs on, else
/// the reason ("target filename ...").
std::optional<std::string> validate_target_filename(const std::filesystem::path& target);

/// Whether the path has a "." or ".." component.
bool has_dot_components(const std::filesystem::path& path);

/// In place a target must name a file of its source's own folder (compared as written).
bool stays_in_source_folder(const std::filesystem::path& source, const std::filesystem::path& target);

/// The path_key of every name in the given folders (each listed once), except the exact paths in
/// `moving` (compared as lexically normal text): those names free up when their files move, but a
/// differently cased name beside them stays taken.
class OccupiedSet {
public:
    void add_folder_listing(const std::filesystem::path& folder, const std::unordered_set<std::string>& moving);
    bool contains(const std::string& key) const { return keys_.contains(key); }
    void insert(std::string key) { keys_.insert(std::move(key)); }

private:
    std::unordered_set<std::string> listed_folders_;
    std::unordered_set<std::string> keys_;
};

/// The text a moving source is compared by in OccupiedSet::add_folder_listing.
std::string moving_source_text(const std::filesystem::path& source);

/// The first stem_N.ext sibling of `target` (N from 1 to kMaxAutoSuffix) whose key is free and
/// under which nothing exists; the error "no free numbered name for " + target when none is.
std::expected<std::filesystem::path, std::string> auto_suffix_path(const std::filesystem::path& target,
                                                                   const OccupiedSet& occupied);

}  // namespace morvane::rename
