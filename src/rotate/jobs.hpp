// The rotate batch: every request through rotate_image_file on the batch runner's workers, one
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
#include "rotate/records.hpp"

namespace morvane::rotate {

/// Called once per finished, failed or cancelled item, from the worker that recorded it.
using RotateProgress = std::function<void(const RotateBatchItem&)>;

/// Half the processors, 1..3 (2 when the count is unknown).
std::size_t rotate_worker_count() noexcept;

/// What an item asks the process memory gate for: the source file, its decoded picture and the
/// turned copy beside it, and the encoder's working set.
uint64_t rotate_item_bytes(const RotateRequest& request);

/// One item per request, in request order; once `cancel` is set, items not yet started (and those
/// still waiting for memory) are recorded as cancelled.
std::expected<std::vector<RotateBatchItem>, std::string> rotate_images_job(std::span<const RotateRequest> requests,
                                                                           const imaging::CancelFlag& cancel,
                                                                           const RotateProgress& progress,
                                                                           std::size_t workers = rotate_worker_count());

}  // namespace morvane::rotate
