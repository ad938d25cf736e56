// File operations of batch rename that never replace anything: a move refuses an occupied name,
// a temporary name is claimed by the move itself, a copy is created exclusively.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "rename/rename_records.hpp"

namespace morvane::rename {

/// Moves `from` to `to` only when nothing holds `to`: renameat2 with RENAME_NOREPLACE, or, where
/// the file system refuses that flag, a hard link and the removal of the old name. Errors: EEXIST
/// when `to` is taken; the system's code otherwise (where neither way works, that of the link).
std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

/// move_no_replace, with the text of the system's error. Permission refusals are retried with
/// waits only where other programs hold sharing locks (Windows); on Linux nothing waits.
std::expected<void, std::string> move_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// The n-th temporary name beside `path`: ".morvane-rename-PID-N.tmp" in its folder.
std::filesystem::path rename_temp_candidate(const std::filesystem::path& path, uint64_t n);

/// Moves `path` to a free temporary name beside it and returns that name. Each candidate is taken
/// by the move itself; an occupied one uses up a counter value and the next is tried.
std::expected<std::filesystem::path, std::string> move_to_temp_name(const std::filesystem::path& path);

/// Copies `source` to a new file `target` (created exclusively, with the source's mode bits),
/// flushes it and returns its identity. A failed copy removes what it had written.
std::expected<FileIdentity, std::string> copy_file_exclusive(const std::filesystem::path& source,
                                                             const std::filesystem::path& target);

/// The identity of what `path` names itself (links not followed); none when it cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

/// Whether anything exists under `path` (links not followed).
bool path_exists(const std::filesystem::path& path);

/// Whether `path` is a regular file (following links), as a source must be.
bool is_existing_regular_file(const std::filesystem::path& path);

}  // namespace morvane::rename
