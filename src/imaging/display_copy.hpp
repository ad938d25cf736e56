// The picture an interactive session shows when the web view cannot show its source: a PNG copy
// of the upright image, written beside the session's previews and gone with them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "imaging/rgba_image.hpp"
#include "imaging/source_format.hpp"

namespace morvane::imaging {

/// JPEG, PNG and WebP: the formats the web view shows from the source file itself.
bool shown_by_web_view(SourceFormat format);

/// What a tool's failures say; each is followed by the cause.
struct DisplayCopyTexts {
    std::string_view cannot_create_folder;
    std::string_view cannot_write;
};

/// Writes `image` as "<folder>/<session_id>-source.png", making the folder when needed.
std::expected<std::filesystem::path, std::string> write_display_copy(const RgbaImage& image,
                                                                     const std::filesystem::path& folder,
                                                                     const std::string& session_id, DisplayCopyTexts texts);

}  // namespace morvane::imaging
