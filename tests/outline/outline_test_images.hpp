// Small pictures for the outline tests, made in memory: discs, rings and specks on a clear or
// opaque ground, and a prepared image built from them without any file or model.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/encoders/encoders.hpp"
#include "imaging/rgba_image.hpp"
#include "outline/subject_mask.hpp"

namespace morvane::outline::testing {

inline imaging::RgbaImage clear_image(uint32_t w, uint32_t h) {
    return {w, h, std::vector<uint8_t>(imaging::RgbaImage::byte_size(w, h), 0)};
}

inline void fill_pixel(imaging::RgbaImage& image, uint32_t x, uint32_t y, std::array<uint8_t, 4> colour) {
    std::copy(colour.begin(), colour.end(), image.pixels.begin() + (size_t(y) * image.width + x) * 4);
}

/// Pixels whose centre lies within [inner, outer) of (cx, cy) get `colour`.
inline void fill_ring(imaging::RgbaImage& image, float cx, float cy, float inner, float outer,
                      std::array<uint8_t, 4> colour) {
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
            if (d >= inner && d < outer) fill_pixel(image, x, y, colour);
        }
}

inline void fill_rect(imaging::RgbaImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                      std::array<uint8_t, 4> colour) {
    for (uint32_t y = y0; y < y0 + h; ++y)
        for (uint32_t x = x0; x < x0 + w; ++x) fill_pixel(image, x, y, colour);
}

inline imaging::RgbaImage disc(uint32_t w, uint32_t h, float radius, std::array<uint8_t, 4> colour = {200, 40, 30, 255}) {
    imaging::RgbaImage image = clear_image(w, h);
    fill_ring(image, float(w) / 2, float(h) / 2, 0, radius, colour);
    return image;
}

/// A prepared image from the picture's own alpha.
inline PreparedOutline prepared_from(imaging::RgbaImage image, float smoothness = 0.0f, bool denoise = false) {
    SubjectMaskInputs inputs;
    inputs.input = "memory.png";
    inputs.auto_cutout = false;
    inputs.denoise = denoise;
    inputs.smoothness = smoothness;
    auto made = outline_subject_mask_from_pixels(std::move(image), inputs);
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : PreparedOutline{};
}

inline void write_png_file(const std::filesystem::path& path, const imaging::RgbaImage& image) {
    auto png = imaging::encode_png(image);
    ASSERT_TRUE(png) << png.error();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

/// The pixel of an RGBA picture.
inline std::array<uint8_t, 4> pixel_at(const imaging::RgbaImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.pixels.data() + (size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace morvane::outline::testing
