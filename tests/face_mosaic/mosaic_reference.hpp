// A plain rendering of the mosaic formulas on two whole-image float buffers (the source copy and the
// output), written without the renderer's tiles, bands or on-the-fly reads, to prove that those
// give the same bytes. It also records which pixels lie in some region's or sticker's bounds: only
// those may differ from the input in the renderer's result.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "face_mosaic/mosaic_records.hpp"
#include "face_mosaic/mosaic_stickers.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::face_mosaic::reference {

using Pixel = std::array<float, 4>;

// Both members run row by row: pixel n has its bytes at pixels[n * 4] and its mark at
// in_bounds[n].
struct Rendered {
    imaging::RgbaImage image;
    std::vector<uint8_t> in_bounds;  ///< one byte a pixel: 1 inside some region's or sticker's bounds
};

// Colours are scaled by alpha, and alpha itself stays in 0..255: (200, 100, 50, 128) gives about
// (100.4, 50.2, 25.1, 128). Means and blurs then weight each colour by its alpha, so the hidden
// colour of a transparent pixel adds nothing.
inline Pixel to_premultiplied(const uint8_t* p) {
    const float a = p[3];
    return {float(p[0]) * a / 255.0f, float(p[1]) * a / 255.0f, float(p[2]) * a / 255.0f, a};
}

// Halves round away from zero, so 127.5 gives 128. The clamp must come before the cast, because
// converting an out-of-range float to a byte is undefined.
inline uint8_t byte_of(float v) { return uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Serves one run() only: out_ and in_bounds_ collect the results and are not reset. The style and
// the sticker map are held by reference and must outlive the object.
class Reference {
public:
    Reference(const imaging::RgbaImage& image, const MosaicGlobalStyle& style, const CustomStickerMap& custom)
        : w_(image.width), h_(image.height), style_(style), custom_(custom) {
        src_.resize(size_t(w_) * h_);
        for (size_t i = 0; i < src_.size(); ++i) src_[i] = to_premultiplied(&image.pixels[i * 4]);
        // The output starts as the premultiplied source, so a transparent pixel loses its colour
        // even where nothing covers it. Callers therefore need in_bounds to tell which pixels to
        // compare.
        out_ = src_;
        in_bounds_.assign(src_.size(), 0);
    }

    // Draws the covers in list order, then the stickers, then converts to bytes. Effects read src_
    // and blend into out_, so overlapping covers stack without blurring or averaging each other.
    Rendered run(std::span<const MosaicRegion> regions) {
        const auto colour = imaging::parse_hex_color(style_.color);
        solid_ = colour ? *colour : imaging::RgbColor{24, 24, 27};
        const double i = std::clamp(style_.intensity, 0.0, 1.0);
        // A negative ratio shrinks the box. For a 100-pixel side, 1.0 is limited to 0.5 and gives
        // 200, and -0.5 is limited to -0.1 and gives 80.
        const double p = std::clamp(style_.padding_ratio, -0.1, 0.5);
        const double f = std::clamp(style_.feather_ratio, 0.0, 0.45);
        struct Aside {
            const MosaicRegion* region;
            double left, top, w, h;
        };
        std::vector<Aside> stickers;
        for (const MosaicRegion& region : regions) {
            // NaN needs the explicit test, since it would pass the comparisons with 1. Such
            // regions must be gone before the casts to integers below.
            if (!std::isfinite(region.x) || !std::isfinite(region.y) || !std::isfinite(region.width) ||
                !std::isfinite(region.height) || region.width < 1 || region.height < 1)
                continue;
            const MosaicStyle effect = region.style ? *region.style : style_.style;
            const MosaicShape shape = region.shape ? *region.shape : style_.shape;
            const double W = std::max(region.width * (1 + 2 * p), 2.0);
            const double H = std::max(region.height * (1 + 2 * p), 2.0);
            // The box grows about its centre: x 100 and width 100 with ratio 0.15 give W 130 and
            // left 85.
            const double left = region.x + region.width / 2 - W / 2;
            const double top = region.y + region.height / 2 - H / 2;
            if (effect == MosaicStyle::Sticker) {
                // Stickers wait until all covers are drawn, wherever they stand in the list. They
                // are set aside before the clipping because a turned or wide picture can reach
                // beyond its box.
                stickers.push_back({&region, left, top, W, H});
                continue;
            }
            // The bounds are half-open and rounded outwards, so a box from 50.25 to 150.25 spans
            // columns 50 to 150 and partly covered pixels are included.
            const int64_t x0 = std::max<int64_t>(int64_t(std::floor(left)), 0);
            const int64_t x1 = std::min<int64_t>(int64_t(std::ceil(left + W)), w_);
            const int64_t y0 = std::max<int64_t>(int64_t(std::floor(top)), 0);
            const int64_t y1 = std::min<int64_t>(int64_t(std::ceil(top + H)), h_);
            if (x0 >= x1 || y0 >= y1) continue;
            const double a = W / 2, b = H / 2, cx = left + a, cy = top + b, r = std::min(a, b);
            // Lengths follow the shorter half side r: a 100 x 100 box with f 0.45 has corner
            // radius rc 14 and feather width F 22.5. S, the shorter side, sets the strength of
            // adaptive effects.
            const double rc = 0.28 * r, F = r * f, S = std::max(std::min(W, H), 1.0);

            std::vector<Pixel> blurred;  // the blur's work area
            int64_t wx0 = 0, wy0 = 0, ww = 0;
            std::vector<Pixel> cell_means;
            int64_t B = 0, cx0 = 0, cy0 = 0, cells_across = 0;
            if (effect == MosaicStyle::Mosaic) {
                // At intensity 0.45, S 40 gives round(40 * 0.121) = 5, while the fixed size is 60
                // * 0.45 + 4 = 31.
                B = style_.adaptive_scale ? int64_t(std::clamp(std::round(S * (0.18 * i + 0.04)), 4.0, 160.0))
                                          : int64_t(std::clamp(std::round(60 * i + 4), 4.0, 64.0));
                // Cells are counted from the image origin, not from the region, so moving a region
                // does not move the grid. Columns 40 to 159 with B 31 touch cells 1 to 5, so
                // cells_across is 5.
                cx0 = x0 / B, cy0 = y0 / B, cells_across = (x1 - 1) / B - cx0 + 1;
                const int64_t cells_down = (y1 - 1) / B - cy0 + 1;
                cell_means.resize(size_t(cells_across * cells_down));
                for (int64_t cyi = 0; cyi < cells_down; ++cyi) {
                    for (int64_t cxi = 0; cxi < cells_across; ++cxi) {
                        const int64_t gx0 = (cx0 + cxi) * B, gy0 = (cy0 + cyi) * B;
                        // A cell is cut only at the image edge, never at the region's, so its mean
                        // can include pixels outside the region. The divisor n counts just the
                        // pixels summed, so a cut cell does not turn darker.
                        const int64_t gx1 = std::min<int64_t>(gx0 + B, w_), gy1 = std::min<int64_t>(gy0 + B, h_);
                        double sum[4] = {0, 0, 0, 0};
                        for (int64_t y = gy0; y < gy1; ++y)
                            for (int64_t x = gx0; x < gx1; ++x)
                                for (int k = 0; k < 4; ++k) sum[k] += src_[size_t(y * w_ + x)][k];
                        const double n = double((gx1 - gx0) * (gy1 - gy0));
                        for (int k = 0; k < 4; ++k) cell_means[size_t(cyi * cells_across + cxi)][k] = float(sum[k] / n);
                    }
                }
            } else if (effect == MosaicStyle::Blur) {
                const double sigma = style_.adaptive_scale ? std::clamp(S * (0.12 * i + 0.02), 2.0, 96.0)
                                                           : std::clamp(38 * i + 2, 2.0, 40.0);
                // The margin supplies the neighbours that the blur reads beyond the bounds. Sigma
                // 19.1 needs 58 pixels, and sigma 96 would need 288 but is limited to 256.
                const int64_t M = std::clamp<int64_t>(int64_t(std::ceil(3 * sigma)), 2, 256);
                wx0 = std::max<int64_t>(x0 - M, 0);
                wy0 = std::max<int64_t>(y0 - M, 0);
                const int64_t wx1 = std::min<int64_t>(x1 + M, w_), wy1 = std::min<int64_t>(y1 + M, h_);
                ww = wx1 - wx0;
                const int64_t wh = wy1 - wy0;
                blurred.resize(size_t(ww * wh));
                for (int64_t y = 0; y < wh; ++y)
                    for (int64_t x = 0; x < ww; ++x) blurred[size_t(y * ww + x)] = src_[size_t((wy0 + y) * w_ + wx0 + x)];
                // Three box passes approximate a Gaussian. Widths are odd so that each box has a
                // centre pixel: sigma 19.1 gives 38, lowered to 37, then m_ideal about 1.2 and m
                // 1, so the widths are 37, 39 and 39 and the radii 18, 19 and 19.
                int64_t bw = int64_t(std::floor(std::sqrt(12 * sigma * sigma / 3 + 1)));
                if (bw % 2 == 0) bw -= 1;
                if (bw < 1) bw = 1;
                const double m_ideal = (12 * sigma * sigma - 3.0 * bw * bw - 12.0 * bw - 9) / (-4.0 * bw - 4);
                const int64_t m = std::clamp<int64_t>(int64_t(std::round(m_ideal)), 0, 3);
                for (int64_t k = 0; k < 3; ++k) {
                    const int64_t width = k < m ? bw : bw + 2;
                    const int64_t radius = std::max<int64_t>((width - 1) / 2, 1);
                    box_blur(blurred, ww, wh, radius);
                }
            }

            for (int64_t py = y0; py < y1; ++py) {
                for (int64_t px = x0; px < x1; ++px) {
                    // Marked before the coverage is known, so the corners outside an ellipse count
                    // as in bounds too.
                    in_bounds_[size_t(py * w_ + px)] = 1;
                    const double dx = px + 0.5 - cx, dy = py + 0.5 - cy;
                    // Distance to the shape's edge in pixels, negative inside. Each of the three
                    // shapes gives 0 on the edge and -r at the centre; for the ellipse it is a
                    // scaled radius and not the exact distance.
                    double d;
                    if (shape == MosaicShape::Ellipse) {
                        d = (std::hypot(dx / std::max(a, 1e-6), dy / std::max(b, 1e-6)) - 1) * r;
                    } else if (shape == MosaicShape::RoundedRect) {
                        const double qx = std::abs(dx) - a + rc, qy = std::abs(dy) - b + rc;
                        d = std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - rc;
                    } else {
                        d = std::max(std::abs(dx) - a, std::abs(dy) - b);
                    }
                    double c;
                    if (F <= 1) {
                        // A narrow feather becomes a one-pixel ramp centred on the edge. With the
                        // left edge at 50.25, pixel 50 has its centre at 50.5, so d is -0.25 and
                        // the coverage 0.75.
                        c = std::clamp(0.5 - d, 0.0, 1.0);
                    } else {
                        // A wider feather fades only inwards, from 0 on the edge to 1 at depth F.
                        // With F 22.5, a depth of 10.5 gives t 0.467 and coverage 0.45.
                        const double t = std::clamp(-d / F, 0.0, 1.0);
                        c = t * t * (3 - 2 * t);
                    }
                    // Skips coverage that would become zero as a float: the smallest positive
                    // float is 2^-149, and half of it rounds to zero.
                    if (c <= std::ldexp(1.0, -150)) continue;
                    Pixel e;
                    if (effect == MosaicStyle::Mosaic) {
                        e = cell_means[size_t((py / B - cy0) * cells_across + (px / B - cx0))];
                    } else if (effect == MosaicStyle::Blur) {
                        e = blurred[size_t((py - wy0) * ww + (px - wx0))];
                    } else {
                        // A solid cover takes the source pixel's alpha, so transparent pixels stay
                        // transparent and half-transparent ones do not become opaque.
                        const float sa = src_[size_t(py * w_ + px)][3];
                        e = {float(solid_.r) * sa / 255.0f, float(solid_.g) * sa / 255.0f,
                             float(solid_.b) * sa / 255.0f, sa};
                    }
                    const float cf = float(c);
                    Pixel& o = out_[size_t(py * w_ + px)];
                    for (int k = 0; k < 4; ++k) o[k] = cf * e[k] + (1.0f - cf) * o[k];
                }
            }
        }
        for (const Aside& s : stickers) {
            const imaging::RgbaImage* picture = sticker_picture(style_, *s.region, custom_);
            // A region without a picture draws nothing and marks no bounds.
            if (picture) draw_sticker(*picture, s.region->roll_deg, s.left, s.top, s.w, s.h);
        }

        Rendered result{{w_, h_, std::vector<uint8_t>(size_t(w_) * h_ * 4)}, in_bounds_};
        for (size_t n = 0; n < out_.size(); ++n) {
            const Pixel& o = out_[n];
            uint8_t* q = &result.image.pixels[n * 4];
            const float A = std::clamp(o[3], 0.0f, 255.0f);
            // Alpha that would round to 0 gives transparent black, which also keeps near-zero
            // values out of the division below.
            if (A <= 0.5f) {
                q[0] = q[1] = q[2] = q[3] = 0;
            } else if (A >= 254.5f) {
                q[0] = byte_of(o[0]), q[1] = byte_of(o[1]), q[2] = byte_of(o[2]), q[3] = 255;
            } else {
                // Undoes the premultiplication: (100, 50, 0, 200) gives 127.5, 63.75 and 0, stored
                // as 128, 64 and 0.
                for (int k = 0; k < 3; ++k) q[k] = byte_of(o[k] * 255.0f / A);
                q[3] = byte_of(A);
            }
        }
        return result;
    }

private:
    // Three-pass box blur step: every row, then every column, each from a copy of the line.
    static void box_blur(std::vector<Pixel>& area, int64_t w, int64_t h, int64_t radius) {
        std::vector<Pixel> line;
        // at(j) returns a reference into the area, so one routine serves rows and columns. The
        // line is copied first because the window still needs old values at places already
        // overwritten.
        const auto run = [&](int64_t n, auto&& at) {
            line.resize(size_t(n));
            for (int64_t j = 0; j < n; ++j) line[size_t(j)] = at(j);
            // Positions beyond the ends repeat the end pixel, so a radius larger than the line
            // also works.
            const auto edge = [&](int64_t j) { return line[size_t(std::clamp<int64_t>(j, 0, n - 1))]; };
            double sum[4] = {0, 0, 0, 0};
            for (int64_t j = -radius; j <= radius; ++j)
                for (int k = 0; k < 4; ++k) sum[k] += edge(j)[k];
            for (int64_t j = 0; j < n; ++j) {
                for (int k = 0; k < 4; ++k) at(j)[k] = float(sum[k] / double(2 * radius + 1));
                for (int k = 0; k < 4; ++k) {
                    // Slides the window by one pixel. For 10, 20, 60 and radius 1 the sums are 40,
                    // 90 and 140, which gives means of 13.3, 30 and 46.7.
                    sum[k] += edge(j + radius + 1)[k];
                    sum[k] -= edge(j - radius)[k];
                }
            }
        };
        for (int64_t y = 0; y < h; ++y) run(w, [&](int64_t x) -> Pixel& { return area[size_t(y * w + x)]; });
        for (int64_t x = 0; x < w; ++x) run(h, [&](int64_t y) -> Pixel& { return area[size_t(y * w + x)]; });
    }

    void draw_sticker(const imaging::RgbaImage& pic, double roll_deg, double left, double top, double W, double H) {
        // An empty picture would make the scale below divide by zero.
        if (pic.width == 0 || pic.height == 0) return;
        const double theta = style_.follow_face_roll ? roll_deg * 0.017453292519943295 : 0.0;
        const double sw = pic.width, sh = pic.height;
        const double cx = left + W / 2, cy = top + H / 2;
        // The larger scale makes the picture fill the box and keep its proportions: 16 x 12 on a
        // 40 x 40 box gives k 3.33 and a size of 53.3 x 40, wider than the box.
        const double k = std::max(W / sw, H / sh);
        const double dw = k * sw, dh = k * sh, hw = dw / 2, hh = dh / 2;
        // Half the width of the turned picture's bounding box, plus 2 pixels to spare. ey is the
        // same for the height.
        const double ex = std::abs(std::sin(theta)) * hh + std::abs(std::cos(theta)) * hw + 2;
        const double ey = hh * std::abs(std::cos(theta)) + std::abs(std::sin(theta)) * hw + 2;
        const int64_t x0 = std::max<int64_t>(int64_t(std::floor(cx - ex)), 0);
        const int64_t x1 = std::min<int64_t>(int64_t(std::ceil(cx + ex)), w_);
        const int64_t y0 = std::max<int64_t>(int64_t(std::floor(cy - ey)), 0);
        const int64_t y1 = std::min<int64_t>(int64_t(std::ceil(cy + ey)), h_);
        const auto texel = [&](int64_t x, int64_t y) -> Pixel {
            // Texels outside the picture are transparent, so its border fades out instead of
            // repeating.
            if (x < 0 || y < 0 || x >= int64_t(pic.width) || y >= int64_t(pic.height)) return {0, 0, 0, 0};
            return to_premultiplied(&pic.pixels[size_t(y * pic.width + x) * 4]);
        };
        for (int64_t py = y0; py < y1; ++py) {
            for (int64_t px = x0; px < x1; ++px) {
                in_bounds_[size_t(py * w_ + px)] = 1;
                const double qx = px + 0.5 - cx, qy = py + 0.5 - cy;
                // Turns the offset back by theta into the picture's own axes. With y pointing
                // down, a positive roll turns the sticker clockwise.
                const double u = qx * std::cos(theta) + qy * std::sin(theta);
                const double v = -qx * std::sin(theta) + qy * std::cos(theta);
                // Subtracting 0.5 puts whole numbers on texel centres, so the picture's left edge,
                // u = -hw, lands at -0.5.
                const double sx = (u + hw) / dw * sw - 0.5, sy = (v + hh) / dh * sh - 0.5;
                if (sx < -0.5 || sx > sw - 0.5 || sy < -0.5 || sy > sh - 0.5) continue;
                // floor and not a plain cast, which would round towards zero: sx -0.3 must give ix
                // -1 and fx 0.7.
                const int64_t ix = int64_t(std::floor(sx)), iy = int64_t(std::floor(sy));
                const float fx = float(sx - double(ix)), fy = float(sy - double(iy));
                const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                const Pixel t[4] = {texel(ix, iy), texel(ix + 1, iy), texel(ix, iy + 1), texel(ix + 1, iy + 1)};
                Pixel s{};
                for (int c = 0; c < 4; ++c)
                    s[c] = weights[0] * t[0][c] + weights[1] * t[1][c] + weights[2] * t[2][c] + weights[3] * t[3][c];
                if (!(s[3] / 255.0f > 0.0001)) continue;
                Pixel& o = out_[size_t(py * w_ + px)];
                // Source-over on premultiplied values, alpha included: sticker alpha 200 on an
                // opaque pixel gives 200 + 55 = 255.
                for (int c = 0; c < 4; ++c) o[c] = s[c] + (1 - s[3] / 255.0f) * o[c];
            }
        }
    }

    uint32_t w_, h_;
    const MosaicGlobalStyle& style_;
    const CustomStickerMap& custom_;
    imaging::RgbColor solid_;
    // src_ stays as the constructor filled it, while out_ takes every blend.
    std::vector<Pixel> src_, out_;
    std::vector<uint8_t> in_bounds_;
};

// The default map is a temporary that lasts until the caller's full expression ends. That is long
// enough, since the result owns its data and keeps no reference to the map.
inline Rendered render(const imaging::RgbaImage& image, const MosaicGlobalStyle& style,
                       std::span<const MosaicRegion> regions, const CustomStickerMap& custom = {}) {
    return Reference(image, style, custom).run(regions);
}

}  // namespace morvane::face_mosaic::reference
