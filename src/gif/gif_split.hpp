// Frame splitting: the current edits applied by the export engine in a run that explodes the
// result into one GIF per frame, and every frame written as a numbered PNG, JPEG, GIF or WebP.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "gif/gif_manager.hpp"
#include "gif/records.hpp"

namespace morvane::gif {

/// The edits a split applies: `params` without target size, lossy level, colour limit or loop
/// count, optimised at level 1; geometry and timing as given.
GifEditParams gif_split_edit_params(const GifEditParams& params);

/// The regular files of an explode folder in frame order: by the number after the last dot of the
/// name (the re-encoder pads it to the count's digits, but the order must not hang on that), then
/// by name; names without such a number come last.
std::vector<std::filesystem::path> order_exploded_frames(std::vector<std::filesystem::path> files);

/// The body of `gif_split_frames`; files already written stay when a later frame fails or the job
/// is cancelled, and the explode folder is always deleted.
std::expected<GifSplitResult, std::string> split_gif_frames(const GifSplitFramesRequest& request,
                                                            const std::filesystem::path& work_dir,
                                                            GifManager& manager);

}  // namespace morvane::gif
