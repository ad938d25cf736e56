// Small in-memory sources for the resampler tests: constant fills, smooth patterns, noise whose
// neighbouring pixels all differ, and the target-size rule the calling tools use.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/resample/resample.hpp"

namespace morvane::imaging::testing {

struct Plane {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;
    std::vector<uint8_t> bytes;

    uint8_t at(uint32_t x, uint32_t y, uint32_t c) const {
        return bytes[(size_t{y} * width + x) * channels + c];
    }
};

inline Plane constant_plane(uint32_t w, uint32_t h, std::vector<uint8_t> pixel) {
    Plane p{w, h, static_cast<uint32_t>(pixel.size()), {}};
    p.bytes.reserve(size_t{w} * h * pixel.size());
    for (size_t i = 0; i < size_t{w} * h; ++i) p.bytes.insert(p.bytes.end(), pixel.begin(), pixel.end());
    return p;
}

/// Gentle waves, so that sampling alone cannot move the mean much.
inline Plane smooth_plane(uint32_t w, uint32_t h, uint32_t channels) {
    Plane p{w, h, channels, std::vector<uint8_t>(size_t{w} * h * channels)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                const double v = 128 + 70 * std::sin(x / (6.0 + c)) * std::cos(y / 5.0) + 20 * std::sin((x + y) / 11.0);
                p.bytes[(size_t{y} * w + x) * channels + c] = static_cast<uint8_t>(std::lround(v));
            }
        }
    }
    return p;
}

/// Noise: neighbouring values differ, so a one-pixel shift or a swapped tap cannot go unseen.
/// For 4 channels alpha runs through 0, 255 and everything between.
inline Plane noise_plane(uint32_t w, uint32_t h, uint32_t channels, uint32_t seed) {
    std::mt19937 rng(seed);
    Plane p{w, h, channels, std::vector<uint8_t>(size_t{w} * h * channels)};
    for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<uint8_t>(rng() >> 24);
    if (channels == 4) {
        for (size_t i = 0; i < size_t{w} * h; ++i) {
            const uint32_t pick = rng() >> 29;
            if (pick == 0) p.bytes[4 * i + 3] = 0;
            if (pick == 1) p.bytes[4 * i + 3] = 255;
        }
    }
    return p;
}

inline PixelView view_of(const Plane& p) { return PixelView{p.bytes, p.width, p.height, p.channels}; }

/// The callers' size rule: round(side / factor), halves away from zero, at least 1.
inline uint32_t reduced_side(uint32_t side, double factor) {
    const long long v = std::llround(side / factor);
    return static_cast<uint32_t>(v < 1 ? 1 : v);
}

inline const char* kernel_name(ResampleKernel k) {
    switch (k) {
        case ResampleKernel::Nearest: return "Nearest";
        case ResampleKernel::Bilinear: return "Bilinear";
        case ResampleKernel::CatmullRom: return "CatmullRom";
        case ResampleKernel::Mitchell: return "Mitchell";
        case ResampleKernel::Lanczos3: return "Lanczos3";
    }
    return "?";
}

inline constexpr ResampleKernel kAllKernels[] = {ResampleKernel::Nearest, ResampleKernel::Bilinear,
                                                 ResampleKernel::CatmullRom, ResampleKernel::Mitchell,
                                                 ResampleKernel::Lanczos3};

}  // namespace morvane::imaging::testing
