// Scratch files that an earlier run left in a cache folder (a run that crashed or was killed never
// empties its preview folders), swept at start-up by every tool that keeps such a folder.
#pragma once

#include <chrono>
#include <filesystem>

namespace morvane::imaging {

/// Deletes the regular files in `dir` last written at least `max_age` ago. A missing folder or a
/// failed deletion is ignored.
void remove_stale_files(const std::filesystem::path& dir, std::chrono::seconds max_age);

}  // namespace morvane::imaging
