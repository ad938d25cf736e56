// The edited picture leaving the eraser: encoded into a file the user chose, or as a PNG file whose
// picture the command puts on the clipboard. Neither changes the session.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "eraser/eraser_manager.hpp"
#include "eraser/records.hpp"

namespace morvane::eraser {

/// Encodes the edited picture as the request asks (JPEG over white, PNG and WebP with alpha,
/// quality clamped to 10..100) and writes it to `output`, never over the session's source image
/// (that gets the next free name).
std::expected<EraserExportResult, std::string> eraser_export_job(EraserManager& manager,
                                                                 const EraserExportRequest& request);

/// Writes the edited picture as PNG to "clipboard-<sessionId>-<n>.png" in `folder`, a name no
/// other call of the process uses; the path. Failures: the session texts, "cannot create preview
/// dir " + folder + ": " + cause, the encoder's text, "cannot write clipboard PNG: " + cause.
std::expected<std::filesystem::path, std::string> eraser_copy_job(EraserManager& manager,
                                                                  const std::filesystem::path& folder,
                                                                  std::string_view session_id);

}  // namespace morvane::eraser
