// The white-background batch (requests one after another on the calling thread, each reported as
// it starts and ends) and the pipeline's in-memory step.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "imaging/rgba_image.hpp"
#include "remove_bg/remove_bg_manager.hpp"
#include "white_bg/records.hpp"
#include "white_bg/white_bg_manager.hpp"

namespace morvane::white_bg {

inline constexpr const char* kWhiteBgCancelled = "White-background generation cancelled";

/// Receives every progress record on the job's thread; whatever it throws is ignored.
using WhiteBgProgressSink = std::function<void(const WhiteBgProgress&)>;

/// One item per request, in request order; `model_paths[i]` is request i's model file (none when
/// its autoCutout is off). A failing item never stops the batch. When a later request with
/// overwrite writes the file an earlier one wrote, the earlier item's end event waits for the later
/// item's end, and when the later output did replace it both outcomes say so in their warnings
/// ("outputReplaced", "replacedEarlierOutput").
std::vector<WhiteBgBatchItem> white_bg_images_job(WhiteBgManager& manager, remove_bg::RemoveBgManager& remove_bg,
                                                  std::span<const WhiteBgRequest> requests,
                                                  std::span<const std::optional<std::filesystem::path>> model_paths,
                                                  const imaging::CancelFlag& cancel, const WhiteBgProgressSink& emit);

/// One request: path and colour checks, the prepared cut-out (cached), the composition, the
/// encoded file written through unique_output_path.
std::expected<WhiteBgResult, std::string> white_bg_item_job(WhiteBgManager& manager,
                                                            remove_bg::RemoveBgManager& remove_bg,
                                                            const std::optional<std::filesystem::path>& model,
                                                            const WhiteBgRequest& request,
                                                            const imaging::CancelFlag& cancel);

/// What a pipeline hands the step for an automatic cut-out.
struct WhiteBgAiContext {
    remove_bg::RemoveBgManager* remove_bg = nullptr;
    std::optional<std::filesystem::path> model;
    /// The accelerator's compiled-model cache folder, handed on to the model (none when unknown).
    std::optional<std::filesystem::path> accelerator_cache{};
};

/// The pipeline step: no cache, no file. The result is opaque RGBA of the canvas size. Without a
/// cancel flag there are no cancel points.
std::expected<imaging::RgbaImage, std::string> white_bg_apply_step(const std::optional<WhiteBgAiContext>& ai,
                                                                   const imaging::RgbaImage& image,
                                                                   bool already_cut_out,
                                                                   const WhiteBgStepConfig& config,
                                                                   const imaging::CancelFlag& cancel = {});

}  // namespace morvane::white_bg
