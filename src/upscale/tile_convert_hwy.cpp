// SIMD conversion of model output planes to interleaved bytes: compare-select for the lower clamp
// (so not-a-number becomes 0 as in the reference), min for the upper one, then multiply and add
// as two roundings (no fused multiply-add), truncation and interleaved stores.
#include "imaging/resample/fp_contract_off.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "upscale/tile_convert_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "upscale/tile_convert.hpp"

HWY_BEFORE_NAMESPACE();
namespace morvane::upscale {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

template <class DF>
HWY_INLINE auto ToBytes(DF df, const float* at) {
    const hn::RebindToSigned<DF> di;
    const hn::Rebind<uint8_t, DF> du8;
    const auto zero = hn::Zero(df);
    auto v = hn::LoadU(df, at);
    // A comparison with not-a-number is false, so it selects zero here. This must come before Min,
    // whose result for not-a-number differs between targets.
    v = hn::IfThenElse(hn::Gt(v, zero), v, zero);
    v = hn::Min(v, hn::Set(df, 1.0f));
    // 0.5 becomes 128.0 and gives 128; 1.0 becomes 255.5, which truncates to 255.
    v = hn::Add(hn::Mul(v, hn::Set(df, 255.0f)), hn::Set(df, 0.5f));
    return hn::DemoteTo(du8, hn::ConvertTo(di, v));
}

#endif

void PlanesToRgb(const float* r, const float* g, const float* b, size_t n, uint8_t* rgb) {
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<float> df;
    const hn::Rebind<uint8_t, decltype(df)> du8;
    const size_t lanes = hn::Lanes(df);
    // With 8 lanes and n = 20, two rounds convert 16 pixels and i stops at 16.
    for (; i + lanes <= n; i += lanes) {
        hn::StoreInterleaved3(ToBytes(df, r + i), ToBytes(df, g + i), ToBytes(df, b + i), du8, rgb + 3 * i);
    }
#endif
    // Converts the last n - i pixels, or all of them on the scalar target, where i is still 0.
    planes_to_rgb_scalar(r + i, g + i, b + i, n - i, rgb + 3 * i);
}

void PlanesToRgba(const float* r, const float* g, const float* b, size_t n, uint8_t* rgba) {
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<float> df;
    const hn::Rebind<uint8_t, decltype(df)> du8;
    const size_t lanes = hn::Lanes(df);
    const auto opaque = hn::Set(du8, uint8_t{255});
    for (; i + lanes <= n; i += lanes) {
        hn::StoreInterleaved4(ToBytes(df, r + i), ToBytes(df, g + i), ToBytes(df, b + i), opaque, du8, rgba + 4 * i);
    }
#endif
    planes_to_rgba_scalar(r + i, g + i, b + i, n - i, rgba + 4 * i);
}

}  // namespace HWY_NAMESPACE
}  // namespace morvane::upscale
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace morvane::upscale {

// Builds the table of per-target versions that the dispatch calls below choose from.
HWY_EXPORT(PlanesToRgb);
HWY_EXPORT(PlanesToRgba);

void planes_to_rgb_scalar(const float* r, const float* g, const float* b, size_t n, uint8_t* rgb) {
    for (size_t i = 0; i < n; ++i) {
        rgb[3 * i] = unit_to_byte(r[i]);
        rgb[3 * i + 1] = unit_to_byte(g[i]);
        rgb[3 * i + 2] = unit_to_byte(b[i]);
    }
}

void planes_to_rgba_scalar(const float* r, const float* g, const float* b, size_t n, uint8_t* rgba) {
    for (size_t i = 0; i < n; ++i) {
        rgba[4 * i] = unit_to_byte(r[i]);
        rgba[4 * i + 1] = unit_to_byte(g[i]);
        rgba[4 * i + 2] = unit_to_byte(b[i]);
        rgba[4 * i + 3] = 255;
    }
}

void planes_to_rgb(const float* r, const float* g, const float* b, size_t n, uint8_t* rgb) {
    HWY_DYNAMIC_DISPATCH(PlanesToRgb)(r, g, b, n, rgb);
}

void planes_to_rgba(const float* r, const float* g, const float* b, size_t n, uint8_t* rgba) {
    HWY_DYNAMIC_DISPATCH(PlanesToRgba)(r, g, b, n, rgba);
}

}  // namespace morvane::upscale
#endif
