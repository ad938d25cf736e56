// Opening an image for the cut-out tool: decode it, run the image encoder once, and install the new
// image session with the decoded picture and the encoder's three outputs, so that every later prompt
// needs only the small decoder.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "cutout/cutout_manager.hpp"
#include "cutout/records.hpp"
#include "inference/session.hpp"

namespace morvane::cutout {

/// The preview folder under the application cache folder.
inline constexpr std::string_view kCutoutPreviewFolder = "cutout-preview";

/// Copies encoder outputs 0, 1 and 2 (by position). Failures: "failed extracting image_embeddings.N: "
/// + cause (an output missing or not float32), "unexpected image_embeddings.N rank R".
std::expected<SamEmbeddings, std::string> extract_sam_embeddings(std::span<const inference::NamedOutput> outputs);

/// `preview_dir` is the cache folder's "cutout-preview" or the text of why it could not be found; it
/// is needed only for a TIFF or HEIC source, whose upright picture is written there as
/// "<sessionId>-source.png" for the page to show (the web view shows neither format).
std::expected<CutoutLoadResult, std::string> cutout_load_job(
    CutoutManager& manager, const std::filesystem::path& encoder_model, const std::string& path,
    const std::expected<std::filesystem::path, std::string>& preview_dir);

}  // namespace morvane::cutout
