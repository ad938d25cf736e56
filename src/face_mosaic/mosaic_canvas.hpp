// The renderer's working pixels. Effects read the 8-bit source, premultiplied as each pixel is read;
// they write a premultiplied float output (red, green, blue, alpha, all on the 0-255 scale) that
// exists only where some region's pixel bounds reach, in 64 x 64 tiles made on first use. A whole-
// image pair of float buffers would take 32 bytes a pixel (3.2 GB for a 100-megapixel photo).
// The output is made one band of rows at a time: drawing is clipped to the current band, and when
// the band is done its visited pixels go back into the 8-bit image and its tiles are freed; all
// other pixels keep their bytes. Rows written back are no source any more: an effect must have
// read what it needs of a band before the band is written back.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::face_mosaic {

using Premultiplied = std::array<float, 4>;

/// A region's box after padding, in image pixels (top-left corner and size).
struct ExpandedBox {
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const ExpandedBox&) const = default;
};

/// Columns [x0, x1) and rows [y0, y1) of an image; empty when x0 >= x1 or y0 >= y1.
struct PixelBounds {
    uint32_t x0 = 0;
    uint32_t x1 = 0;
    uint32_t y0 = 0;
    uint32_t y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    bool operator==(const PixelBounds&) const = default;
};

/// (max(floor(left), 0), min(ceil(right), width)) and the same for rows. The conversions saturate,
/// so an edge at 1e300 is the image's edge; a not-a-number edge gives an empty side.
PixelBounds clip_to_image(double left, double top, double right, double bottom, uint32_t width, uint32_t height);

/// (r a / 255, g a / 255, b a / 255, a) in single precision: alpha 0 gives zeros, 255 the colour.
inline Premultiplied premultiply(const uint8_t* rgba) {
    const float a = rgba[3];
    return {float(rgba[0] * rgba[3]) / 255.0f, float(rgba[1] * rgba[3]) / 255.0f,
            float(rgba[2] * rgba[3]) / 255.0f, a};
}

/// A premultiplied pixel back to straight 8-bit RGBA: A = clamp(alpha, 0, 255); A <= 0.5 gives
/// (0, 0, 0, 0); A >= 254.5 gives (round(r), round(g), round(b), 255); otherwise each colour is
/// round(c x 255 / A) and alpha round(A); rounding half away from zero, every value kept in 0..255.
std::array<uint8_t, 4> unpremultiply(const Premultiplied& pixel);

class MosaicCanvas {
public:
    static constexpr uint32_t kTileSide = 64;

    /// `source` must outlive the canvas and stay unchanged until write_back.
    explicit MosaicCanvas(const imaging::RgbaImage& source);

    uint32_t width() const { return source_.width; }
    uint32_t height() const { return source_.height; }
    const imaging::RgbaImage& source() const { return source_; }

    Premultiplied source_pixel(uint32_t x, uint32_t y) const {
        return premultiply(&source_.pixels[(size_t{y} * source_.width + x) * 4]);
    }

    /// Calls run(y, x_begin, x_end, out) for every row of `bounds`, cut into runs that each lie in one
    /// tile; `out` points at the output pixel (x_begin, y), four floats a pixel, consecutive up to
    /// x_end. Every pixel handed out is written back at the end, changed or not.
    template <class Run>
    void for_each_run(const PixelBounds& unclipped, Run&& run) {
        const PixelBounds bounds = in_band(unclipped);
        if (bounds.empty()) return;
        for (uint32_t y = bounds.y0; y < bounds.y1; ++y) {
            for (uint32_t x = bounds.x0; x < bounds.x1;) {
                const uint32_t tile_x = x / kTileSide;
                const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t{tile_x + 1} * kTileSide, bounds.x1));
                run(y, x, end, row_in_tile(tile_x, y, x, end));
                x = end;
            }
        }
    }

    /// for_each_run over bands of whole tile rows spread across a few threads: no two threads ever
    /// touch one tile, so `run` must only be safe to call for different pixels at once.
    template <class Run>
    void for_each_run_in_bands(const PixelBounds& unclipped, Run&& run) {
        const PixelBounds bounds = in_band(unclipped);
        if (bounds.empty()) return;
        const uint32_t first_band = bounds.y0 / kTileSide;
        const size_t bands = (bounds.y1 - 1) / kTileSide - first_band + 1;
        imaging::run_in_parts(bands, imaging::pass_threads(), 1, [&](size_t begin, size_t end) {
            PixelBounds part = bounds;
            part.y0 = std::max(bounds.y0, uint32_t((first_band + begin) * kTileSide));
            part.y1 = uint32_t(std::min<uint64_t>(uint64_t(first_band + end) * kTileSide, bounds.y1));
            for_each_run(part, run);
        });
    }

    /// Puts every visited output pixel, unpremultiplied, into `image` (the source's own pixels or a
    /// copy of them); nothing else in it changes.
    void write_back(imaging::RgbaImage& image) const;

    /// Rows [y0, y1) (y0 a multiple of kTileSide) are the only ones drawn from now on; the whole
    /// image until this is called.
    void set_band(uint32_t y0, uint32_t y1) {
        band_y0_ = y0;
        band_y1_ = y1;
    }
    /// write_back for the current band's tiles, which are then freed.
    void write_back_band(imaging::RgbaImage& image);

private:
    PixelBounds in_band(const PixelBounds& bounds) const {
        PixelBounds clipped = bounds;
        clipped.y0 = std::max(bounds.y0, band_y0_);
        clipped.y1 = std::min(bounds.y1, band_y1_);
        return clipped;
    }
    void write_back_tile(size_t index, imaging::RgbaImage& image) const;

    struct Tile {
        std::array<float, kTileSide * kTileSide * 4> pixels;
        std::array<uint8_t, kTileSide * kTileSide> visited;
    };

    // Output of (x_begin .. x_end, y), marked visited; makes the tile from the source if needed.
    float* row_in_tile(uint32_t tile_x, uint32_t y, uint32_t x_begin, uint32_t x_end);

    const imaging::RgbaImage& source_;
    uint32_t band_y0_ = 0;
    uint32_t band_y1_ = UINT32_MAX;
    uint32_t tiles_across_ = 0;
    std::vector<std::unique_ptr<Tile>> tiles_;  ///< row-major; null until first visited
};

}  // namespace morvane::face_mosaic
