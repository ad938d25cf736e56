// The mosaic renderer: for each region in order, its padded box, pixel bounds and shape coverage,
// then the effect (cell means, a three-pass box blur or the solid colour) blended into the float
// output; sticker regions are set aside and drawn last; then the visited pixels go back to 8 bits.
#include "face_mosaic/mosaic_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/helpers/parallel_parts.hpp"

namespace morvane::face_mosaic {

namespace {

constexpr imaging::RgbColor kFallbackSolid{24, 24, 27};
// Rows of output made (and written back) at a time: whole tile rows, enough of them for every
// processor to draw its own.
constexpr uint32_t kBandRows = MosaicCanvas::kTileSide * 8;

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
// row order. Means are made one row of cells at a time and kept while the renderer's bands pass
// through that row of cells, so a huge region never holds more than one row of means.
class MosaicCover {
public:
    MosaicCover(const PixelBounds& bounds, const RegionShape& shape, uint32_t block)
        : bounds_(bounds), shape_(shape), block_(block), first_column_(bounds.x0 / block),
          means_(size_t((bounds.x1 - 1) / block - bounds.x0 / block + 1)) {}

    // Rows [band_y0, band_y1) of the canvas's band; afterwards the row of cells that reaches into
    // the next band is already read, since this band's rows are written back before that one.
    void draw_band(MosaicCanvas& canvas, uint32_t band_y0, uint32_t band_y1) {
        const uint64_t b = block_;
        const uint32_t lo = std::max(band_y0, bounds_.y0), hi = std::min(band_y1, bounds_.y1);
        for (uint64_t cell_y = lo / b; lo < hi && cell_y * b < hi; ++cell_y) {
            const Premultiplied* means = row_of_cells(canvas, cell_y);
            const PixelBounds band{bounds_.x0, bounds_.x1, uint32_t(std::max<uint64_t>(cell_y * b, lo)),
                                   uint32_t(std::min<uint64_t>(cell_y * b + b, hi))};
            blend_effect(canvas, band, shape_,
                         [&](uint32_t px, uint32_t) { return means[size_t(px / b - first_column_)]; });
        }
        if (bounds_.y1 > band_y1) {
            const uint64_t next = std::max(band_y1, bounds_.y0) / b;
            if (next * b < band_y1) row_of_cells(canvas, next);
        }
    }

private:
    const Premultiplied* row_of_cells(const MosaicCanvas& canvas, uint64_t cell_y) {
        if (cell_y == cached_row_) return means_.data();
        const uint64_t b = block_;
        const uint64_t last_column = (bounds_.x1 - 1) / b;
        const uint64_t cell_top = cell_y * b;
        const uint64_t cell_bottom = std::min<uint64_t>(cell_top + b, canvas.height());
        for (uint64_t cell_x = first_column_; cell_x <= last_column; ++cell_x) {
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
            Premultiplied& mean = means_[size_t(cell_x - first_column_)];
            for (int k = 0; k < 4; ++k) mean[k] = float(sum[k] / count);
        }
        cached_row_ = cell_y;
        return means_.data();
    }

    PixelBounds bounds_;
    RegionShape shape_;
    uint32_t block_;
    uint64_t first_column_;
    std::vector<Premultiplied> means_;
    uint64_t cached_row_ = UINT64_MAX;
};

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

// The three box passes (each rows, then columns) over a blur's work area, made a few rows at a time
// as the renderer's bands need them, so that no float copy of the whole area exists: each column
// pass keeps its running sums and a ring of the rows its window still reaches. The sums, their
// order and the row pass are those of the whole-area passes, so every value is the same float.
class BlurStream {
public:
    BlurStream(const MosaicCanvas& canvas, const PixelBounds& work, const std::array<uint32_t, 3>& radii)
        : canvas_(canvas), work_(work), width_(work.x1 - work.x0), height_(work.y1 - work.y0) {
        for (size_t k = 0; k < stages_.size(); ++k) {
            Stage& stage = stages_[k];
            stage.r = radii[k];
            // Rows from the one leaving the window of the chunk's first row up to the last one
            // fetched, which runs a chunk past the window of its last row.
            stage.ring_rows = 2 * kChunk + 2 * stage.r + 1;
            stage.ring.resize(size_t{stage.ring_rows} * width_ * 4);
            stage.sums.assign(size_t{width_} * 4, 0.0);
        }
    }

    /// Makes the rows [made(), end) of the blurred area; row y goes to into(y), four floats a
    /// pixel across the work area. Every source row the rows read is read now, in order.
    template <class Into>
    void make(uint32_t end, Into&& into) {
        while (stages_[2].next < end) {
            const uint32_t a = stages_[2].next, b = std::min(a + kChunk, end);
            columns(2, a, b, into);
        }
    }

private:
    static constexpr uint32_t kChunk = 64;
    static constexpr uint32_t kBlock = 16;

    struct Stage {
        uint32_t r = 1;
        uint32_t ring_rows = 0;
        std::vector<float> ring;    ///< the row pass's rows, row i at i % ring_rows
        std::vector<double> sums;   ///< the column pass's running sums, four a pixel
        uint32_t fetched = 0;       ///< rows in the ring so far
        uint32_t next = 0;          ///< the column pass's next row
    };

    float* ring_row(Stage& stage, uint32_t row) {
        return &stage.ring[size_t{row % stage.ring_rows} * width_ * 4];
    }

    // Stage k's row pass has rows [0, need) in its ring.
    void fetch(size_t k, uint32_t need) {
        Stage& stage = stages_[k];
        while (stage.fetched < need) {
            const uint32_t a = stage.fetched, b = std::min(a + kChunk, height_);
            if (k == 0) {
                imaging::run_in_parts(b - a, imaging::pass_threads(), 4, [&](size_t begin, size_t stop) {
                    for (size_t i = begin; i < stop; ++i) {
                        float* row = ring_row(stage, a + uint32_t(i));
                        for (uint32_t x = 0; x < width_; ++x) {
                            const Premultiplied p = canvas_.source_pixel(work_.x0 + x, work_.y0 + a + uint32_t(i));
                            std::copy(p.begin(), p.end(), row + size_t{x} * 4);
                        }
                    }
                });
            } else {
                columns(k - 1, a, b, [&](uint32_t y) { return ring_row(stage, y); });
            }
            imaging::run_in_parts(b - a, imaging::pass_threads(), 4, [&](size_t begin, size_t stop) {
                std::vector<float> line(size_t{width_} * 4);
                for (size_t i = begin; i < stop; ++i) {
                    float* row = ring_row(stage, a + uint32_t(i));
                    std::copy_n(row, line.size(), line.begin());
                    box_line(line.data(), 4, row, 4, width_, stage.r);
                }
            });
            stage.fetched = b;
        }
    }

    // Stage k's column pass for rows [a, b), a being its next row: row y to into(y). Like
    // box_line down each column: the window's first sum is made from the clamped rows -r..r in
    // order, and before row y > 0 the row y + r enters and the row y - 1 - r leaves.
    template <class Into>
    void columns(size_t k, uint32_t a, uint32_t b, Into&& into) {
        Stage& stage = stages_[k];
        const int64_t r = stage.r, last = int64_t{height_} - 1;
        fetch(k, uint32_t(std::min<int64_t>(int64_t{b} - 1 + r, last) + 1));
        const auto clamped = [&](int64_t i) { return uint32_t(std::clamp<int64_t>(i, 0, last)); };
        const double window = 2.0 * double(r) + 1.0;
        const size_t blocks = (size_t{width_} + kBlock - 1) / kBlock;
        imaging::run_in_parts(blocks, imaging::pass_threads(), 1, [&](size_t begin, size_t stop) {
            for (size_t block = begin; block < stop; ++block) {
                const size_t f0 = block * kBlock * 4, f1 = std::min<size_t>(f0 + kBlock * 4, size_t{width_} * 4);
                double* sums = stage.sums.data();
                for (uint32_t y = a; y < b; ++y) {
                    if (y == 0) {
                        for (int64_t i = -r; i <= r; ++i) {
                            const float* in = ring_row(stage, clamped(i));
                            for (size_t f = f0; f < f1; ++f) sums[f] += in[f];
                        }
                    } else {
                        const float* entering = ring_row(stage, clamped(int64_t{y} + r));
                        const float* leaving = ring_row(stage, clamped(int64_t{y} - 1 - r));
                        for (size_t f = f0; f < f1; ++f) {
                            sums[f] += entering[f];
                            sums[f] -= leaving[f];
                        }
                    }
                    float* out = into(y);
                    for (size_t f = f0; f < f1; ++f) out[f] = float(sums[f] / window);
                }
            }
        });
        stage.next = b;
    }

    const MosaicCanvas& canvas_;
    PixelBounds work_;
    uint32_t width_;
    uint32_t height_;
    std::array<Stage, 3> stages_;
};

// A blur region's stream starts with the band that holds the first row of its work area (the
// rows above its bounds are read before that band is written back) and ends with its bounds.
class BlurCover {
public:
    BlurCover(const MosaicCanvas& canvas, const PixelBounds& bounds, const RegionShape& shape, double sigma)
        : bounds_(bounds), shape_(shape), plan_(box_blur_plan(sigma)) {
        const uint32_t m = plan_.margin;
        work_ = {bounds.x0 > m ? bounds.x0 - m : 0, uint32_t(std::min<uint64_t>(uint64_t{bounds.x1} + m, canvas.width())),
                 bounds.y0 > m ? bounds.y0 - m : 0, uint32_t(std::min<uint64_t>(uint64_t{bounds.y1} + m, canvas.height()))};
    }

    void draw_band(MosaicCanvas& canvas, uint32_t band_y0, uint32_t band_y1) {
        if (work_.y0 >= band_y1 || done_) return;
        if (!stream_) stream_ = std::make_unique<BlurStream>(canvas, work_, plan_.radii);
        const uint32_t width = work_.x1 - work_.x0;
        const uint32_t lo = std::max(band_y0, bounds_.y0), hi = std::min(band_y1, bounds_.y1);
        const uint32_t end = std::min(band_y1, bounds_.y1);  // absolute: rows made up to here
        if (lo < hi) rows_.resize(size_t{hi - lo} * width * 4);
        scratch_.resize(size_t{width} * 4);
        stream_->make(end - work_.y0, [&](uint32_t y) {
            const uint32_t row = work_.y0 + y;
            return row >= lo && row < hi ? &rows_[size_t{row - lo} * width * 4] : scratch_.data();
        });
        if (lo < hi) {
            blend_effect(canvas, PixelBounds{bounds_.x0, bounds_.x1, lo, hi}, shape_, [&](uint32_t px, uint32_t py) {
                const float* p = &rows_[(size_t{py - lo} * width + (px - work_.x0)) * 4];
                return Premultiplied{p[0], p[1], p[2], p[3]};
            });
        }
        if (end == bounds_.y1) {
            done_ = true;
            stream_.reset();
            rows_ = {};
            scratch_ = {};
        }
    }

private:
    PixelBounds bounds_;
    RegionShape shape_;
    BoxBlurPlan plan_;
    PixelBounds work_;
    std::unique_ptr<BlurStream> stream_;
    std::vector<float> rows_;  ///< the band's rows of the blurred area
    std::vector<float> scratch_;
    bool done_ = false;
};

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
    // The covers in list order; each draws its part of every band in turn.
    std::vector<std::function<void(uint32_t, uint32_t)>> covers;
    std::vector<std::unique_ptr<MosaicCover>> mosaics;
    std::vector<std::unique_ptr<BlurCover>> blurs;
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
            case MosaicStyle::Mosaic: {
                MosaicCover& cover = *mosaics.emplace_back(std::make_unique<MosaicCover>(
                    bounds, shape, mosaic_block_size(face_size, intensity, style.adaptive_scale)));
                covers.emplace_back([&canvas, &cover](uint32_t y0, uint32_t y1) { cover.draw_band(canvas, y0, y1); });
                break;
            }
            case MosaicStyle::Blur: {
                BlurCover& cover = *blurs.emplace_back(std::make_unique<BlurCover>(
                    canvas, bounds, shape, blur_sigma(face_size, intensity, style.adaptive_scale)));
                covers.emplace_back([&canvas, &cover](uint32_t y0, uint32_t y1) { cover.draw_band(canvas, y0, y1); });
                break;
            }
            case MosaicStyle::Solid:
                covers.emplace_back([&canvas, &image, solid, bounds, shape](uint32_t, uint32_t) {
                    blend_effect(canvas, bounds, shape, [&](uint32_t px, uint32_t py) {
                        const uint8_t* s = &image.pixels[(size_t{py} * image.width + px) * 4];
                        const uint8_t rgba[4] = {solid.r, solid.g, solid.b, s[3]};
                        return premultiply(rgba);
                    });
                });
                break;
            case MosaicStyle::Sticker:
                break;
        }
    }
    for (uint32_t y0 = 0; y0 < canvas.height(); y0 += kBandRows) {
        const uint32_t y1 = uint32_t(std::min<uint64_t>(uint64_t{y0} + kBandRows, canvas.height()));
        canvas.set_band(y0, y1);
        for (const auto& cover : covers) cover(y0, y1);
        draw_stickers(canvas, stickers, style, custom_stickers);
        canvas.write_back_band(image);
    }
    return image;
}

}  // namespace morvane::face_mosaic
