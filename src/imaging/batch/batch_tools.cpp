// Per-tool batch settings and the processor count from the CPU affinity mask.
#include "imaging/batch/batch_tools.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>

#include "imaging/batch/batch_cancel.hpp"

namespace morvane::imaging {

// Each round allocates a mask, asks the kernel, counts and frees before deciding, so no return
// path leaks the mask.
std::optional<unsigned> available_processors() noexcept {
    // The fixed cpu_set_t holds 1024 CPUs; larger machines need a bigger mask, so grow it until
    // the kernel accepts it (bounded: the kernel's own mask is far below 2^22 CPUs).
    for (std::size_t cpus = CPU_SETSIZE; cpus <= (std::size_t{1} << 22); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return std::nullopt;
        // The _S macros and the kernel call take the mask's size in bytes, not in CPUs; this is
        // the size CPU_ALLOC rounded up to.
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        const int rc = sched_getaffinity(0, bytes, set);
        // Saved before CPU_FREE, since later library calls may change errno; it is read only when
        // rc reports a failure.
        const int err = errno;
        const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        // An empty mask counts as unknown, so the worker rule uses its fallback instead of halving
        // zero.
        if (rc == 0) return count > 0 ? std::optional<unsigned>(static_cast<unsigned>(count)) : std::nullopt;
        // EINVAL is the answer to a mask that is too small, which the next, doubled round may
        // cure; growing would not help with other errors.
        if (err != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

// The single-worker cases are tested first, so they hold even when the processor count is unknown.
std::size_t batch_worker_count(BatchTool tool, std::optional<unsigned> processors, bool model_bound) noexcept {
    if (tool == BatchTool::subject_detect || model_bound) return 1;
    if (!processors) return 2;
    const bool four = tool == BatchTool::compress || tool == BatchTool::exif_clean || tool == BatchTool::exif_inspect;
    // With 16 processors the half is 8, cut to 4 or 3; with 6 both groups get 3; with 1 the half
    // is 0, raised to 1 so that a batch still has a worker.
    return std::clamp<std::size_t>(*processors / 2, 1, four ? 4 : 3);
}

// A bare unsigned as second argument converts to bool and picks this overload; to give a processor
// count, pass a std::optional<unsigned>.
std::size_t batch_worker_count(BatchTool tool, bool model_bound) noexcept {
    return batch_worker_count(tool, available_processors(), model_bound);
}

// Without a default label, a compiler that checks switches can point at a newly added tool; the
// final return serves values outside the enumerators.
std::optional<std::string_view> batch_cancel_key(BatchTool tool) noexcept {
    switch (tool) {
        case BatchTool::compress: return batch_cancel_keys::compress;
        case BatchTool::convert: return batch_cancel_keys::convert;
        case BatchTool::resize: return batch_cancel_keys::resize;
        case BatchTool::rotate: return batch_cancel_keys::rotate;
        case BatchTool::split: return batch_cancel_keys::split;
        case BatchTool::watermark: return batch_cancel_keys::watermark;
        case BatchTool::exif_clean: return batch_cancel_keys::exif_clean;
        case BatchTool::exif_inspect: return batch_cancel_keys::exif_inspect;
        case BatchTool::face_mosaic: return batch_cancel_keys::face_mosaic;
        case BatchTool::subject_detect:
        case BatchTool::pipeline: return std::nullopt;
    }
    return std::nullopt;
}

// The views refer to string literals, so callers may keep them for the life of the process. A
// value outside the enumerators gives an empty view.
std::string_view batch_progress_event(BatchTool tool) noexcept {
    switch (tool) {
        case BatchTool::compress: return "morvane://compress-progress";
        case BatchTool::convert: return "morvane://convert-progress";
        case BatchTool::resize: return "morvane://resize-progress";
        case BatchTool::rotate: return "morvane://rotate-progress";
        case BatchTool::split: return "morvane://split-progress";
        case BatchTool::watermark: return "morvane://watermark-progress";
        case BatchTool::exif_clean: return "morvane://exif-clean-progress";
        case BatchTool::exif_inspect: return "morvane://exif-inspect-progress";
        case BatchTool::face_mosaic: return "morvane://face-mosaic-progress";
        case BatchTool::subject_detect: return "morvane://subject-detect-progress";
        case BatchTool::pipeline: return "morvane://pipeline-progress";
    }
    return {};
}

FailureCancelRule batch_failure_cancel_rule(BatchTool tool) noexcept {
    switch (tool) {
        // Their items wait at the memory gate, which answers "cancelled" to a cancelled wait.
        case BatchTool::compress:
        case BatchTool::convert:
        case BatchTool::resize:
        case BatchTool::rotate:
        case BatchTool::split:
        case BatchTool::watermark:
        case BatchTool::face_mosaic: return FailureCancelRule::cancelled_message_if_set;
        case BatchTool::pipeline: return FailureCancelRule::any_message_if_set;
        // The two EXIF tools and subject detection land here, and so would a new tool until it
        // gets a case of its own.
        default: return FailureCancelRule::never;
    }
}

}  // namespace morvane::imaging
