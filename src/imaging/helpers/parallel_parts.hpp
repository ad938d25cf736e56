// Splits a per-tile pass (tensor fill, output conversion) over a few threads: these passes are bound
// by memory bandwidth, which one thread alone does not use up.
#pragma once

#include <cstddef>
#include <functional>

namespace morvane::imaging {

/// Threads for one pass: half the logical processors, 1..4.
size_t pass_threads();

/// Threads for a pass bound by arithmetic rather than memory (distance transforms, per-pixel
/// renderers): every logical processor, 1..16.
size_t compute_threads();

/// The processors a pass started on this thread may spread over: compute_threads(), or on a batch
/// worker (see ProcessorShare) that worker's share of them.
size_t processors_for_pass();

/// Held by a batch worker for the length of its loop: `workers` workers run side by side, so each
/// item's passes may spread over compute_threads() / workers processors (at least 1). Passes that
/// pay extra processor time for their speed (the JPEG encoder's bands) then keep to one thread
/// where the batch already keeps every processor busy.
class ProcessorShare {
public:
    explicit ProcessorShare(size_t workers) noexcept;
    ~ProcessorShare();
    ProcessorShare(const ProcessorShare&) = delete;
    ProcessorShare& operator=(const ProcessorShare&) = delete;

private:
    size_t outer_;
};

/// body(begin, end) over contiguous parts of [0, count), at most `threads` of them, each at least
/// `min_part` long; the first part runs on the calling thread, which returns when all are done.
/// A thread that cannot be started has its part run on the calling thread.
void run_in_parts(size_t count, size_t threads, size_t min_part, const std::function<void(size_t, size_t)>& body);

/// body(from, to) over byte ranges of whole 4-byte pixels of an RGBA buffer of `bytes`, on
/// pass_threads() for buffers of a megapixel or more (parts of at least 256 K pixels), else on the
/// calling thread: for scans and copies of a photo, which are bound by memory bandwidth.
void run_over_pixels(size_t bytes, const std::function<void(size_t, size_t)>& body);

}  // namespace morvane::imaging
