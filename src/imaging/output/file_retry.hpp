// Moving a finished temporary file into place, retrying for a short while when the system refuses
// for lack of permission (a virus scanner or indexer briefly holding the target, for example).
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace morvane::imaging {

/// Waits before the seven retries: at most 750 ms in all, blocking the calling thread.
inline constexpr std::array<std::chrono::milliseconds, 7> kRetryFileOpDelays{
    std::chrono::milliseconds(20),  std::chrono::milliseconds(40),  std::chrono::milliseconds(60),
    std::chrono::milliseconds(80),  std::chrono::milliseconds(120), std::chrono::milliseconds(180),
    std::chrono::milliseconds(250)};

/// A rename as the system does it: an empty error code on success.
using RenameFunction = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
using SleepFunction = std::function<void(std::chrono::milliseconds)>;

/// Renames `source` onto `target`, replacing a file already there. A refusal for lack of
/// permission (EACCES or EPERM) is retried after each of kRetryFileOpDelays; any other error,
/// or the last refusal, comes back as the system's error text.
std::expected<void, std::string> retry_file_op(const std::filesystem::path& source,
                                               const std::filesystem::path& target);

/// The same with the rename and the wait supplied by the caller (tests count attempts and waits).
std::expected<void, std::string> retry_file_op(const std::filesystem::path& source,
                                               const std::filesystem::path& target, const RenameFunction& rename,
                                               const SleepFunction& sleep);

/// rename(2) as a RenameFunction.
std::error_code system_rename(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace morvane::imaging
