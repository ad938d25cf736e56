// The resampling kernels as functions of distance, in units of one source pixel at scale 1:
// triangle (bilinear), the Mitchell-Netravali BC cubics (Catmull-Rom and Mitchell) and Lanczos 3.
// Inline, because the weight tables evaluate them once per tap.
#pragma once

#include <cmath>
#include <numbers>

#include "imaging/resample/resample.hpp"

namespace morvane::imaging::resample {

/// Distance beyond which the kernel is zero (before any stretching for a reduction). Nearest
/// picks one pixel and is no weighted kernel; its box has radius 0.5.
inline double kernel_radius(ResampleKernel kernel) {
    switch (kernel) {
        case ResampleKernel::Nearest: return 0.5;
        case ResampleKernel::Bilinear: return 1.0;
        case ResampleKernel::CatmullRom:
        case ResampleKernel::Mitchell: return 2.0;
        case ResampleKernel::Lanczos3: return 3.0;
    }
    return 1.0;
}

/// Radius 1: the bilinear kernel.
inline double triangle(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

/// Mitchell and Netravali's two-parameter cubic; B = 0, C = 0.5 is Catmull-Rom (interpolating),
/// B = C = 1/3 is their recommended compromise between blur and ringing.
inline double bc_cubic(double x, double b, double c) {
    x = std::fabs(x);
    constexpr double sixth = 1.0 / 6.0;
    if (x < 1.0) {
        return ((12.0 - 9.0 * b - 6.0 * c) * x * x * x + (-18.0 + 12.0 * b + 6.0 * c) * x * x + (6.0 - 2.0 * b)) *
               sixth;
    }
    if (x < 2.0) {
        return ((-b - 6.0 * c) * x * x * x + (6.0 * b + 30.0 * c) * x * x + (-12.0 * b - 48.0 * c) * x +
                (8.0 * b + 24.0 * c)) *
               sixth;
    }
    return 0.0;
}

/// sinc(x) sinc(x / 3) for |x| < 3.
inline double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    // sinc(x) sinc(x / 3) with one sine: sin(pi x) = sin(3y) = 3 sin y - 4 sin^3 y for y = pi x / 3.
    const double px = std::numbers::pi * x;
    const double s = std::sin(px / 3.0);
    return 3.0 * (3.0 * s - 4.0 * s * s * s) * s / (px * px);
}

}  // namespace morvane::imaging::resample
