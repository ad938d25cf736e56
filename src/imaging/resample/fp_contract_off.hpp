// Included first by every file that does resampling arithmetic: it stops the compiler from fusing
// a multiply and an add into one FMA, which rounds once instead of twice. The scalar reference
// and each SIMD target must round identically for their results to be bit-equal.
#pragma once

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
