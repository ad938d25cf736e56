// The watermark of one image file (read, stamp, encode, place the output) and the batch of the
// "watermark_images" command on the shared batch runner.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "watermark/records.hpp"
#include "watermark/watermark_apply.hpp"

namespace morvane::watermark {

/// Called once per finished, failed or cancelled item, from the worker that recorded it.
using WatermarkProgress = std::function<void(const WatermarkBatchItem&)>;

/// One image: refuses an output naming the input (whatever `overwrite` says), decodes, stamps with
/// `shared` when given (a picture loaded from the request's own `imagePath`), encodes and writes
/// through unique_output_path. Blocking.
std::expected<WatermarkResult, std::string> watermark_image_file(const WatermarkRequest& request,
                                                                const SharedWatermarkImage& shared = nullptr);

/// The picture every request can share: loaded once when the list is not empty and every request
/// is of kind image with the same non-empty trimmed `imagePath`; none otherwise, or when it fails
/// to load (each item then loads and reports on its own).
SharedWatermarkImage shared_watermark_image(std::span<const WatermarkRequest> requests);

/// Half the processors, 1..3 (2 when the count is unknown).
std::size_t watermark_worker_count() noexcept;

/// One item per request, in request order; items reached after `cancel` is set are recorded as
/// cancelled. Fails only for the batch as a whole (the runner's messages).
std::expected<std::vector<WatermarkBatchItem>, std::string> watermark_images_job(
    std::span<const WatermarkRequest> requests, const imaging::CancelFlag& cancel, const WatermarkProgress& progress,
    std::size_t workers = watermark_worker_count());

}  // namespace morvane::watermark
