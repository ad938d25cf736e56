// The compression batch: every request through compress_image_core on the batch runner's workers,
// one progress call per finished item, and the cancel command of the tool's key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "compress/records.hpp"
#include "imaging/batch/batch_cancel.hpp"
#include "imaging/batch/cancel_flag.hpp"

namespace morvane::compress {

/// Called once per finished, failed or cancelled item, from the worker thread that recorded it and
/// concurrently with other workers (the command layer sends it as "morvane://compress-progress").
using CompressProgress = std::function<void(const CompressBatchItem&)>;

/// Half the processors, 1..4 (2 when the count is unknown).
std::size_t compress_worker_count() noexcept;

/// What an item asks the process memory gate for before its decode, from a header read of its
/// input: the source file and its decoded picture with the requested encoder's working set.
uint64_t compress_item_bytes(const CompressRequest& request);

/// One item per request, in request order. Each item waits for its memory at the process gate
/// (MemoryGate::process) before its decode. Once `cancel` is set, items not yet started, and those
/// still waiting at the gate, are recorded as cancelled, and a running GIF stopped by the flag
/// ("cancelled") counts as cancelled.
/// Fails only for the batch as a whole (the runner's "batch slots poisoned" or "batch worker thread
/// could not be started"); each item's own failure is its `error`.
/// GIF items are rebuilt in `gif_work_dir` (see compress_image_core).
std::expected<std::vector<CompressBatchItem>, std::string> compress_images_job(
    std::span<const CompressRequest> requests, const imaging::CancelFlag& cancel, const CompressProgress& progress,
    std::size_t workers = compress_worker_count(), const std::filesystem::path& gif_work_dir = {});

/// The `compress_images` road for a caller holding the registry: registers a fresh flag under the
/// "compress" key for the length of the batch, so that cancel_compress reaches this batch.
std::expected<std::vector<CompressBatchItem>, std::string> compress_images_job(
    std::span<const CompressRequest> requests, imaging::BatchCancelManager& cancels, const CompressProgress& progress,
    std::size_t workers = compress_worker_count(), const std::filesystem::path& gif_work_dir = {});

/// Sets the flag of the compression batch that started last; false when none is running.
bool cancel_compress(imaging::BatchCancelManager& cancels) noexcept;

}  // namespace morvane::compress
