// The prepare job behind outline_prepare: the cached prepared image of a request (or a fresh one)
// and its two preview PNGs, the foreground on the work canvas and the packed distance field.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "imaging/rgba_image.hpp"
#include "outline/outline_manager.hpp"
#include "outline/records.hpp"
#include "remove_bg/remove_bg_manager.hpp"

namespace morvane::outline {

/// Name of the preview folder under the application cache directory.
inline constexpr std::string_view kOutlinePreviewFolder = "outline-preview";

/// SipHash-1-3 with both keys zero: the stable hash in preview names.
uint64_t siphash13(std::span<const uint8_t> bytes);

/// The work image scaled to the preview size (Lanczos-3, colour weighted by alpha). Canvases above
/// the resampler's 100 MP are scaled in bands of rows, each band reading its source rows with the
/// kernel's reach on both sides, so the result is the same as one pass.
/// Source pixels one band reads at most: half the resampler's limit.
inline constexpr uint64_t kBandSourcePixels = 50'000'000;
std::expected<imaging::RgbaImage, std::string> foreground_preview(const imaging::RgbaImage& work, uint32_t width,
                                                                  uint32_t height,
                                                                  uint64_t band_source_pixels = kBandSourcePixels);

/// The distance preview: R/G the distance over maxDistancePx in 16 bits, B the soft mask, A 255.
imaging::RgbaImage distance_preview(const PreparedOutline& entry);

/// Writes both previews into `dir`, records them in `entry` and in the manager's list; returns the
/// two paths.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> outline_preview(
    OutlineManager& manager, const std::filesystem::path& dir, PreparedOutline& entry);

std::expected<OutlinePrepareResult, std::string> outline_prepare_job(
    OutlineManager& manager, const OutlinePrepareRequest& request, const std::optional<std::filesystem::path>& model,
    remove_bg::RemoveBgManager& remove_bg, const std::filesystem::path& preview_dir);

}  // namespace morvane::outline
