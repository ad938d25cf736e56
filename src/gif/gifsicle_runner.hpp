// Finding and running the external GIF re-encoder (gifsicle) as a child process from an argument
// vector: no shell, standard input and output on /dev/null, standard error captured for the error
// text, polled every 15 ms for a cancel or the time-out, which kill the child.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"

namespace morvane::gif {

/// What the program look-up consults, so that tests can inject it.
struct GifsicleLookup {
    std::optional<std::string> env_bin;   ///< MORVANE_GIFSICLE_BIN
    std::filesystem::path exe_dir;        ///< the running executable's folder (empty: unknown)
    std::optional<std::string> path_var;  ///< PATH
};

/// The look-up of this process: its environment and /proc/self/exe.
GifsicleLookup process_gifsicle_lookup();

/// First match: MORVANE_GIFSICLE_BIN (trimmed, links followed, a regular executable file), then
/// "gifsicle" beside the executable, then on PATH (absolute entries only). "gifsicle binary not
/// found" when none matches.
std::expected<std::filesystem::path, std::string> find_gifsicle(const GifsicleLookup& lookup);

/// At most this much of the child's standard error is kept; the rest is read and dropped.
inline constexpr size_t kMaxGifsicleStderrBytes = 64 * 1024;

/// Runs the program with `args`. Failures: "cancelled", "gifsicle binary not found", "failed to
/// launch gifsicle: {cause}", "gifsicle timed out after {s}s", "failed waiting on gifsicle:
/// {cause}", the non-empty trimmed lines of standard error joined by " | ", or "gifsicle exited
/// with an error".
std::expected<void, std::string> run_gifsicle(std::span<const std::string> args, const imaging::CancelFlag& cancel,
                                              uint32_t timeout_s);
/// The same with a given program look-up.
std::expected<void, std::string> run_gifsicle(const GifsicleLookup& lookup, std::span<const std::string> args,
                                              const imaging::CancelFlag& cancel, uint32_t timeout_s);

/// The path's bytes as an argument, "./" put in front when it begins with "#" or "-" so that the
/// program never takes a file for a frame selection or an option.
std::string gifsicle_path_arg(const std::filesystem::path& path);

/// dir / "{prefix}-{process id}-{n}.gif", n from one process-wide counter: names never repeat.
std::filesystem::path temp_gif_path(const std::filesystem::path& dir, std::string_view prefix);

}  // namespace morvane::gif
