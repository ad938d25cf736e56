// Opening an image in the eraser: decode it to sRGB pixels and install a new session for it,
// replacing (and destroying) the one open before. The network is not touched.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "eraser/eraser_manager.hpp"
#include "eraser/records.hpp"

namespace morvane::eraser {

/// The preview folder under the application cache folder (previews, clipboard and display files).
inline constexpr std::string_view kEraserPreviewFolder = "eraser-preview";

/// `preview_dir` is the cache folder's "eraser-preview" or the text of why it could not be found;
/// it is needed only for a TIFF or HEIC source, whose picture is written there as
/// "<sessionId>-source.png" for the page to show (the web view shows neither format).
std::expected<EraserLoadResult, std::string> eraser_load_job(
    EraserManager& manager, const std::string& path, const std::expected<std::filesystem::path, std::string>& preview_dir);

}  // namespace morvane::eraser
