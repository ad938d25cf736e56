// The live preview of the GIF editor: the current edits rendered by the export engine into a fresh
// file of the preview folder, which replaces (and deletes) the previous preview.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "gif/gif_manager.hpp"
#include "gif/records.hpp"

namespace morvane::gif {

inline constexpr std::string_view kGifPreviewFolder = "gif-preview";
/// Per re-encoder run: a stuck preview must not hold the tool for long.
inline constexpr uint32_t kGifPreviewTimeoutS = 30;

/// Renders `params` over `inputs` (or `input` alone when `inputs` is empty) into
/// "{preview_dir}/preview-{pid}-{n}.gif" under a new job of `manager`. A failed or cancelled
/// preview leaves the previous preview file in place and remembered.
std::expected<GifExportResult, std::string> render_gif_preview(const std::string& input,
                                                               std::span<const std::string> inputs,
                                                               const GifEditParams& params,
                                                               const std::filesystem::path& preview_dir,
                                                               GifManager& manager);

}  // namespace morvane::gif
