// SIMD float16 conversions. Highway 1.0 emulates them on x86 targets below AVX2 by truncating
// (and loses not-a-number), so only targets with a conversion instruction take the vector path;
// the others, like the tail of every run, go through the scalar reference.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "inference/float16_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "inference/float16.hpp"

HWY_BEFORE_NAMESPACE();
namespace morvane::inference {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR && ((HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2 && !defined(HWY_DISABLE_F16C)) || \
                                 HWY_ARCH_ARM_A64)
constexpr bool kHardwareHalves = true;
#else
constexpr bool kHardwareHalves = false;
#endif

void FloatsToHalves(const float* in, size_t n, uint16_t* out) {
    size_t i = 0;
    if constexpr (kHardwareHalves) {
        const hn::ScalableTag<float> df;
        const hn::Rebind<hwy::float16_t, decltype(df)> dh;
        const size_t lanes = hn::Lanes(df);
        auto* halves = reinterpret_cast<hwy::float16_t*>(out);
        for (; i + lanes <= n; i += lanes) hn::StoreU(hn::DemoteTo(dh, hn::LoadU(df, in + i)), dh, halves + i);
    }
    floats_to_halves_scalar(in + i, n - i, out + i);
}

void HalvesToFloats(const uint16_t* in, size_t n, float* out) {
    size_t i = 0;
    if constexpr (kHardwareHalves) {
        const hn::ScalableTag<float> df;
        const hn::Rebind<hwy::float16_t, decltype(df)> dh;
        const size_t lanes = hn::Lanes(df);
        const auto* halves = reinterpret_cast<const hwy::float16_t*>(in);
        for (; i + lanes <= n; i += lanes) hn::StoreU(hn::PromoteTo(df, hn::LoadU(dh, halves + i)), df, out + i);
    }
    halves_to_floats_scalar(in + i, n - i, out + i);
}

}  // namespace HWY_NAMESPACE
}  // namespace morvane::inference
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace morvane::inference {

HWY_EXPORT(FloatsToHalves);
HWY_EXPORT(HalvesToFloats);

void floats_to_halves(const float* in, size_t n, uint16_t* out) { HWY_DYNAMIC_DISPATCH(FloatsToHalves)(in, n, out); }

void halves_to_floats(const uint16_t* in, size_t n, float* out) { HWY_DYNAMIC_DISPATCH(HalvesToFloats)(in, n, out); }

}  // namespace morvane::inference
#endif
