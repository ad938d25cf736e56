// The eleven tools that run on the batch runner and what differs between them: worker count, cancel
// key, progress event and the failure-to-cancel rule. The processor count is injectable so the
// worker-count rule can be checked for any machine.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "imaging/batch/batch_item.hpp"

namespace morvane::imaging {

enum class BatchTool {
    compress,
    convert,
    resize,
    rotate,
    split,
    watermark,
    exif_clean,
    exif_inspect,
    face_mosaic,
    subject_detect,
    pipeline,
};

/// The logical processors this process may run on (its CPU affinity mask, which honours taskset
/// and container CPU sets); nullopt when the system does not say.
std::optional<unsigned> available_processors() noexcept;

/// Half the processors, rounded down and clamped to 1..4 for compression and the two EXIF tools,
/// 1..3 for the others; 2 when the count is unknown. Subject detection always uses 1, and so does
/// any tool when `model_bound` is set: the caller's own rule (a resize batch with a model-based
/// automatic crop, a pipeline with a neural-network step) that its items share one model session.
std::size_t batch_worker_count(BatchTool tool, std::optional<unsigned> processors, bool model_bound = false) noexcept;

/// The same for this machine.
std::size_t batch_worker_count(BatchTool tool, bool model_bound = false) noexcept;

/// The `BatchCancelManager` key of the tool; nullopt for subject detection and pipelines, whose
/// managers hold their own flag.
std::optional<std::string_view> batch_cancel_key(BatchTool tool) noexcept;

/// The name of the progress event each finished item is sent on.
std::string_view batch_progress_event(BatchTool tool) noexcept;

/// Compression stops a running GIF on the flag and reports "cancelled", as does conversion; a
/// pipeline step may fail in any way once the flag stops it.
FailureCancelRule batch_failure_cancel_rule(BatchTool tool) noexcept;

}  // namespace morvane::imaging
