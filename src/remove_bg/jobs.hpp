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
/// before and after its model run and when it fails (the run itself is not interrupted). A failure
/// ends its own item only, an allocation that fails too ("not enough memory to process this
/// image"). When a later request with overwrite writes the PNG an earlier one wrote, the earlier
/// item's end event waits for the later item's end, and when the later cut-out did replace it both
/// outcomes say so in their warnings ("outputReplaced", "replacedEarlierOutput").
std::vector<RemoveBgBatchItem> remove_bg_images_job(RemoveBgManager& manager, std::span<const RemoveBgRequest> requests,
                                                    std::span<const std::filesystem::path> model_paths,
                                                    const imaging::CancelFlag& cancel,
                                                    const RemoveBgProgressSink& emit);

/// A file an earlier item of the same batch wrote, and the output that item asked for.
struct WrittenCutout {
    std::filesystem::path requested;
    std::filesystem::path written;
};

/// Where an item's cut-out goes, and whether a file there may be replaced.
struct CutoutPlacement {
    std::filesystem::path path;  ///< png_output_path(output); unique_output_path may number it
    bool overwrite = false;
};

/// png_output_path(output) with the request's overwrite, except that nothing is replaced (the next
/// free name is taken) where the PNG name is the source itself, or a file an earlier item of the
/// batch wrote for another requested output (two names that both become "x.png" give two files).
CutoutPlacement cutout_placement(const RemoveBgRequest& request, std::span<const WrittenCutout> earlier);

/// One request: guard, read, decode, size rules, the output check, cut-out, PNG (RGB when every
/// pixel is opaque), written where cutout_placement says; the result names the file written.
/// `earlier`: what the batch's earlier items wrote.
std::expected<RemoveBgResult, std::string> remove_bg_item_job(RemoveBgManager& manager,
                                                              const std::filesystem::path& model,
                                                              const RemoveBgRequest& request,
                                                              const imaging::CancelFlag& cancel,
                                                              std::span<const WrittenCutout> earlier = {});

/// Where a cut-out requested at `output` is written: the same path when its extension is ".png" in
/// any case or when the name has no extension (none, or only a leading dot as in ".png"), else the
/// path with its last extension replaced by ".png", so that a name never claims another format than
/// its PNG bytes. An extension is replaced, never appended to.
std::filesystem::path png_output_path(const std::filesystem::path& output);

}  // namespace morvane::remove_bg
