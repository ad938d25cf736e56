// The upscaling batch job (requests one after another, each file written, progress per tile), the
// pipeline's upscale step over an image in memory, and the output encoding they share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/rgba_image.hpp"
#include "upscale/records.hpp"
#include "upscale/upscale_engine.hpp"
#include "upscale/upscale_manager.hpp"

namespace morvane::upscale {

/// Receives every progress record, on the job's thread (the command layer sends each as
/// "morvane://upscale-progress"). Whatever it throws is ignored.
using UpscaleProgressSink = std::function<void(const UpscaleProgress&)>;

/// One item per request, in request order. `model_paths[i]` is the resolved model file of request
/// i (the caller has refused the command when a model is not installed); `cancel` is the batch's
/// flag from `UpscaleManager::begin_batch`, read before each request, before each tile, after the
/// engine and when an item fails. Once it is set, the remaining requests are recorded as cancelled
/// without being opened. A failure ends its own item only, an allocation that fails outside the
/// engine too ("not enough memory to process this image"). The output's folder and name are
/// checked (check_output_writable) before the model is touched. When a later request with
/// overwrite writes the file an earlier one wrote, the earlier item's end event waits for the later
/// item's end, and when the later output did replace it both outcomes say so in their warnings
/// ("outputReplaced" on the earlier, "replacedEarlierOutput" on the later).
std::vector<UpscaleBatchItem> upscale_images_job(UpscaleManager& manager, std::span<const UpscaleRequest> requests,
                                                 std::span<const std::filesystem::path> model_paths,
                                                 const imaging::CancelFlag& cancel, const UpscaleProgressSink& emit);

/// The pipeline's step: the session access and the engine, tile progress as (done, total) to the
/// step's progress (once with 0, then after each tile). The engine's and the session's messages
/// come back unchanged. Takes no batch slot.
std::expected<imaging::RgbaImage, std::string> upscale_apply_step(UpscaleManager& manager,
                                                                  const std::filesystem::path& model,
                                                                  const imaging::RgbaImage& image, UpscaleScale scale,
                                                                  const imaging::CancelFlag& cancel,
                                                                  const TileProgress& step_progress);
/// The same, handing on the accelerator's compiled-model cache folder (none when unknown).
std::expected<imaging::RgbaImage, std::string> upscale_apply_step(
    UpscaleManager& manager, const std::filesystem::path& model,
    const std::optional<std::filesystem::path>& accelerator_cache, const imaging::RgbaImage& image, UpscaleScale scale,
    const imaging::CancelFlag& cancel, const TileProgress& step_progress);

struct EncodedUpscale {
    std::vector<uint8_t> bytes;
    std::optional<uint8_t> quality;  ///< the clamped quality for JPEG and WebP
    bool lossless = false;           ///< PNG
};

/// The format's size check, then PNG (RGB when opaque), WebP or JPEG at quality clamped to 10..100;
/// a JPEG of an image with any transparency is flattened onto `flatten` and "alphaFlattened"
/// (detail: `background`, none when absent) is appended to `warnings`. No profile, no EXIF.
std::expected<EncodedUpscale, std::string> encode_upscale_output(const imaging::RgbaImage& image, OutputFormat format,
                                                                 uint8_t quality, imaging::RgbColor flatten,
                                                                 const std::optional<std::string>& background,
                                                                 std::vector<ConversionWarning>& warnings);

}  // namespace morvane::upscale
