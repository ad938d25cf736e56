// Small pictures for the mockup drawing tests: an image of one colour, and one pixel read back.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace morvane::mockup::test_pixels {

using Pixel = std::array<uint8_t, 4>;

inline imaging::RgbaImage filled(uint32_t width, uint32_t height, Pixel colour) {
    imaging::RgbaImage image{width, height, std::vector<uint8_t>(imaging::RgbaImage::byte_size(width, height))};
    for (size_t i = 0; i < image.pixels.size(); i += 4) std::copy(colour.begin(), colour.end(), &image.pixels[i]);
    return image;
}

inline Pixel pixel_at(const imaging::RgbaImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = &image.pixels[(uint64_t{y} * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace morvane::mockup::test_pixels
