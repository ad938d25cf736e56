// What the selection becomes: the refined preview file the result pane shows, and the full-
// resolution cut-out exported beside the photo or put on the clipboard.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cutout/cutout_manager.hpp"
#include "cutout/records.hpp"

namespace morvane::cutout {

/// Previews a session keeps on disk (besides the whole-image preview the pane still shows).
inline constexpr size_t kKeptPreviews = 6;

/// Renders the request's view, composes it and writes "<sessionId>-<n>.png" into `preview_dir`.
/// A newer refine makes this one fail with "cutout refine superseded" at its checks.
std::expected<CutoutRefineResult, std::string> cutout_refine_job(CutoutManager& manager,
                                                                 const std::filesystem::path& decoder_model,
                                                                 const std::filesystem::path& matting_model,
                                                                 const std::filesystem::path& preview_dir,
                                                                 const CutoutRefineRequest& request);

struct EncodedCutout {
    std::vector<uint8_t> bytes;
    uint32_t width = 0;
    uint32_t height = 0;
};

/// The whole image at its own size, composed and encoded in the request's format (over its
/// background colour, if any). Never superseded.
std::expected<EncodedCutout, std::string> encode_cutout(CutoutManager& manager,
                                                        const std::filesystem::path& decoder_model,
                                                        const std::filesystem::path& matting_model,
                                                        const CutoutExportRequest& request);

/// Writes the cut-out to the request's output, never over the source image.
std::expected<CutoutExportResult, std::string> cutout_export_job(CutoutManager& manager,
                                                                 const std::filesystem::path& decoder_model,
                                                                 const std::filesystem::path& matting_model,
                                                                 const CutoutExportRequest& request);

/// Writes the cut-out as PNG to "clipboard-<n>.png" in `clipboard_dir`; the path.
std::expected<std::filesystem::path, std::string> cutout_copy_job(CutoutManager& manager,
                                                                  const std::filesystem::path& decoder_model,
                                                                  const std::filesystem::path& matting_model,
                                                                  const std::filesystem::path& clipboard_dir,
                                                                  const CutoutExportRequest& request);

}  // namespace morvane::cutout
