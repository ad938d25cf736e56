// SIMD sibling of convolve_vertical.cpp: whole vectors of consecutive values, four at a time, each
// lane summing its taps in the reference's order; then rounding, alpha un-weighting and the byte
// store done a vector at a time. The rest of a row goes through the reference code.
#include "imaging/resample/fp_contract_off.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/resample/convolve_vertical_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "imaging/resample/row_passes.hpp"

HWY_BEFORE_NAMESPACE();
namespace morvane::imaging::resample {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU8 = hn::Rebind<uint8_t, DI>;

// The write-out of `write_pixel_scalar` for one vector of filtered values, same operations in the
// same order. `scale` holds 255 / max(A, 1) of each lane's pixel (used only with alpha
// weighting). dst receives Lanes(DF) bytes, one per lane (3 channels are compacted by the caller).
HWY_INLINE void WriteVector(hn::Vec<DF> v, bool premultiplied, hn::Vec<DF> scale, uint8_t* dst) {
    const DF df;
    const DI di;
    const DU8 du8;
    const auto zero = hn::Zero(df);
    const auto k255 = hn::Set(df, 255.0f);
    if (premultiplied) {
        const auto is_alpha = hn::RebindMask(df, hn::Eq(hn::And(hn::Iota(di, 0), hn::Set(di, 3)), hn::Set(di, 3)));
        v = hn::IfThenElse(is_alpha, hn::Mul(v, hn::Set(df, kInv255)), hn::Mul(v, scale));
    }
    auto bytes = hn::ConvertTo(di, hn::Add(hn::Min(hn::Max(v, zero), k255), hn::Set(df, 0.5f)));
    if (premultiplied) {
        // A pixel whose alpha byte is 0 is written as (0, 0, 0, 0).
        bytes = hn::IfThenZeroElse(hn::Eq(hn::Broadcast<3>(bytes), hn::Zero(di)), bytes);
    }
    hn::StoreU(hn::DemoteTo(du8, bytes), du8, dst);
}

// Four vectors of 4-lane pixels at once. Division is slow and the same in every lane, so the
// alphas of all their pixels are gathered into one vector and divided once.
HWY_INLINE void WriteFour(hn::Vec<DF> a0, hn::Vec<DF> a1, hn::Vec<DF> a2, hn::Vec<DF> a3, bool premultiplied,
                          uint8_t* dst) {
    const DF df;
    const DI di;
    const size_t n = hn::Lanes(df);
    auto scales = hn::Zero(df);
    if (premultiplied) {
        // Odd lanes twice over: lane 3 of every pixel, in pixel order.
        const auto alphas = hn::ConcatOdd(df, hn::ConcatOdd(df, a3, a2), hn::ConcatOdd(df, a1, a0));
        scales = hn::Div(hn::Set(df, 255.0f), hn::Max(alphas, hn::Set(df, 1.0f)));
    }
    // Lane l of vector i belongs to pixel i * n / 4 + l / 4 of the four.
    const auto pixel = hn::ShiftRight<2>(hn::Iota(di, 0));
    const auto per_vector = hn::Set(di, static_cast<int32_t>(n / 4));
    auto spread = [&](hn::Vec<DI> index) { return hn::TableLookupLanes(scales, hn::IndicesFromVec(df, index)); };
    WriteVector(a0, premultiplied, spread(pixel), dst);
    WriteVector(a1, premultiplied, spread(hn::Add(pixel, per_vector)), dst + n);
    WriteVector(a2, premultiplied, spread(hn::Add(pixel, hn::Add(per_vector, per_vector))), dst + 2 * n);
    WriteVector(a3, premultiplied, spread(hn::Add(pixel, hn::Mul(per_vector, hn::Set(di, 3)))), dst + 3 * n);
}

#endif

void ConvolveVertical(const float* const* rows, const float* weights, uint32_t taps, size_t pixels,
                      RowFormat format, uint8_t* dst) {
#if HWY_TARGET == HWY_SCALAR
    convolve_vertical_scalar(rows, weights, taps, 0, pixels, format, dst);
#else
    const DF df;
    const size_t n = hn::Lanes(df);
    const uint32_t lanes = format.lanes();
    const size_t values = pixels * lanes;
    const bool premultiplied = format.premultiplied && format.channels == 4;
    const bool compact = format.channels == 3;
    // Four vectors at a time: four independent sums keep the adder busy.
    HWY_ALIGN uint8_t staged[4 * hn::MaxLanes(df)];
    size_t e = 0;
    for (; e + 4 * n <= values; e += 4 * n) {
        auto a0 = hn::Zero(df);
        auto a1 = hn::Zero(df);
        auto a2 = hn::Zero(df);
        auto a3 = hn::Zero(df);
        for (uint32_t k = 0; k < taps; ++k) {
            const auto w = hn::Set(df, weights[k]);
            const float* r = rows[k] + e;
            a0 = hn::Add(a0, hn::Mul(w, hn::LoadU(df, r)));
            a1 = hn::Add(a1, hn::Mul(w, hn::LoadU(df, r + n)));
            a2 = hn::Add(a2, hn::Mul(w, hn::LoadU(df, r + 2 * n)));
            a3 = hn::Add(a3, hn::Mul(w, hn::LoadU(df, r + 3 * n)));
        }
        WriteFour(a0, a1, a2, a3, premultiplied, compact ? staged : dst + e);
        if (compact) {
            uint8_t* o = dst + e / 4 * 3;
            for (size_t p = 0; p < n; ++p) {
                o[3 * p] = staged[4 * p];
                o[3 * p + 1] = staged[4 * p + 1];
                o[3 * p + 2] = staged[4 * p + 2];
            }
        }
    }
    convolve_vertical_scalar(rows, weights, taps, e / lanes, pixels, format, dst);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace morvane::imaging::resample
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace morvane::imaging::resample {

HWY_EXPORT(ConvolveVertical);

void convolve_vertical_simd(const float* const* rows, const float* weights, uint32_t taps, size_t pixels,
                            RowFormat format, uint8_t* dst) {
    HWY_DYNAMIC_DISPATCH(ConvolveVertical)(rows, weights, taps, pixels, format, dst);
}

}  // namespace morvane::imaging::resample
#endif
