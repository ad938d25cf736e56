// The split batch: every request through split_image_file on the batch runner's workers, one
// progress call per finished item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "split/records.hpp"

namespace morvane::split {

/// Called once per finished, failed or cancelled item, from the worker that recorded it.
using SplitProgress = std::function<void(const SplitBatchItem&)>;

/// Half the processors, 1..3 (2 when the count is unknown).
std::size_t split_worker_count() noexcept;

/// What an item asks the process memory gate for: the source file, its decoded picture and the
/// tiles being encoded beside it.
uint64_t split_item_bytes(const SplitRequest& request);

/// One item per request, in request order; once `cancel` is set, items not yet started (and those
/// still waiting for memory) are recorded as cancelled.
std::expected<std::vector<SplitBatchItem>, std::string> split_images_job(std::span<const SplitRequest> requests,
                                                                         const imaging::CancelFlag& cancel,
                                                                         const SplitProgress& progress,
                                                                         std::size_t workers = split_worker_count());

}  // namespace morvane::split
