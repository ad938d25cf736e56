// The 2x tile straight from the model's float planes: each value rounded to its byte as the 4x
// path does, then the Lanczos-3 half computed for the core's pixels only and written into the
// output. The weight tables and the order of every sum are the resampler's own, so the bytes are
// the same as converting the whole tile, halving it and copying the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/resample/axis_weights.hpp"

namespace morvane::upscale {

struct HalfTileJob {
    const float* planes = nullptr;  ///< three planes of source_width x source_height (the 4x tile)
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    const imaging::resample::AxisWeights* columns = nullptr;  ///< source_width -> source_width / 2
    const imaging::resample::AxisWeights* rows = nullptr;     ///< source_height -> source_height / 2
    uint32_t col_begin = 0;  ///< half-tile columns [col_begin, col_end) are written
    uint32_t col_end = 0;
    uint32_t col_origin = 0;  ///< lowest source column those columns read
    uint32_t col_span = 0;    ///< source columns read from col_origin on
    /// taps x (col_end - col_begin): weight k of column col_begin + t at [k * width + t]
    const float* column_weights_by_tap = nullptr;
    uint32_t row_begin = 0;  ///< half-tile rows [row_begin, row_end) are written
    uint8_t* target = nullptr;  ///< RGBA pixel of half-tile (col_begin, row_begin)
    size_t target_stride = 0;   ///< bytes between target rows
};

/// The widest vector of floats any compiled target uses.
inline constexpr size_t kHalfTileMaxLanes = 64;

/// Working memory of one run of half_tile_rows, made before the run so that a failed allocation
/// comes up on the thread that asked for the tile, not on a worker.
struct HalfTileScratch {
    std::vector<float> ring;     ///< filtered rows: (rows taps + 1) slots x 3 channels
    std::vector<int64_t> held;   ///< the source row each slot holds, -1 for none
    std::vector<float> even;     ///< a source row's rounded values at even offsets from col_origin
    std::vector<float> odd;      ///< and at odd ones
    std::vector<uint8_t> kinds;  ///< per vector block of outputs, how it is summed
    std::vector<const float*> window;
};

/// Scratch large enough for the job on every target.
HalfTileScratch make_half_tile_scratch(const HalfTileJob& job);

/// Writes half-tile rows row_begin + [first, last) of the job, R, G, B and alpha 255.
void half_tile_rows(const HalfTileJob& job, HalfTileScratch& scratch, size_t first, size_t last);

}  // namespace morvane::upscale
