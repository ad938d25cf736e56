// The resize batch: every request through resize_image_file on the batch runner's workers, each
// item admitted by the process memory gate, one progress call per finished item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/batch/cancel_flag.hpp"
#include "resize/records.hpp"
#include "resize/resize_plan.hpp"

namespace morvane::resize {

/// Called once per finished, failed or cancelled item, from the worker that recorded it.
using ResizeProgress = std::function<void(const ResizeBatchItem&)>;

/// Half the processors, 1..3 (2 when the count is unknown); 1 when any request crops around a
/// subject found by the model ("autoCrop", engine "birefnet", no custom rectangle), whose items
/// share one model session.
std::size_t resize_worker_count(std::span<const ResizeRequest> requests, std::optional<unsigned> processors);
std::size_t resize_worker_count(std::span<const ResizeRequest> requests);

/// What an item asks the memory gate for: the source file, its decoded picture (twice with a
/// quarter turn) and the planned canvas with its encoder's working set.
uint64_t resize_item_bytes(const ResizeRequest& request);

/// One item per request, in request order, on `workers` threads (at most one per request). The
/// processors are shared between the workers' resample calls. Once `cancel` is set, items not yet
/// started, and those still waiting at the memory gate, are recorded as cancelled. Fails only for
/// the batch as a whole (the runner's messages).
std::expected<std::vector<ResizeBatchItem>, std::string> run_batch_resize(std::span<const ResizeRequest> requests,
                                                                          std::size_t workers,
                                                                          const imaging::CancelFlag& cancel,
                                                                          const SubjectDetectContext* context,
                                                                          const ResizeProgress& progress);

}  // namespace morvane::resize
