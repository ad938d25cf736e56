// Premultiplied RGBA pixmaps and the one drawing operation the watermark needs: a pixmap drawn
// through an affine transform with bilinear filtering, a constant opacity and source-over blending.
// Our own rather than a 2D library's because those stop at 32767 pixels a side.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace morvane::watermark {

/// RGBA 8-bit with the colour channels premultiplied by alpha; rows top to bottom, no padding.
struct Pixmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  ///< 4 x width x height bytes

    bool operator==(const Pixmap&) const = default;
};

/// A borrowed premultiplied pixmap.
struct PixmapView {
    std::span<const uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

inline PixmapView view_of(const Pixmap& p) { return {p.pixels, p.width, p.height}; }

/// x' = xx x + xy y + x0, y' = yx x + yy y + y0: source pixmap coordinates to canvas coordinates.
struct Affine {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

    static Affine translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static Affine scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    /// Turns (x, y) to (x cos t - y sin t, x sin t + y cos t): clockwise on screen with y down.
    static Affine rotation_degrees(double degrees);
    /// This transform followed by `next`.
    Affine then(const Affine& next) const;
};

/// A new buffer of the same length: alpha 0 gives all four channels 0, alpha 255 copies the pixel,
/// otherwise each colour channel becomes (c x a + 127) / 255.
std::vector<uint8_t> premultiply_rgba(std::span<const uint8_t> rgba);
/// The same in place.
void premultiply_rgba_in_place(std::span<uint8_t> pixels);

/// In place: alpha 0 clears the colour, alpha 255 keeps the pixel, otherwise each colour channel
/// becomes min((c x 255 + a / 2) / a, 255).
void unpremultiply_rgba(std::span<uint8_t> pixels);

/// A source made ready for drawing many times: its pixels with a transparent border of one pixel,
/// so that the four taps of a sample never need a bounds check. Either `words`, or, when every
/// pixel is fixed by its alpha, `alphas` and `palette` (pixel = palette[alpha]).
struct PreparedSource {
    uint32_t width = 0;   ///< of the source itself
    uint32_t height = 0;
    std::vector<uint32_t> words;  ///< (width + 2) x (height + 2), RGBA bytes in memory order
    std::vector<uint8_t> alphas;  ///< (width + 2) x (height + 2)
    std::array<uint32_t, 256> palette{};
    /// The smallest box [left, right) x [top, bottom) of non-transparent pixels; empty when none.
    struct Ink {
        uint32_t left = 0, top = 0, right = 0, bottom = 0;
    } ink;
};
PreparedSource prepare_source(const PixmapView& source);

/// Draws `source` onto the rows [row_begin, row_end) of `canvas`: every target pixel centre is
/// mapped back through `transform`, sampled bilinearly (outside the source is transparent; 8-bit
/// weights), scaled by `opacity` (0..1) and blended source-over. Rows outside the range are not
/// touched, so parts of one canvas may be drawn by several threads at once.
void draw_pixmap(Pixmap& canvas, const PreparedSource& source, const Affine& transform, float opacity,
                 uint32_t row_begin, uint32_t row_end);

/// The same on every row of the canvas, from a plain source.
void draw_pixmap(Pixmap& canvas, const PixmapView& source, const Affine& transform, float opacity);

}  // namespace morvane::watermark
