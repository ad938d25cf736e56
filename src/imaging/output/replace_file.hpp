// In-place replacement of a file: the new bytes go to a hidden temporary file in the same folder,
// which is flushed, given the old file's mode bits and renamed over it, so a failed write never
// leaves the target truncated or half written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace morvane::imaging {

/// Writes `bytes` to a new file ".morvane-<random>.tmp" in the folder of `target` (the folder of
/// the file a symbolic link names, when target is one), flushed to disk, with the target's mode
/// bits when it exists, else 0644 less the umask. Returns the temporary path; on failure nothing
/// is left behind and the error is the system's text.
std::expected<std::filesystem::path, std::string> write_temp_beside(const std::filesystem::path& target,
                                                                    std::span<const uint8_t> bytes);

/// Writes `bytes` as `path` directly (a scratch file of the application's own: a preview, a
/// clipboard picture), created or truncated with `mode` when created; a symbolic link there is not
/// followed. A failed write removes the file. Fails with `create_failed` or `write_failed` + the
/// system's text.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                                std::string_view create_failed, std::string_view write_failed,
                                                unsigned mode = 0644);

/// write_temp_beside, then a rename over the target (the file a symbolic link names, not the link).
/// On any failure the target is as it was and the temporary file is gone.
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& target,
                                                       std::span<const uint8_t> bytes);

/// The step of an in-place replacement that failed, so a tool can word each one its own way.
enum class ReplaceStep : uint8_t {
    CreateFolder,     ///< the target's folder could not be made
    CreateTemporary,  ///< a temporary file could not be created (other than its name being taken)
    Write,            ///< writing, giving the mode bits, flushing or closing the temporary file
    Replace,          ///< moving the temporary file over the target
    NoFreeName,       ///< every name tried was taken
};

struct ReplaceFailure {
    ReplaceStep step = ReplaceStep::Write;
    std::string folder;  ///< the folder the temporary file goes to ("." for a bare file name)
    std::string cause;   ///< the system's text; empty for NoFreeName
};

/// How the temporary files are named: `next_name` gives a file name (no folder) for each attempt,
/// up to `attempts` of them; a name that exists already moves on to the next.
struct TemporaryNaming {
    std::function<std::string()> next_name;
    uint32_t attempts = 1;
};

/// replace_file_contents in named steps: creates the target's folder with its missing parents,
/// creates a temporary file there exclusively, writes, gives it the target's mode bits and flushes
/// it, then moves it over the target with retry_file_op (permission refusals retried) and flushes
/// the folder. On any failure the target is as it was and the temporary file is gone.
std::expected<void, ReplaceFailure> replace_file_in_steps(const std::filesystem::path& target,
                                                          std::span<const uint8_t> bytes,
                                                          const TemporaryNaming& naming);

/// Writes a file's whole content to an open descriptor; the system's error, or none. Lets a
/// caller send part of a file from elsewhere (another descriptor) without building it in memory.
using ContentWriter = std::function<std::error_code(int fd)>;

/// replace_file_in_steps with the content written by `write`.
std::expected<void, ReplaceFailure> replace_file_in_steps(const std::filesystem::path& target,
                                                          const ContentWriter& write,
                                                          const TemporaryNaming& naming);

/// replace_file_contents with the content written by `write`.
std::expected<void, std::string> replace_file_contents(const std::filesystem::path& target,
                                                       const ContentWriter& write);

/// The user's text of a failed replacement of `target` (the path as the request gave it):
/// "cannot create <folder>: ", "cannot create temporary file: ", "cannot write <target>: " or
/// "cannot replace <target>: " followed by the cause, or "cannot allocate a temporary file to
/// overwrite <target>".
std::string replace_failure_message(const ReplaceFailure& failure, const std::string& target);

}  // namespace morvane::imaging
