// Where the visible content of a transparent image lies, for the crop frame to snap to: the box
// around all of it and the boxes of its separate 8-connected regions, largest first.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "imaging/rgba_image.hpp"
#include "resize/records.hpp"

namespace morvane::resize {

/// At most this many region boxes are reported.
inline constexpr size_t kMaxSnapRegions = 48;

/// The targets of a decoded picture; `has_alpha` false (the file has no alpha channel) gives no
/// transparency, no bounds and no regions. Memory beyond the picture follows its width: only two
/// rows of runs and the components still open are held, and a finished component joins a bounded
/// list of the best boxes.
CropSnapTargets crop_alpha_snap_targets(const imaging::RgbaImage& image, bool has_alpha);

/// Reads and decodes the file ("cannot read <path>: <cause>", the loader's messages), then as above.
std::expected<CropSnapTargets, std::string> crop_alpha_snap_targets_file(const std::filesystem::path& path);

}  // namespace morvane::resize
