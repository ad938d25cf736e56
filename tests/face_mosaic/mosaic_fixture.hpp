// Small pictures and regions for the renderer and sticker tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "face_mosaic/mosaic_records.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::face_mosaic::fixture {

using Rgba = std::array<uint8_t, 4>;

/// A w x h picture of one colour.
inline imaging::RgbaImage filled(uint32_t w, uint32_t h, Rgba rgba) {
    imaging::RgbaImage image{w, h, {}};
    image.pixels.reserve(size_t(w) * h * 4);
    for (size_t i = 0; i < size_t(w) * h; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
    return image;
}

/// The pixel at (x, y).
inline Rgba at(const imaging::RgbaImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

/// A region with only its box set.
inline MosaicRegion box(double x, double y, double w, double h) {
    MosaicRegion r;
    r.x = x, r.y = y, r.width = w, r.height = h;
    return r;
}

}  // namespace morvane::face_mosaic::fixture
