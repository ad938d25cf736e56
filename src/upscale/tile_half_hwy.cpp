// The 2x tile from float planes (see tile_half.hpp). Per source row: each value rounded to its
// byte (as a float) and kept in even and odd columns apart so that a vector of outputs, two source
// columns apart, reads every tap with one plain load; then the horizontal sums of the core's
// columns, kept in a ring until no later output row needs them; then the vertical sums, rounded
// and written as RGBA. Plain multiply then add, tap 0 first, as the resampler does.
#include "imaging/resample/fp_contract_off.hpp"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once more for each instruction set being built, so
// the path has to stay that of this very source as seen from the include root.
#define HWY_TARGET_INCLUDE "upscale/tile_half_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <vector>

#include "imaging/resample/row_passes.hpp"
#include "upscale/tile_convert.hpp"
#include "upscale/tile_half.hpp"

// Up to HWY_AFTER_NAMESPACE the compiler may use the instructions of the current target. Code that
// works on hn vectors has to stay between the two.
HWY_BEFORE_NAMESPACE();
namespace morvane::upscale {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// make_half_tile_scratch runs before a target is chosen and sizes its buffers for 64 lanes. A
// wider target would store past them, so it must fail to build.
static_assert(HWY_MAX_BYTES / sizeof(float) <= kHalfTileMaxLanes, "scratch is sized for the widest vectors");

// Needs a scratch that no other thread is using, and a job whose column windows all lie in
// [col_origin, col_origin + col_span). Rows are counted from row_begin, so disjoint [first, last)
// ranges of one job write disjoint output rows.
void HalfTileRows(const HalfTileJob& job, HalfTileScratch& scratch, size_t first, size_t last) {
    using imaging::resample::AxisWeights;
    const AxisWeights& cx = *job.columns;
    const AxisWeights& ry = *job.rows;
    const uint32_t width = job.col_end - job.col_begin;
    const uint32_t ctaps = cx.taps, rtaps = ry.taps;
    const size_t plane = size_t{job.source_width} * job.source_height;
    const uint32_t span = job.col_span;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint8_t, decltype(df)> du8;
    const size_t n = hn::Lanes(df);
#else
    const size_t n = 1;
#endif
    // Rounded up to whole vectors: width 100 with 8 lanes gives 104. The scratch rounds the same
    // width to 128, so the ring has room whatever the lane count.
    const size_t row_floats = (width + n - 1) / n * n;
    const uint32_t slots = rtaps + 1;  // any window of rtaps consecutive rows lands in distinct slots
    float* ring = scratch.ring.data();
    int64_t* held = scratch.held.data();
    // A fresh scratch holds zeros here, which would read as "slot 0 has source row 0" and put an
    // unfiltered row into the sums. No row number is -1, so nothing matches at first.
    std::fill(held, held + slots, int64_t{-1});
    const size_t pairs = (span + 1) / 2;
    // The rounded values of a row's channel, even and odd source columns apart.
    float* even = scratch.even.data();
    float* odd = scratch.odd.data();
    // Takes a column counted from col_origin: column 5 is odd[2], column 6 is even[3].
    const auto value = [&](uint32_t at) { return (at & 1) ? odd[at / 2] : even[at / 2]; };

    // Vector blocks of outputs whose windows start two source columns apart (all but those the
    // image edge folds) are summed as vectors, the others one by one. A block whose outputs also
    // share their weights (all away from the edge) takes them as broadcasts, four blocks at a time.
    constexpr uint8_t kScalar = 0, kSpaced = 1, kUniform = 2;
    const size_t blocks = width / n;
    uint8_t* regular = scratch.kinds.data();
    for (size_t b = 0; b < blocks; ++b) {
        const size_t i0 = job.col_begin + b * n;
        const uint32_t s = cx.start[i0];
        bool spaced = true, uniform = true;
        // With four lanes, starts 10, 12, 14, 16 are spaced; 0, 0, 2, 4 are not. The weights are
        // compared for exact equality, since a broadcast of nearly equal ones would change the
        // sums.
        for (size_t l = 1; l < n && spaced; ++l) {
            spaced = cx.start[i0 + l] == s + 2 * l;
            const float* a = cx.weights.data() + i0 * ctaps;
            const float* w = a + l * ctaps;
            for (uint32_t k = 0; k < ctaps && uniform; ++k) uniform = a[k] == w[k];
        }
        // Spacing is tested first because the loop above stops at the first gap, and uniform then
        // covers only part of the block.
        regular[b] = !spaced ? kScalar : uniform ? kUniform : kSpaced;
    }

    // Writes the three filtered channels of source row r to out, row_floats apart. The even and
    // odd buffers are refilled per channel, so they hold just the channel being summed.
    const auto filter_row = [&](uint32_t r, float* out) {
        for (uint32_t c = 0; c < 3; ++c) {
            const float* src = job.planes + c * plane + size_t{r} * job.source_width + job.col_origin;
            size_t m = 0;
#if HWY_TARGET != HWY_SCALAR
            const auto zero = hn::Zero(df);
            const auto to_byte_value = [&](hn::Vec<decltype(df)> v) {
                // A NaN fails the comparison and becomes 0, so the result does not hang on how a
                // target's Min or Max treats NaN.
                v = hn::IfThenElse(hn::Gt(v, zero), v, zero);
                v = hn::Min(v, hn::Set(df, 1.0f));
                // Adding 0.5 before the truncating conversion rounds to nearest: 0.5 gives 127.5 +
                // 0.5 = 128, and 1.0 gives 255.5, cut to 255.
                v = hn::Add(hn::Mul(v, hn::Set(df, 255.0f)), hn::Set(df, 0.5f));
                return hn::ConvertTo(df, hn::ConvertTo(di, v));
            };
            // The rows two below are read next: ask for them now, the planes are far bigger than
            // the caches.
            const float* ahead = r + 2 < job.source_height ? src + 2 * size_t{job.source_width} : src;
            // One step reads 2n floats, and the condition keeps them inside the span. With span 21
            // and n = 4 it handles columns 0 to 15, and the loop below takes the remaining three
            // pairs.
            for (; 2 * (m + n) <= span; m += n) {
                hwy::Prefetch(ahead + 2 * m);
                hwy::Prefetch(ahead + 2 * m + n);
                hn::Vec<decltype(df)> e, o;
                hn::LoadInterleaved2(df, src + 2 * m, e, o);
                hn::StoreU(to_byte_value(e), df, even + m);
                hn::StoreU(to_byte_value(o), df, odd + m);
            }
#endif
            for (; m < pairs; ++m) {
                even[m] = float(unit_to_byte(src[2 * m]));
                // With an odd span the last pair has no second column; reading it could touch the
                // next row or run off the planes.
                odd[m] = 2 * m + 1 < span ? float(unit_to_byte(src[2 * m + 1])) : 0.0f;
            }
            float* dst = out + size_t{c} * row_floats;
            size_t t = 0;
#if HWY_TARGET != HWY_SCALAR
            const float* w_all = job.column_weights_by_tap;
            for (size_t b = 0; b < blocks; ++b, t += n) {
                // The bound comes first so that the four flags belong to whole blocks of this row.
                if (b + 4 <= blocks && regular[b] == kUniform && regular[b + 1] == kUniform &&
                    regular[b + 2] == kUniform && regular[b + 3] == kUniform) {
                    // Four independent sums side by side: one alone waits on each add.
                    const size_t i0 = job.col_begin + t;
                    // Within a uniform block the first output's weights serve all n lanes. The
                    // next block has its own weights and its own start, as the flags say nothing
                    // about how neighbouring blocks relate.
                    const float* w0 = cx.weights.data() + i0 * ctaps;
                    const float* w1 = w0 + n * ctaps;
                    const float* w2 = w1 + n * ctaps;
                    const float* w3 = w2 + n * ctaps;
                    const uint32_t r0 = cx.start[i0] - job.col_origin, r1 = cx.start[i0 + n] - job.col_origin;
                    const uint32_t r2 = cx.start[i0 + 2 * n] - job.col_origin;
                    const uint32_t r3 = cx.start[i0 + 3 * n] - job.col_origin;
                    auto a0 = hn::Zero(df), a1 = hn::Zero(df), a2 = hn::Zero(df), a3 = hn::Zero(df);
                    // Lane l needs column at + 2l, which is the next element of the same array: at
                    // = 5 with four lanes loads odd[2..5], columns 5, 7, 9 and 11.
                    const auto tap = [&](uint32_t at) {
                        return hn::LoadU(df, ((at & 1) ? odd : even) + at / 2);
                    };
                    for (uint32_t k = 0; k < ctaps; ++k) {
                        a0 = hn::Add(a0, hn::Mul(hn::Set(df, w0[k]), tap(r0 + k)));
                        a1 = hn::Add(a1, hn::Mul(hn::Set(df, w1[k]), tap(r1 + k)));
                        a2 = hn::Add(a2, hn::Mul(hn::Set(df, w2[k]), tap(r2 + k)));
                        a3 = hn::Add(a3, hn::Mul(hn::Set(df, w3[k]), tap(r3 + k)));
                    }
                    hn::StoreU(a0, df, dst + t);
                    hn::StoreU(a1, df, dst + t + n);
                    hn::StoreU(a2, df, dst + t + 2 * n);
                    hn::StoreU(a3, df, dst + t + 3 * n);
                    // Together with the loop's own step this moves on by four blocks.
                    b += 3;
                    t += 3 * n;
                    continue;
                }
                // The starts do not advance by two here, so no single load fits and each output
                // gathers its own window, adding in the same tap order as the lanes do.
                if (regular[b] == kScalar) {
                    for (size_t l = 0; l < n; ++l) {
                        const size_t i = job.col_begin + t + l;
                        const float* w = cx.weights.data() + i * ctaps;
                        const uint32_t rel = cx.start[i] - job.col_origin;
                        float acc = 0.0f;
                        for (uint32_t k = 0; k < ctaps; ++k) acc = acc + w[k] * value(rel + k);
                        dst[t + l] = acc;
                    }
                    continue;
                }
                const uint32_t rel = cx.start[job.col_begin + t] - job.col_origin;
                auto acc = hn::Zero(df);
                // Each lane has its own weight. The table ordered by tap puts weight k of
                // neighbouring outputs side by side, where the resampler's table has them ctaps
                // apart.
                for (uint32_t k = 0; k < ctaps; ++k) {
                    const uint32_t at = rel + k;
                    const auto p = hn::LoadU(df, ((at & 1) ? odd : even) + at / 2);
                    acc = hn::Add(acc, hn::Mul(hn::LoadU(df, w_all + size_t{k} * width + t), p));
                }
                hn::StoreU(acc, df, dst + t);
            }
#endif
            // The last width % n outputs, or the whole row on the scalar target.
            for (; t < width; ++t) {
                const size_t i = job.col_begin + t;
                const float* w = cx.weights.data() + i * ctaps;
                const uint32_t rel = cx.start[i] - job.col_origin;
                float acc = 0.0f;
                for (uint32_t k = 0; k < ctaps; ++k) acc = acc + w[k] * value(rel + k);
                dst[t] = acc;
            }
        }
    };

    const float** window = scratch.window.data();
    for (size_t y = first; y < last; ++y) {
        const size_t yy = job.row_begin + y;
        const uint32_t s = ry.start[yy];
        for (uint32_t k = 0; k < rtaps; ++k) {
            const uint32_t r = s + k;
            // With 12 taps there are 13 slots. Going from start 10 to start 12 keeps rows 12 to
            // 21; row 22 goes to the free slot 9 and row 23 to slot 10, over row 10, which the
            // window has left.
            const uint32_t slot = r % slots;
            float* rows = ring + size_t{slot} * 3 * row_floats;
            // A row still in its slot is reused, so overlapping windows do not filter it again. A
            // window that jumps merely costs more filtering.
            if (held[slot] != int64_t{r}) {
                filter_row(r, rows);
                held[slot] = r;
            }
            for (uint32_t c = 0; c < 3; ++c) window[c * rtaps + k] = rows + c * row_floats;
        }
        const float* wy = ry.weights.data() + yy * rtaps;
        uint8_t* to = job.target + y * job.target_stride;
        size_t t = 0;
#if HWY_TARGET != HWY_SCALAR
        const auto zero = hn::Zero(df);
        const auto top = hn::Set(df, 255.0f);
        const auto half = hn::Set(df, 0.5f);
        const auto opaque = hn::Set(du8, uint8_t{255});
        const auto channel = [&](uint32_t c) {
            const float* const* rows = window + c * rtaps;
            auto acc = hn::Zero(df);
            for (uint32_t k = 0; k < rtaps; ++k) {
                acc = hn::Add(acc, hn::Mul(hn::Set(df, wy[k]), hn::LoadU(df, rows[k] + t)));
            }
            // Lanczos weights can be negative, so a sum may leave 0..255 and is clamped before
            // rounding.
            return hn::DemoteTo(du8, hn::ConvertTo(di, hn::Add(hn::Min(hn::Max(acc, zero), top), half)));
        };
        // Stores whole vectors inside the width only, so pixels right of the core, which belong to
        // another tile, stay untouched.
        for (; t + n <= width; t += n) {
            const auto r8 = channel(0);
            const auto g8 = channel(1);
            const auto b8 = channel(2);
            hn::StoreInterleaved4(r8, g8, b8, opaque, du8, to + 4 * t);
        }
#endif
        for (; t < width; ++t) {
            for (uint32_t c = 0; c < 3; ++c) {
                const float* const* rows = window + c * rtaps;
                float acc = 0.0f;
                for (uint32_t k = 0; k < rtaps; ++k) acc = acc + wy[k] * rows[k][t];
                to[4 * t + c] = imaging::resample::to_byte(acc);
            }
            to[4 * t + 3] = 255;
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace morvane::upscale
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace morvane::upscale {

// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH picks from by the running CPU;
// HWY_ONCE keeps it to a single definition.
HWY_EXPORT(HalfTileRows);

HalfTileScratch make_half_tile_scratch(const HalfTileJob& job) {
    constexpr size_t n = kHalfTileMaxLanes;
    const size_t width = job.col_end - job.col_begin;
    const size_t row_floats = (width + n - 1) / n * n;
    const size_t slots = size_t{job.rows->taps} + 1;
    const size_t pairs = (size_t{job.col_span} + 1) / 2;
    // Rounded up to 64 and one vector more: 70 pairs give 192 floats.
    const size_t pairs_padded = (pairs + n - 1) / n * n + n;
    HalfTileScratch scratch;
    scratch.ring.resize(slots * 3 * row_floats);
    scratch.held.resize(slots);
    scratch.even.resize(pairs_padded);
    scratch.odd.resize(pairs_padded);
    // One lane per vector is the worst case and gives as many blocks as outputs.
    scratch.kinds.resize(width + 1);
    scratch.window.resize(3 * size_t{job.rows->taps});
    return scratch;
}

void half_tile_rows(const HalfTileJob& job, HalfTileScratch& scratch, size_t first, size_t last) {
    HWY_DYNAMIC_DISPATCH(HalfTileRows)(job, scratch, first, last);
}

}  // namespace morvane::upscale
#endif
