// The jobs that deliver finished stickers: one exported image, the batch with its progress and
// cancellation, and the PNG that outline_copy puts on the clipboard. All three reuse a prepared
// image whose key matches and otherwise compute the mask for that one image without caching it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "imaging/batch/memory_gate.hpp"
#include "imaging/encoders/encoders.hpp"
#include "outline/outline_manager.hpp"
#include "outline/records.hpp"
#include "remove_bg/remove_bg_manager.hpp"

namespace morvane::outline {

inline constexpr const char* kOutputOverwritesSource = "output path must not overwrite the source image";

/// Receives every progress record on the job's thread; whatever it throws is ignored.
using OutlineProgressSink = std::function<void(const OutlineProgress&)>;

/// A prepared image for a config, whether it came from the cache, and the memory-gate admission
/// of the export that is to render and encode it, to be held until the export is done.
struct PreparedForRender {
    PreparedOutline entry;
    bool reused = false;
    imaging::MemoryPermit permit;
};

/// The cache entry of (input, config's mask settings), else a fresh mask that is not stored. The
/// process gate admits the export first (outline_output_bytes for a cached image, else
/// outline_item_bytes before the file is read); a cancel during that wait gives "cancelled".
std::expected<PreparedForRender, std::string> prepared_for_render(
    OutlineManager& manager, remove_bg::RemoveBgManager& remove_bg, const std::optional<std::filesystem::path>& model,
    const std::string& input, const OutlineConfig& config, const imaging::CancelFlag& cancel,
    imaging::OutputFormat format = imaging::OutputFormat::Png);

std::expected<OutlineItemResult, std::string> outline_item_job(OutlineManager& manager,
                                                               remove_bg::RemoveBgManager& remove_bg,
                                                               const std::optional<std::filesystem::path>& model,
                                                               const OutlineExportRequest& request,
                                                               const imaging::CancelFlag& cancel);

/// One item per request, in request order; `model_paths[i]` is request i's model file (none when
/// its autoCutout is off). A failing item never stops the batch. When a later request with
/// overwrite writes the file an earlier one wrote, the earlier item's end event waits for the later
/// item's end, and when the later output did replace it both outcomes say so in their warnings
/// ("outputReplaced", "replacedEarlierOutput").
std::vector<OutlineBatchItem> outline_images_job(OutlineManager& manager, remove_bg::RemoveBgManager& remove_bg,
                                                 std::span<const OutlineExportRequest> requests,
                                                 std::span<const std::optional<std::filesystem::path>> model_paths,
                                                 const imaging::CancelFlag& cancel, const OutlineProgressSink& emit);

/// Writes "clipboard-<n>.png" into `dir` and returns its path.
std::expected<std::filesystem::path, std::string> outline_copy_job(OutlineManager& manager,
                                                                   remove_bg::RemoveBgManager& remove_bg,
                                                                   const std::optional<std::filesystem::path>& model,
                                                                   const std::filesystem::path& dir,
                                                                   const OutlineCopyRequest& request);

}  // namespace morvane::outline
