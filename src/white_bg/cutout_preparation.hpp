// From an input file to a prepared cut-out: the subject with transparent surroundings, cropped to
// its visible pixels, cached in WhiteBgManager and, for the screen, written as a PNG preview.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "imaging/rgba_image.hpp"
#include "remove_bg/remove_bg_manager.hpp"
#include "white_bg/records.hpp"
#include "white_bg/white_bg_manager.hpp"

namespace morvane::white_bg {

/// Name of the preview folder under the application cache directory.
inline constexpr std::string_view kPreviewFolder = "white-bg-preview";
/// Longest side of a preview.
inline constexpr uint32_t kPreviewMaxSide = 1024;

struct PreparedResult {
    PreparedCutout entry;
    bool cached = false;
};

/// A cache hit reads only the file's metadata (and the preview's when one is wanted). A miss
/// reads, decodes (upright, sRGB), runs the model with auto_cutout (`model` none: "AI cutout model
/// 'remove-bg-birefnet-lite-fp16' is not downloaded yet"), crops, writes the preview when
/// `preview_dir` is given and caches the entry.
std::expected<PreparedResult, std::string> prepare_white_bg_cutout(
    WhiteBgManager& manager, remove_bg::RemoveBgManager& remove_bg, const std::optional<std::filesystem::path>& model,
    const std::optional<std::filesystem::path>& preview_dir, const std::filesystem::path& input, bool auto_cutout);

/// The bounding box of the pixels whose alpha exceeds 10, copied unchanged.
/// Error: "No foreground subject detected after cutout".
std::expected<imaging::RgbaImage, std::string> crop_to_foreground(const imaging::RgbaImage& image);
/// The same, reusing the image's buffer when the box keeps at least three quarters of it (the
/// image is then consumed; otherwise, and on the error, it is left as it was).
std::expected<imaging::RgbaImage, std::string> crop_to_foreground(imaging::RgbaImage&& image);

/// The preview's size: unchanged up to 1024 a side, else the long side 1024 (single precision,
/// rounded, at least 1).
std::pair<uint32_t, uint32_t> preview_size(uint32_t width, uint32_t height);

/// Writes "wbg-<hash>-cutout-<ms>-<n>.png" into `dir` (made when missing) and returns its path.
std::expected<std::filesystem::path, std::string> write_cutout_preview(const std::filesystem::path& dir,
                                                                       const std::filesystem::path& input,
                                                                       const imaging::RgbaImage& cutout);

/// The blocking body of white_bg_prepare.
std::expected<WhiteBgPrepareResult, std::string> white_bg_prepare_job(
    WhiteBgManager& manager, remove_bg::RemoveBgManager& remove_bg, const WhiteBgPrepareRequest& request,
    const std::optional<std::filesystem::path>& model, const std::filesystem::path& preview_dir);

}  // namespace morvane::white_bg
