// Preview files that an earlier run left in the cache folder (a run that crashed or was killed
// never empties its preview folders): swept once at start-up, beside the thumbnail pruning.
#pragma once

#include <chrono>
#include <filesystem>

namespace morvane::app {

/// Preview files at least this old belong to an earlier run.
inline constexpr std::chrono::hours kStalePreviewAge{24};

/// Deletes the regular files last written at least a day ago in the preview folders under
/// `cache_dir` that a running process only empties itself ("outline-preview", "gif-preview",
/// "cutout-preview", "eraser-preview").
/// Missing folders and failed deletions are ignored.
void sweep_stale_previews(const std::filesystem::path& cache_dir);

}  // namespace morvane::app
