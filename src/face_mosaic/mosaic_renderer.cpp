// The mosaic renderer: for each region in order, its padded box, pixel bounds and shape coverage,
// then the effect (cell means, a three-pass box blur or the solid colour) blended into the float
// output; sticker regions are set aside and drawn last; then the visited pixels go back to 8 bits.
#include "face_mosaic/mosaic_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/helpers/parallel_parts.hpp"

namespace morvane::face_mosaic {

namespace {

constexpr imaging::RgbColor kFallbackSolid{24, 24, 27};

// std::clamp that sends not-a-number to the lower limit, so no NaN reaches an integer conversion.
double limit(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

struct RegionShape {
    MosaicShape shape = MosaicShape::Ellipse;
    double cx = 0, cy = 0;  ///< centre
    double a = 0, b = 0;    ///< half sizes
    double r = 0;           ///< min(a, b)
    double rc = 0;          ///< corner radius of the rounded rectangle
    double feather = 0;     ///< F, in pixels
};

// Coverage of the pixel whose centre is (px + 0.5, py + 0.5): an anti-aliased one-pixel edge when
// the feather is at most a pixel, otherwise a smoothstep that lies wholly inside the shape.
double coverage(const RegionShape& g, uint32_t px, uint32_t py) {
    const double dx = px + 0.5 - g.cx;
    const double dy = py + 0.5 - g.cy;
    double d = 0;
    switch (g.shape) {
        case MosaicShape::Ellipse:
            d = (std::hypot(dx / std::max(g.a, 1e-6), dy / std::max(g.b, 1e-6)) - 1) * g.r;
            break;
        case MosaicShape::RoundedRect: {
            const double qx = std::abs(dx) - g.a + g.rc;
            const double qy = std::abs(dy) - g.b + g.rc;
            d = std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - g.rc;
            break;
        }
        case MosaicShape::Rect:
            d = std::max(std::abs(dx) - g.a, std::abs(dy) - g.b);
            break;
    }
    if (g.feather <= 1) return std::clamp(0.5 - d, 0.0, 1.0);
    const double t = std::clamp(-d / g.feather, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// output = c x effect + (1 - c) x output over the bounds, in single precision. A coverage at or
// below 2^-150 would round to 0 as a float, and the pixel is left alone.
template <class Effect>
void blend_effect(MosaicCanvas& canvas, const PixelBounds& bounds, const RegionShape& shape, Effect&& effect) {
    canvas.for_each_run_in_bands(bounds, [&](uint32_t py, uint32_t x_begin, uint32_t x_end, float* out) {
        for (uint32_t px = x_begin; px < x_end; ++px, out += 4) {
            const double c = coverage(shape, px, py);
            if (c <= 0x1p-150) continue;
            const float cf = float(c);
            const Premultiplied e = effect(px, py);
            for (int k = 0; k < 4; ++k) out[k] = cf * e[k] + (1.0f - cf) * out[k];
        }
    });
}

// Cells form a grid anchored at the image's top-left corner; each cell's value is the mean of the
// whole cell (clipped to the image, reaching outside the region), summed in double precision in
// row order. Cells are computed one row of cells at a time, so a huge region never holds more
// than one row of means.
void cover_with_mosaic(MosaicCanvas& canvas, const PixelBounds& bounds, const RegionShape& shape, uint32_t block) {
    const uint64_t b = block;
    const uint64_t first_column = bounds.x0 / b;
    const uint64_t last_column = (bounds.x1 - 1) / b;
    std::vector<Premultiplied> means(size_t(last_column - first_column + 1));
    for (uint64_t cell_y = bounds.y0 / b; cell_y * b < bounds.y1; ++cell_y) {
        const uint64_t cell_top = cell_y * b;
        const uint64_t cell_bottom = std::min<uint64_t>(cell_top + b, canvas.height());
        for (uint64_t cell_x = first_column; cell_x <= last_column; ++cell_x) {
            const uint64_t cell_left = cell_x * b;
            const uint64_t cell_right = std::min<uint64_t>(cell_left + b, canvas.width());
            double sum[4] = {0, 0, 0, 0};
            for (uint64_t y = cell_top; y < cell_bottom; ++y) {
                for (uint64_t x = cell_left; x < cell_right; ++x) {
                    const Premultiplied p = canvas.source_pixel(uint32_t(x), uint32_t(y));
                    for (int k = 0; k < 4; ++k) sum[k] += p[k];
                }
            }
            const double count = double((cell_bottom - cell_top) * (cell_right - cell_left));
            Premultiplied& mean = means[size_t(cell_x - first_column)];
            for (int k = 0; k < 4; ++k) mean[k] = float(sum[k] / count);
        }
        const PixelBounds band{bounds.x0, bounds.x1, uint32_t(std::max<uint64_t>(cell_top, bounds.y0)),
                               uint32_t(std::min<uint64_t>(cell_top + b, bounds.y1))};
        blend_effect(canvas, band, shape,
                     [&](uint32_t px, uint32_t) { return means[size_t(px / b - first_column)]; });
    }
}

// One box pass along a line of n pixels: a running sum over 2r + 1 pixels in double precision,
// the line's end pixels repeated beyond it; adds the entering pixel, then takes off the leaving one.
// `in` and `out` step by the given number of floats from one pixel to the next.
void box_line(const float* in, size_t in_step, float* out, size_t out_step, uint32_t n, uint32_t r) {
    // Two channels to a register: each lane does exactly the scalar sums and division, so the
    // result is the same bit for bit, in half the instructions.
    using Pair = double __attribute__((vector_size(16)));
    const auto at = [&](int64_t i) { return in + size_t(std::clamp<int64_t>(i, 0, int64_t{n} - 1)) * in_step; };
    const Pair window = Pair{1, 1} * (2.0 * r + 1.0);
    Pair low = {0, 0}, high = {0, 0};
    for (int64_t i = -int64_t{r}; i <= int64_t{r}; ++i) {
        const float* p = at(i);
        low += Pair{p[0], p[1]};
        high += Pair{p[2], p[3]};
    }
    for (uint32_t x = 0; x < n; ++x) {
        float* o = out + size_t{x} * out_step;
        const Pair mean_low = low / window, mean_high = high / window;
        o[0] = float(mean_low[0]);
        o[1] = float(mean_low[1]);
        o[2] = float(mean_high[0]);
        o[3] = float(mean_high[1]);
        const float* entering = at(int64_t{x} + r + 1);
        const float* leaving = at(int64_t{x} - r);
        low += Pair{entering[0], entering[1]};
        high += Pair{entering[2], entering[3]};
        low -= Pair{leaving[0], leaving[1]};
        high -= Pair{leaving[2], leaving[3]};
    }
}

// Rows, then columns, of the width x height area; columns go in blocks of 16 so that each row of
// the block is one short contiguous read.
// Rows and column blocks are independent, so each half is spread over a few threads.
void box_pass(std::vector<float>& area, uint32_t width, uint32_t height, uint32_t r) {
    constexpr uint32_t kBlock = 16;
    const size_t threads = imaging::pass_threads();
    imaging::run_in_parts(height, threads, 16, [&](size_t begin, size_t end) {
        std::vector<float> line(size_t{width} * 4);
        for (size_t y = begin; y < end; ++y) {
            float* row = &area[y * width * 4];
            std::copy_n(row, size_t{width} * 4, line.begin());
            box_line(line.data(), 4, row, 4, width, r);
        }
    });
    const size_t blocks = (size_t{width} + kBlock - 1) / kBlock;
    imaging::run_in_parts(blocks, threads, 1, [&](size_t begin, size_t end) {
        std::vector<float> line(size_t{kBlock} * height * 4);
        for (size_t block = begin; block < end; ++block) {
            const uint32_t x0 = uint32_t(block * kBlock);
            const uint32_t columns = std::min(kBlock, width - x0);
            for (uint32_t y = 0; y < height; ++y) {
                std::copy_n(&area[(size_t{y} * width + x0) * 4], size_t{columns} * 4,
                            &line[size_t{y} * columns * 4]);
            }
            for (uint32_t c = 0; c < columns; ++c) {
                box_line(&line[size_t{c} * 4], size_t{columns} * 4, &area[(size_t{x0} + c) * 4],
                         size_t{width} * 4, height, r);
            }
        }
    });
}

void cover_with_blur(MosaicCanvas& canvas, const PixelBounds& bounds, const RegionShape& shape, double sigma) {
    const BoxBlurPlan plan = box_blur_plan(sigma);
    const uint32_t m = plan.margin;
    const PixelBounds work{bounds.x0 > m ? bounds.x0 - m : 0,
                           uint32_t(std::min<uint64_t>(uint64_t{bounds.x1} + m, canvas.width())),
                           bounds.y0 > m ? bounds.y0 - m : 0,
                           uint32_t(std::min<uint64_t>(uint64_t{bounds.y1} + m, canvas.height()))};
    const uint32_t width = work.x1 - work.x0;
    const uint32_t height = work.y1 - work.y0;
    std::vector<float> area(size_t{width} * height * 4);
    imaging::run_in_parts(height, imaging::pass_threads(), 16, [&](size_t begin, size_t end) {
        for (size_t y = begin; y < end; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const Premultiplied p = canvas.source_pixel(work.x0 + x, work.y0 + uint32_t(y));
                std::copy(p.begin(), p.end(), &area[(y * width + x) * 4]);
            }
        }
    });
    for (const uint32_t r : plan.radii) box_pass(area, width, height, r);
    blend_effect(canvas, bounds, shape, [&](uint32_t px, uint32_t py) {
        const float* p = &area[(size_t{py - work.y0} * width + (px - work.x0)) * 4];
        return Premultiplied{p[0], p[1], p[2], p[3]};
    });
}

}  // namespace

ExpandedBox expanded_box(const MosaicRegion& region, double padding) {
    const double w = std::max(region.width * (1 + 2 * padding), 2.0);
    const double h = std::max(region.height * (1 + 2 * padding), 2.0);
    return {region.x + region.width / 2 - w / 2, region.y + region.height / 2 - h / 2, w, h};
}

uint32_t mosaic_block_size(double face_size, double intensity, bool adaptive) {
    if (adaptive) return uint32_t(limit(std::round(face_size * (0.18 * intensity + 0.04)), 4, 160));
    return uint32_t(limit(std::round(60 * intensity + 4), 4, 64));
}

double blur_sigma(double face_size, double intensity, bool adaptive) {
    if (adaptive) return limit(face_size * (0.12 * intensity + 0.02), 2, 96);
    return limit(38 * intensity + 2, 2, 40);
}

BoxBlurPlan box_blur_plan(double sigma) {
    sigma = limit(sigma, 0, 96);  // the blur's own range; keeps the integer steps small
    int64_t w = int64_t(std::floor(std::sqrt(12 * sigma * sigma / 3 + 1)));
    if (w % 2 == 0) --w;
    w = std::max<int64_t>(w, 1);
    const double wd = double(w);
    const auto m = int64_t(limit(std::round((12 * sigma * sigma - 3 * wd * wd - 12 * wd - 9) / (-4 * wd - 4)), 0, 3));
    BoxBlurPlan plan;
    plan.margin = uint32_t(limit(std::ceil(3 * sigma), 2, 256));
    for (int64_t k = 0; k < 3; ++k) {
        const int64_t box_width = k < m ? w : w + 2;
        plan.radii[size_t(k)] = uint32_t(std::max<int64_t>((box_width - 1) / 2, 1));
    }
    return plan;
}

imaging::RgbaImage render_mosaic(imaging::RgbaImage image, const MosaicGlobalStyle& style,
                                 std::span<const MosaicRegion> regions, const CustomStickerMap& custom_stickers) {
    if (regions.empty()) return image;
    builtin_sticker_table();  // made on the first render that has regions, not mid-way through one

    const imaging::RgbColor solid = imaging::parse_hex_color(style.color).value_or(kFallbackSolid);
    const double intensity = limit(style.intensity, 0, 1);
    const double padding = limit(style.padding_ratio, -0.1, 0.5);
    const double feather = limit(style.feather_ratio, 0, 0.45);

    MosaicCanvas canvas(image);
    std::vector<StickerCover> stickers;
    for (const MosaicRegion& region : regions) {
        if (!std::isfinite(region.x) || !std::isfinite(region.y) || !std::isfinite(region.width) ||
            !std::isfinite(region.height) || !(region.width >= 1) || !(region.height >= 1)) {
            continue;
        }
        const MosaicStyle effect = region.style.value_or(style.style);
        const ExpandedBox box = expanded_box(region, padding);
        if (effect == MosaicStyle::Sticker) {
            stickers.push_back({&region, box});
            continue;
        }
        const PixelBounds bounds = clip_to_image(box.left, box.top, box.left + box.width, box.top + box.height,
                                                 canvas.width(), canvas.height());
        if (bounds.empty()) continue;

        RegionShape shape;
        shape.shape = region.shape.value_or(style.shape);
        shape.a = box.width / 2;
        shape.b = box.height / 2;
        shape.cx = box.left + shape.a;
        shape.cy = box.top + shape.b;
        shape.r = std::min(shape.a, shape.b);
        shape.rc = 0.28 * shape.r;
        shape.feather = shape.r * feather;
        const double face_size = std::max(std::min(box.width, box.height), 1.0);

        switch (effect) {
            case MosaicStyle::Mosaic:
                cover_with_mosaic(canvas, bounds, shape, mosaic_block_size(face_size, intensity, style.adaptive_scale));
                break;
            case MosaicStyle::Blur:
                cover_with_blur(canvas, bounds, shape, blur_sigma(face_size, intensity, style.adaptive_scale));
                break;
            case MosaicStyle::Solid:
                blend_effect(canvas, bounds, shape, [&](uint32_t px, uint32_t py) {
                    const uint8_t* s = &image.pixels[(size_t{py} * image.width + px) * 4];
                    const uint8_t rgba[4] = {solid.r, solid.g, solid.b, s[3]};
                    return premultiply(rgba);
                });
                break;
            case MosaicStyle::Sticker:
                break;
        }
    }
    draw_stickers(canvas, stickers, style, custom_stickers);
    canvas.write_back(image);
    return image;
}

}  // namespace morvane::face_mosaic
