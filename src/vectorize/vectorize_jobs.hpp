// The work of the vectorize commands: the preview file, the export beside the source or where the
// user chose, and the copy of the SVG text to the system clipboard.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vectorize/records.hpp"
#include "vectorize/vectorize_manager.hpp"

namespace morvane::vectorize {

/// The folder under the application cache folder that holds the preview files.
inline constexpr std::string_view kPreviewFolder = "vectorize-preview";

/// Puts text on the system clipboard; the failure is the cause. Empty when the host has none.
using TextClipboard = std::function<std::expected<void, std::string>(std::string_view text)>;

/// The cause given when the host has no clipboard.
inline constexpr std::string_view kNoClipboardInHost = "no clipboard in this host";

/// Traces `input` and writes "preview-{n}.svg" into `folder` (n from one process-wide counter),
/// then records it as the manager's current preview unless a newer preview recorded first.
std::expected<VectorizePreviewResult, std::string> vectorize_preview_job(VectorizeManager& manager,
                                                                         const std::filesystem::path& folder,
                                                                         const VectorizePreviewRequest& request);

/// Traces `input` and writes the SVG to `output` (never over the source; without `overwrite`
/// the next free numbered name).
std::expected<VectorizeExportResult, std::string> vectorize_export_job(const VectorizeExportRequest& request);

/// Puts SVG text on the clipboard and gives its length in bytes: the current preview's text when
/// there is no request, or when it was traced from the same input and options as the request;
/// otherwise the request's input traced anew.
std::expected<uint64_t, std::string> vectorize_copy_svg_job(VectorizeManager& manager,
                                                            const std::optional<VectorizePreviewRequest>& request,
                                                            const TextClipboard& clipboard);

}  // namespace morvane::vectorize
