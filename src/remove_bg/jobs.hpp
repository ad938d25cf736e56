// The background-removal batch job: each request's cut-out through the shared segmentation session,
// written as a PNG with transparency, with progress as each item starts and ends.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "remove_bg/records.hpp"
#include "remove_bg/remove_bg_manager.hpp"

namespace morvane::remove_bg {

/// Receives every progress record, on the job's thread (the command layer sends each as
/// "morvane://remove-bg-progress"). Whatever it throws is ignored.
using RemoveBgProgressSink = std::function<void(const RemoveBgProgress&)>;

/// One item per request, in request order. `model_paths[i]` is the resolved model file of request
/// i; `cancel` is the batch's flag from `RemoveBgManager::begin_batch`, read before each request,
/// before and after its model run and when it fails (the run itself is not interrupted).
std::vector<RemoveBgBatchItem> remove_bg_images_job(RemoveBgManager& manager, std::span<const RemoveBgRequest> requests,
                                                    std::span<const std::filesystem::path> model_paths,
                                                    const imaging::CancelFlag& cancel,
                                                    const RemoveBgProgressSink& emit);

/// One request: guard, read, decode, size rules, cut-out, PNG (RGB when every pixel is opaque),
/// written at `png_output_path(output)` with the request's overwrite rule.
std::expected<RemoveBgResult, std::string> remove_bg_item_job(RemoveBgManager& manager,
                                                              const std::filesystem::path& model,
                                                              const RemoveBgRequest& request,
                                                              const imaging::CancelFlag& cancel);

/// Where a cut-out requested at `output` is written: the same path when its extension is ".png" in
/// any case, else the path with its extension replaced by (or, without one, followed by) ".png",
/// so that a file's name never claims another format than its PNG bytes.
std::filesystem::path png_output_path(const std::filesystem::path& output);

}  // namespace morvane::remove_bg
