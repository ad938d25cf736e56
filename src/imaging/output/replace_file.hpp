// In-place replacement of a file: the new bytes go to a hidden temporary file in the same folder,
// which is flushed, given the old file's mode bits and renamed over it, so a failed write never
// leaves the target truncated or half written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace morvane::imaging {

/// Writes `bytes` to a new file ".morvane-<random>.tmp" in the folder of `target` (the folder of
/// the file a symbolic link names, when target is one), flushed to disk, with the target's mode
/// bits when it exists, else 0644 less the umask. Returns the temporary path; on failure nothing
/// is left behind and the error is the system's text.
std::expected<std::filesystem::path, std::string> write_temp_beside(const std::filesystem::path& target,
                                                                    std::span<const uint8_t> bytes);

/// write_temp_beside, then a rename over the target (the file a symbolic link names, not the link).
/// On any failure the target is as it was and the temporary file is gone.
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& target,
                                                       std::span<const uint8_t> bytes);

}  // namespace morvane::imaging
