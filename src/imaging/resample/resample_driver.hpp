// Runs a whole resize over tiles of output rows and columns, each tile on its own thread, with the
// chosen row steps. Each output pixel is computed the same way whichever tile holds it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "imaging/resample/axis_weights.hpp"
#include "imaging/resample/resample.hpp"
#include "imaging/resample/row_passes.hpp"

namespace morvane::imaging::resample {

struct ResampleJob {
    const uint8_t* source = nullptr;  ///< source_width x source_height x channels bytes
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    RowFormat format;
    const AxisWeights* columns = nullptr;  ///< horizontal table
    const AxisWeights* rows = nullptr;     ///< vertical table
    uint8_t* target = nullptr;  ///< columns->out_size x rows->out_size x channels bytes
};

/// Thread count for `threads` = 0: enough work per thread to pay for starting it, at most the
/// processor count.
uint32_t automatic_thread_count(const ResampleJob& job);

/// Fills job.target. May throw std::bad_alloc (the caller turns it into a message).
void run_resample(const ResampleJob& job, const RowPasses& passes, uint32_t threads);

/// Runs band(0) .. band(bands - 1), band 0 and any that cannot get a thread on the calling thread,
/// the others on threads of their own; returns when all are done. A std::bad_alloc in any band is
/// rethrown here.
void run_bands(uint32_t bands, const std::function<void(uint32_t)>& band);

/// A zero-filled buffer of `bytes`; a large one has its pages brought in by `threads` threads.
std::vector<uint8_t> allocate_target(size_t bytes, uint32_t threads);

/// The public resize with its checks and copy shortcut, on the given row steps (tests compare
/// the reference steps with the SIMD ones through this).
std::expected<std::vector<uint8_t>, std::string> resample_with(const PixelView& source, uint32_t width,
                                                               uint32_t height, ResampleKernel kernel,
                                                               const ResizeOptions& options,
                                                               const RowPasses& passes);

}  // namespace morvane::imaging::resample
