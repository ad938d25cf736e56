// SIMD sibling of convolve_horizontal.cpp: a source pixel of all rows of a group is contiguous, so
// one load and one multiply-add serve a tap of every row, four outputs in lockstep. Per lane the
// additions run in the reference's order, so results are bit-equal.
#include "imaging/resample/fp_contract_off.hpp"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further SIMD target, so this path
// must change whenever the file is renamed.
#define HWY_TARGET_INCLUDE "imaging/resample/convolve_horizontal_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "imaging/resample/row_passes.hpp"

HWY_BEFORE_NAMESPACE();
namespace morvane::imaging::resample {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Writes v (consecutive rows of the group, `lanes` floats each) to rows[0], rows[1], ... at offset.
template <size_t kLanes, class D>
HWY_INLINE void StoreRows(D d, hn::Vec<D> v, float* const* rows, size_t offset) {
    if constexpr (hn::MaxLanes(D()) <= kLanes) {
        if constexpr (kLanes == 1) {
            rows[0][offset] = hn::GetLane(v);
        } else {
            hn::StoreU(v, d, rows[0] + offset);
        }
    } else if constexpr (kLanes == 1) {
        // One float per row cannot be stored as a run, so the vector goes through an aligned
        // buffer, lane j to row j.
        HWY_ALIGN float staged[hn::MaxLanes(D())];
        hn::Store(v, d, staged);
        for (size_t j = 0; j < hn::Lanes(d); ++j) rows[j][offset] = staged[j];
    } else {
        // Halving goes on until a piece fits one row. With 16 floats and kLanes 4, the upper 8
        // start at row 8 / 4 = 2, and the next split parts rows 2 and 3.
        const hn::Half<D> dh;
        StoreRows<kLanes>(dh, hn::LowerHalf(dh, v), rows, offset);
        StoreRows<kLanes>(dh, hn::UpperHalf(dh, v), rows + hn::MaxLanes(dh) / kLanes, offset);
    }
}

template <size_t kLanes>
void ConvolveGroup(const float* src, uint32_t origin, const AxisWeights& weights, uint32_t begin, uint32_t end,
                   float* const* dst) {
    constexpr size_t kWidth = kGroupRows * kLanes;  // floats per source pixel of the group
    // The cap keeps a vector within one source pixel of the group: 16 floats for kLanes 4, 4 for
    // kLanes 1. With 8 lanes and kLanes 4 the part loops make two rounds.
    const hn::CappedTag<float, kWidth> d;
    const size_t n = hn::Lanes(d);
    const uint32_t taps = weights.taps;
    const float* w = weights.weights.data();
    const uint32_t* start = weights.start.data();
    uint32_t i = begin;
    for (; i + 4 <= end; i += 4) {
        // start holds absolute source pixels while src begins at pixel origin, so no start used
        // here may lie below origin: the unsigned difference would wrap to a huge offset.
        const float* p0 = src + size_t{start[i] - origin} * kWidth;
        const float* p1 = src + size_t{start[i + 1] - origin} * kWidth;
        const float* p2 = src + size_t{start[i + 2] - origin} * kWidth;
        const float* p3 = src + size_t{start[i + 3] - origin} * kWidth;
        const float* w0 = w + size_t{i} * taps;
        const float* w1 = w0 + taps;
        const float* w2 = w1 + taps;
        const float* w3 = w2 + taps;
        for (size_t part = 0; part < kWidth; part += n) {
            auto a0 = hn::Zero(d);
            auto a1 = hn::Zero(d);
            auto a2 = hn::Zero(d);
            auto a3 = hn::Zero(d);
            for (uint32_t k = 0; k < taps; ++k) {
                const size_t at = k * kWidth + part;
                // Mul then Add, not MulAdd: a fused step rounds once and could differ from the
                // scalar sums in the last bit.
                a0 = hn::Add(a0, hn::Mul(hn::Set(d, w0[k]), hn::LoadU(d, p0 + at)));
                a1 = hn::Add(a1, hn::Mul(hn::Set(d, w1[k]), hn::LoadU(d, p1 + at)));
                a2 = hn::Add(a2, hn::Mul(hn::Set(d, w2[k]), hn::LoadU(d, p2 + at)));
                a3 = hn::Add(a3, hn::Mul(hn::Set(d, w3[k]), hn::LoadU(d, p3 + at)));
            }
            float* const* rows = dst + part / kLanes;
            // The dst rows begin at output `begin`, not 0: for begin 100, i 104 and kLanes 4 the
            // four pixels land at floats 16, 20, 24 and 28.
            const size_t at = size_t{i - begin} * kLanes;
            StoreRows<kLanes>(d, a0, rows, at);
            StoreRows<kLanes>(d, a1, rows, at + kLanes);
            StoreRows<kLanes>(d, a2, rows, at + 2 * kLanes);
            StoreRows<kLanes>(d, a3, rows, at + 3 * kLanes);
        }
    }
    // The last 0 to 3 outputs add their taps in the same order, so a value does not depend on
    // where begin and end cut the row.
    for (; i < end; ++i) {
        const float* p = src + size_t{start[i] - origin} * kWidth;
        const float* wi = w + size_t{i} * taps;
        for (size_t part = 0; part < kWidth; part += n) {
            auto a = hn::Zero(d);
            for (uint32_t k = 0; k < taps; ++k) a = hn::Add(a, hn::Mul(hn::Set(d, wi[k]), hn::LoadU(d, p + k * kWidth + part)));
            StoreRows<kLanes>(d, a, dst + part / kLanes, size_t{i - begin} * kLanes);
        }
    }
}

#endif

void ConvolveHorizontal(const float* src, uint32_t origin, const AxisWeights& weights, uint32_t lanes,
                        uint32_t begin, uint32_t end, float* const* dst) {
#if HWY_TARGET == HWY_SCALAR
    convolve_horizontal_scalar(src, origin, weights, lanes, begin, end, dst);
#else
    // kLanes must be a compile-time constant, hence the branch. Three-channel pixels are expanded
    // to 4 lanes and come here too; a count other than 4 runs as 1.
    if (lanes == 4) {
        ConvolveGroup<4>(src, origin, weights, begin, end, dst);
    } else {
        ConvolveGroup<1>(src, origin, weights, begin, end, dst);
    }
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace morvane::imaging::resample
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace morvane::imaging::resample {

HWY_EXPORT(ConvolveHorizontal);

void convolve_horizontal_simd(const float* src, uint32_t origin, const AxisWeights& weights, uint32_t lanes,
                              uint32_t begin, uint32_t end, float* const* dst) {
    // Calls the build of ConvolveHorizontal for the best target this processor supports, chosen at
    // run time.
    HWY_DYNAMIC_DISPATCH(ConvolveHorizontal)(src, origin, weights, lanes, begin, end, dst);
}

}  // namespace morvane::imaging::resample
#endif
