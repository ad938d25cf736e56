// SIMD sibling of expand_rows.cpp: 16 bytes from each row of the group are transposed in registers
// into pixel-major order, widened to floats and weighted by alpha.
// All values are whole numbers, so the result is exact.
#include "imaging/resample/fp_contract_off.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/resample/expand_rows_hwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "imaging/resample/row_passes.hpp"

HWY_BEFORE_NAMESPACE();
namespace morvane::imaging::resample {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// 16 bytes (whole pixels) -> 16 floats at dst; alpha-weighted when `premultiply` (4 channels).
HWY_INLINE void WidenBytes(hn::Vec128<uint8_t> bytes, bool premultiply, float* dst) {
    const hn::CappedTag<float, 16> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint8_t, decltype(di)> du8;
    const size_t n = hn::Lanes(df);
    HWY_ALIGN uint8_t staged[16];
    hn::Store(bytes, hn::Full128<uint8_t>(), staged);
    const auto is_alpha = hn::RebindMask(df, hn::Eq(hn::And(hn::Iota(di, 0), hn::Set(di, 3)), hn::Set(di, 3)));
    const auto k255 = hn::Set(df, 255.0f);
    for (size_t c = 0; c < 16; c += n) {
        auto v = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(du8, staged + c)));
        if (premultiply) v = hn::IfThenElse(is_alpha, hn::Mul(v, k255), hn::Mul(v, hn::Broadcast<3>(v)));
        hn::StoreU(v, df, dst + c);
    }
}

#endif

void ExpandRows(const uint8_t* const* rows, size_t pixels, RowFormat format, float* dst) {
#if HWY_TARGET == HWY_SCALAR
    expand_rows_scalar(rows, pixels, format, dst);
#else
    static_assert(kGroupRows == 4, "the transposes below are 4 x 4");
    const hn::Full128<uint8_t> d8;
    const hn::Full128<uint16_t> d16;
    const hn::Full128<uint32_t> d32;
    const hn::Full128<uint64_t> d64;
    size_t p = 0;
    if (format.channels == 4 || format.channels == 3) {
        // Four pixels per row: a 4 x 4 transpose of 32-bit pixels gives pixel q of rows 0..3.
        // Three-channel pixels are first spread to four bytes with a zero fourth, as the
        // reference writes lane 3.
        const bool premultiply = format.premultiplied;
        const uint32_t ch = format.channels;
        alignas(16) static constexpr uint8_t kSpread[16] = {0, 1, 2, 0x80, 3, 4, 5, 0x80,
                                                            6, 7, 8, 0x80, 9, 10, 11, 0x80};
        const auto spread = hn::Load(d8, kSpread);
        auto load = [&](const uint8_t* at) {
            const auto v = hn::LoadU(d8, at);
            return hn::BitCast(d32, ch == 4 ? v : hn::TableLookupBytesOr0(v, spread));
        };
        // A 16-byte load of 4 three-channel pixels reads 4 bytes beyond them: stop while those
        // still lie inside the span.
        const size_t whole = ch == 4 ? pixels : (pixels >= 2 ? pixels - 2 : 0);
        for (; p + 4 <= whole; p += 4) {
            const auto a = load(rows[0] + ch * p);
            const auto b = load(rows[1] + ch * p);
            const auto c = load(rows[2] + ch * p);
            const auto d = load(rows[3] + ch * p);
            const auto ab_lo = hn::BitCast(d64, hn::InterleaveLower(d32, a, b));  // a0 b0 a1 b1
            const auto ab_hi = hn::BitCast(d64, hn::InterleaveUpper(d32, a, b));  // a2 b2 a3 b3
            const auto cd_lo = hn::BitCast(d64, hn::InterleaveLower(d32, c, d));
            const auto cd_hi = hn::BitCast(d64, hn::InterleaveUpper(d32, c, d));
            float* out = dst + p * 16;
            WidenBytes(hn::BitCast(d8, hn::InterleaveLower(d64, ab_lo, cd_lo)), premultiply, out);
            WidenBytes(hn::BitCast(d8, hn::InterleaveUpper(d64, ab_lo, cd_lo)), premultiply, out + 16);
            WidenBytes(hn::BitCast(d8, hn::InterleaveLower(d64, ab_hi, cd_hi)), premultiply, out + 32);
            WidenBytes(hn::BitCast(d8, hn::InterleaveUpper(d64, ab_hi, cd_hi)), premultiply, out + 48);
        }
    } else if (format.channels == 1) {
        // Sixteen pixels per row: byte then 16-bit interleaves give 4 rows x 4 pixels per vector.
        for (; p + 16 <= pixels; p += 16) {
            const auto a = hn::LoadU(d8, rows[0] + p);
            const auto b = hn::LoadU(d8, rows[1] + p);
            const auto c = hn::LoadU(d8, rows[2] + p);
            const auto d = hn::LoadU(d8, rows[3] + p);
            const auto ab_lo = hn::BitCast(d16, hn::InterleaveLower(d8, a, b));
            const auto ab_hi = hn::BitCast(d16, hn::InterleaveUpper(d8, a, b));
            const auto cd_lo = hn::BitCast(d16, hn::InterleaveLower(d8, c, d));
            const auto cd_hi = hn::BitCast(d16, hn::InterleaveUpper(d8, c, d));
            float* out = dst + p * 4;
            WidenBytes(hn::BitCast(d8, hn::InterleaveLower(d16, ab_lo, cd_lo)), false, out);
            WidenBytes(hn::BitCast(d8, hn::InterleaveUpper(d16, ab_lo, cd_lo)), false, out + 16);
            WidenBytes(hn::BitCast(d8, hn::InterleaveLower(d16, ab_hi, cd_hi)), false, out + 32);
            WidenBytes(hn::BitCast(d8, hn::InterleaveUpper(d16, ab_hi, cd_hi)), false, out + 48);
        }
    }
    if (p < pixels) {
        const uint8_t* rest[kGroupRows];
        for (uint32_t j = 0; j < kGroupRows; ++j) rest[j] = rows[j] + p * format.channels;
        expand_rows_scalar(rest, pixels - p, format, dst + p * kGroupRows * format.lanes());
    }
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace morvane::imaging::resample
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace morvane::imaging::resample {

HWY_EXPORT(ExpandRows);

void expand_rows_simd(const uint8_t* const* rows, size_t pixels, RowFormat format, float* dst) {
    HWY_DYNAMIC_DISPATCH(ExpandRows)(rows, pixels, format, dst);
}

}  // namespace morvane::imaging::resample
#endif
