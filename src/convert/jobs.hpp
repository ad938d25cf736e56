// The conversion batch: every request through convert_image_file on the batch runner's workers,
// one progress call per finished item, and the cancel command of the tool's key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "convert/records.hpp"
#include "imaging/batch/batch_cancel.hpp"
#include "imaging/batch/cancel_flag.hpp"

namespace morvane::convert {

/// Called once per finished, failed or cancelled item, from the worker thread that recorded it and
/// concurrently with other workers (the command layer sends it as "morvane://convert-progress").
using ConvertProgress = std::function<void(const ConvertBatchItem&)>;

/// Half the processors, 1..3 (2 when the count is unknown).
std::size_t convert_worker_count() noexcept;

/// What an item asks the process memory gate for before its decode, from a header read of its
/// input: the source file and its decoded picture with the requested encoder's working set.
uint64_t convert_item_bytes(const ConvertRequest& request);

/// One item per request, in request order. Each item waits for its memory at the process gate
/// (MemoryGate::process) before its decode; once `cancel` is set, items not yet started, and those
/// still waiting at the gate, are recorded as cancelled. Fails only for the batch as a whole (the
/// runner's messages).
std::expected<std::vector<ConvertBatchItem>, std::string> convert_images_job(
    std::span<const ConvertRequest> requests, const imaging::CancelFlag& cancel, const ConvertProgress& progress,
    std::size_t workers = convert_worker_count());

/// The `convert_images` road for a caller holding the registry: registers a fresh flag under the
/// "convert" key for the length of the batch, so that cancel_convert reaches this batch.
std::expected<std::vector<ConvertBatchItem>, std::string> convert_images_job(
    std::span<const ConvertRequest> requests, imaging::BatchCancelManager& cancels, const ConvertProgress& progress,
    std::size_t workers = convert_worker_count());

/// Sets the flag of the conversion batch that started last; false when none is running.
bool cancel_convert(imaging::BatchCancelManager& cancels) noexcept;

}  // namespace morvane::convert
