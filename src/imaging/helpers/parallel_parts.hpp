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

/// body(begin, end) over contiguous parts of [0, count), at most `threads` of them, each at least
/// `min_part` long; the first part runs on the calling thread, which returns when all are done.
/// A thread that cannot be started has its part run on the calling thread.
void run_in_parts(size_t count, size_t threads, size_t min_part, const std::function<void(size_t, size_t)>& body);

/// body(from, to) over byte ranges of whole 4-byte pixels of an RGBA buffer of `bytes`, on
/// pass_threads() for buffers of a megapixel or more (parts of at least 256 K pixels), else on the
/// calling thread: for scans and copies of a photo, which are bound by memory bandwidth.
void run_over_pixels(size_t bytes, const std::function<void(size_t, size_t)>& body);

}  // namespace morvane::imaging
