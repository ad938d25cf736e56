// The composition's arithmetic stays in single precision and in the order of its formulas, so the
// back end and the screen's preview agree; the blurs are written as zero-padded sums over columns
// (the same terms in the same order as leaving out the taps beyond the grid) so they vectorise.
#include "white_bg/composition.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include "imaging/helpers/huge_pages.hpp"
#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/saturating_cast.hpp"
#include "imaging/resample/resample.hpp"

namespace morvane::white_bg {

namespace {

constexpr float kDegrees = 0.017453292f;

uint32_t to_size(float v) { return imaging::saturating_cast<uint32_t>(v); }
int32_t to_coord(float v) { return imaging::saturating_cast<int32_t>(v); }

/// Clamp to 0..255, add 0.5, truncate.
uint8_t to_channel(float v) {
    v = std::clamp(v, 0.0f, 255.0f);
    return uint8_t(v + 0.5f);
}

/// Rows are spread over a few threads once the canvas is large enough to be worth it. Few: a
/// thread is started per pass, and starting many costs more here than the passes save.
void for_rows(uint32_t rows, uint64_t row_cost, const std::function<void(size_t, size_t)>& body) {
    const size_t min_part = std::max<size_t>(1, size_t(65536 / std::max<uint64_t>(row_cost, 1)));
    imaging::run_in_parts(rows, imaging::pass_threads(), min_part, body);
}

/// Packs count RGBA pixels to RGB in place, in order. Pixel i's four bytes are copied whole to 3i:
/// the fourth lands on byte 3i + 3, which pixel i + 1 overwrites next, and it never reaches the
/// bytes still to be read (pixel i + 1 starts at 4i + 4). The last pixel is copied in three.
void pack_rgba_to_rgb(uint8_t* p, size_t count) {
    if (count == 0) return;
    for (size_t i = 0; i + 1 < count; ++i) {
        uint32_t px;
        std::memcpy(&px, p + i * 4, 4);
        std::memcpy(p + i * 3, &px, 4);
    }
    std::memmove(p + (count - 1) * 3, p + (count - 1) * 4, 3);
}

struct Grid {
    uint32_t w = 0, h = 0;
    std::vector<float> cells;
    float* row(uint32_t r) { return cells.data() + size_t(r) * w; }
    const float* row(uint32_t r) const { return cells.data() + size_t(r) * w; }
};

/// The cut-out's alpha at mw x mh (bilinear, no alpha weighting); the unscaled alpha when the
/// resampler refuses.
std::vector<uint8_t> mask_alpha(const imaging::RgbaImage& cutout, uint32_t& mw, uint32_t& mh) {
    std::vector<uint8_t> alpha;
    imaging::resize_huge(alpha, size_t(cutout.width) * cutout.height);
    // Bound by memory: a few threads read the cut-out faster than one.
    const size_t width = cutout.width;
    for_rows(cutout.height, width, [&](size_t begin, size_t end) {
        const uint8_t* src = cutout.pixels.data() + begin * width * 4;
        uint8_t* out = alpha.data() + begin * width;
        for (size_t i = 0; i < (end - begin) * width; ++i) out[i] = src[i * 4 + 3];
    });
    if (cutout.width == mw && cutout.height == mh) return alpha;
    imaging::ResizeOptions options;
    options.premultiply_alpha = false;
    options.threads = uint32_t(imaging::pass_threads());
    auto scaled = imaging::resize_plane_u8(alpha, cutout.width, cutout.height, 1, mw, mh,
                                           imaging::ResampleKernel::Bilinear, options);
    if (scaled) return std::move(*scaled);
    mw = cutout.width;
    mh = cutout.height;
    return alpha;
}

/// Bilinear weights of one axis at f (indices clamped to 0..n-1).
struct Tap2 {
    uint32_t i0, i1;
    float t;
};
Tap2 clamped_taps(float f, uint32_t n) {
    const float fl = std::floor(f);
    const int64_t last = int64_t(n) - 1;
    const int64_t i0 = std::clamp<int64_t>(int64_t(fl), 0, last);
    const int64_t i1 = std::clamp<int64_t>(int64_t(fl) + 1, 0, last);
    return {uint32_t(i0), uint32_t(i1), f - fl};
}

/// The coverage grid M of the placed cut-out.
Grid coverage_grid(const imaging::RgbaImage& cutout, CanvasSize canvas, const PlaceRect& rect, CanvasSize work) {
    const float qx = rect.x / float(canvas.width), qy = rect.y / float(canvas.height);
    const float qw = rect.w / float(canvas.width), qh = rect.h / float(canvas.height);
    uint32_t mw = std::max<uint32_t>(to_size(std::round(qw * float(work.width))), 1);
    uint32_t mh = std::max<uint32_t>(to_size(std::round(qh * float(work.height))), 1);
    const std::vector<uint8_t> alpha = mask_alpha(cutout, mw, mh);
    const auto a = [&](uint32_t x, uint32_t y) { return float(alpha[size_t(y) * mw + x]) / 255.0f; };

    Grid m{work.width, work.height, std::vector<float>(size_t(work.width) * work.height, 0.0f)};
    std::vector<Tap2> cols(work.width);
    std::vector<bool> col_inside(work.width, false);
    for (uint32_t c = 0; c < work.width; ++c) {
        const float u = ((float(c) + 0.5f) / float(work.width) - qx) / std::max(qw, 0.0001f);
        if (!(u >= 0.0f && u <= 1.0f)) continue;
        col_inside[c] = true;
        cols[c] = clamped_taps(u * float(mw) - 0.5f, mw);
    }
    for (uint32_t r = 0; r < work.height; ++r) {
        const float v = ((float(r) + 0.5f) / float(work.height) - qy) / std::max(qh, 0.0001f);
        if (!(v >= 0.0f && v <= 1.0f)) continue;
        const Tap2 ty = clamped_taps(v * float(mh) - 0.5f, mh);
        float* out = m.row(r);
        for (uint32_t c = 0; c < work.width; ++c) {
            if (!col_inside[c]) continue;
            const Tap2& tx = cols[c];
            out[c] = ((1.0f - tx.t) * a(tx.i0, ty.i0) + tx.t * a(tx.i1, ty.i0)) * (1.0f - ty.t) +
                     ((1.0f - tx.t) * a(tx.i0, ty.i1) + tx.t * a(tx.i1, ty.i1)) * ty.t;
        }
    }
    return m;
}

/// The rows and columns of a grid that hold anything but zeros.
struct Span {
    uint32_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;
    bool empty = true;

    void add(uint32_t r, uint32_t c) {
        if (empty) {
            *this = {r, r, c, c, false};
            return;
        }
        last_row = r;
        first_col = std::min(first_col, c);
        last_col = std::max(last_col, c);
    }
    bool holds_row(int64_t r) const { return !empty && r >= first_row && r <= last_row; }
    bool holds_col(int64_t c) const { return !empty && c >= first_col && c <= last_col; }
};
Span nonzero_span(const Grid& g) {
    Span span;
    for (uint32_t r = 0; r < g.h; ++r) {
        const float* row = g.row(r);
        for (uint32_t c = 0; c < g.w; ++c) {
            if (row[c] != 0.0f) span.add(r, c);
        }
    }
    return span;
}

/// dst[i] = (((dst[i] + w[0] x src[i]) + w[1] x src[i + stride]) + ...) over `taps` taps: the same
/// sum per element in every build, only wider registers where the processor has them (no fused
/// multiply-add, which would round differently). Each output stays in a register across all the
/// taps rather than going through memory once per tap.
__attribute__((target_clones("avx2", "default"))) void add_taps(float* dst, const float* src, size_t stride,
                                                                  const float* weights, uint32_t taps,
                                                                  uint32_t count) {
    using Lanes = float __attribute__((vector_size(32)));
    constexpr uint32_t kLanes = 8, kGroup = 4 * kLanes;
    uint32_t i = 0;
    // Four named accumulators: an array of them was kept in memory and stored back every tap.
    for (; i + kGroup <= count; i += kGroup) {
        Lanes a0, a1, a2, a3, v;
        std::memcpy(&a0, dst + i, sizeof a0);
        std::memcpy(&a1, dst + i + kLanes, sizeof a1);
        std::memcpy(&a2, dst + i + 2 * kLanes, sizeof a2);
        std::memcpy(&a3, dst + i + 3 * kLanes, sizeof a3);
        for (uint32_t k = 0; k < taps; ++k) {
            const float* p = src + k * stride + i;
            const Lanes w = Lanes{} + weights[k];
            std::memcpy(&v, p, sizeof v);
            a0 = a0 + w * v;
            std::memcpy(&v, p + kLanes, sizeof v);
            a1 = a1 + w * v;
            std::memcpy(&v, p + 2 * kLanes, sizeof v);
            a2 = a2 + w * v;
            std::memcpy(&v, p + 3 * kLanes, sizeof v);
            a3 = a3 + w * v;
        }
        std::memcpy(dst + i, &a0, sizeof a0);
        std::memcpy(dst + i + kLanes, &a1, sizeof a1);
        std::memcpy(dst + i + 2 * kLanes, &a2, sizeof a2);
        std::memcpy(dst + i + 3 * kLanes, &a3, sizeof a3);
    }
    for (; i + kLanes <= count; i += kLanes) {
        Lanes a, v;
        std::memcpy(&a, dst + i, sizeof a);
        for (uint32_t k = 0; k < taps; ++k) {
            std::memcpy(&v, src + k * stride + i, sizeof v);
            a = a + (Lanes{} + weights[k]) * v;
        }
        std::memcpy(dst + i, &a, sizeof a);
    }
    for (; i < count; ++i) {
        float a = dst[i];
        for (uint32_t k = 0; k < taps; ++k) a += weights[k] * src[k * stride + i];
        dst[i] = a;
    }
}

/// One shadow layer: S, M sampled bilinearly at (c - dx, r - dy) and zero outside the grid, then
/// blurred separably, taps beyond the grid left out (the weights are not renormalised).
///
/// Work is confined to a box that holds every non-zero cell: the cells of S none of whose taps
/// reach M's non-zero span, and the blur terms of zero cells, are zeros that add nothing, so the
/// sums are those of the full formulas. S is made a row at a time inside the row pass, and both
/// passes are exposed row by row so that the layers share each parallel pass (a pass starts its
/// threads afresh).
class ShadowLayer {
public:
    ShadowLayer(const Grid& m, const Span& m_span, float dx, float dy, std::vector<float> kernel)
        : m_(m), dy_(dy), kernel_(std::move(kernel)), columns_(m.w) {
        if (m_span.empty) return;
        const float w = float(m.w), h = float(m.h);
        // The shift is the same for every cell, so each column's taps are worked out once.
        uint32_t first_col = m.w, last_col = 0;
        for (uint32_t c = 0; c < m.w; ++c) {
            const float sx = float(c) - dx;
            ColumnTaps& t = columns_[c];
            t.inside = !(sx < -1.0f || sx >= w);
            if (!t.inside) continue;
            const float fx = std::floor(sx);
            t.tx = sx - fx;
            t.x0 = int64_t(fx);
            t.x1 = t.x0 + 1;
            t.x0_in = t.x0 >= 0 && t.x0 < int64_t(m.w);
            t.x1_in = t.x1 >= 0 && t.x1 < int64_t(m.w);
            t.reaches = m_span.holds_col(t.x0) || m_span.holds_col(t.x1);
            if (!t.reaches) continue;
            first_col = std::min(first_col, c);
            last_col = c;
        }
        for (uint32_t r = 0; r < m.h && first_col <= last_col; ++r) {
            const float sy = float(r) - dy;
            if (sy < -1.0f || sy >= h) continue;
            const int64_t y0 = int64_t(std::floor(sy));
            if (!m_span.holds_row(y0) && !m_span.holds_row(y0 + 1)) continue;
            box_.add(r, first_col);
            box_.add(r, last_col);
        }
        if (box_.empty) return;
        radius_ = uint32_t(kernel_.size() - 1) / 2;
        // Output columns that can be non-zero.
        c0_ = box_.first_col > radius_ ? box_.first_col - radius_ : 0;
        cols_ = std::min(m.w - 1, box_.last_col + radius_) - c0_ + 1;
        horizontal_.assign(size_t(box_.last_row - box_.first_row + 1) * m.w, 0.0f);
    }

    /// Cost of one row of a pass, to size the parallel parts.
    uint64_t row_cost() const { return uint64_t(cols_) * kernel_.size(); }

    /// The row pass of row r; `padded` is the caller's scratch.
    void horizontal_row(uint32_t r, std::vector<float>& padded) {
        if (!box_.holds_row(r)) return;
        // padded[j] is S at column c0 - radius + j, zero outside the grid.
        padded.assign(size_t(cols_) + 2 * radius_, 0.0f);
        const float sy = float(r) - dy_;
        const float fy = std::floor(sy);
        const float ty = sy - fy;
        const int64_t y0 = int64_t(fy), y1 = y0 + 1;
        const bool y0_in = y0 >= 0 && y0 < int64_t(m_.h), y1_in = y1 >= 0 && y1 < int64_t(m_.h);
        const auto at = [&](bool xin, bool yin, int64_t x, int64_t y) {
            return xin && yin ? m_.row(uint32_t(y))[x] : 0.0f;
        };
        const int64_t from = std::max<int64_t>(box_.first_col, int64_t(c0_) - radius_);
        const int64_t to = std::min<int64_t>(box_.last_col, int64_t(c0_) - radius_ + int64_t(padded.size()) - 1);
        for (int64_t c = from; c <= to; ++c) {
            const ColumnTaps& t = columns_[size_t(c)];
            if (!t.inside || !t.reaches) continue;
            padded[size_t(c - (int64_t(c0_) - radius_))] =
                ((1.0f - t.tx) * at(t.x0_in, y0_in, t.x0, y0) + t.tx * at(t.x1_in, y0_in, t.x1, y0)) * (1.0f - ty) +
                ((1.0f - t.tx) * at(t.x0_in, y1_in, t.x0, y1) + t.tx * at(t.x1_in, y1_in, t.x1, y1)) * ty;
        }
        add_taps(horizontal_row_data(r) + c0_, padded.data(), 1, kernel_.data(), uint32_t(kernel_.size()), cols_);
    }

    /// Row r of the blurred layer into out (the grid's width, zero on entry), once every row pass
    /// is done.
    void vertical_row(uint32_t r, float* out) const {
        if (box_.empty) return;
        // The taps whose source rows lie in the box (the others are skipped, as zero terms).
        const int64_t top = int64_t(r) - radius_;
        const int64_t k0 = std::max<int64_t>(0, int64_t(box_.first_row) - top);
        const int64_t k1 = std::min<int64_t>(int64_t(kernel_.size()) - 1, int64_t(box_.last_row) - top);
        if (k0 > k1) return;
        add_taps(out + c0_, horizontal_.data() + size_t(top + k0 - box_.first_row) * m_.w + c0_, m_.w,
                 kernel_.data() + k0, uint32_t(k1 - k0 + 1), cols_);
    }

private:
    struct ColumnTaps {
        int64_t x0 = 0, x1 = 0;
        float tx = 0.0f;
        bool inside = false, x0_in = false, x1_in = false, reaches = false;
    };

    float* horizontal_row_data(uint32_t r) { return horizontal_.data() + size_t(r - box_.first_row) * m_.w; }

    const Grid& m_;
    float dy_;
    std::vector<float> kernel_;
    std::vector<ColumnTaps> columns_;
    Span box_;
    uint32_t radius_ = 0, c0_ = 0, cols_ = 0;
    std::vector<float> horizontal_;  // the row pass, rows of the box only
};

}  // namespace

CanvasSize canvas_size(WhiteBgCanvasPreset preset, uint32_t source_width, uint32_t source_height) {
    switch (preset) {
        case WhiteBgCanvasPreset::Square1200: return {1200, 1200};
        case WhiteBgCanvasPreset::Square800: return {800, 800};
        case WhiteBgCanvasPreset::Square2000: return {2000, 2000};
        case WhiteBgCanvasPreset::Portrait34: return {1200, 1600};
        case WhiteBgCanvasPreset::Original: break;
    }
    return {std::max<uint32_t>(source_width, 1), std::max<uint32_t>(source_height, 1)};
}

PlaceRect place_rect(CanvasSize canvas, uint32_t cutout_width, uint32_t cutout_height, float content_ratio,
                     float offset_x, float offset_y) {
    const float r = std::clamp(content_ratio, 0.2f, 0.95f);
    const float cw = float(std::max<uint32_t>(cutout_width, 1)), ch = float(std::max<uint32_t>(cutout_height, 1));
    const float canvas_w = float(canvas.width), canvas_h = float(canvas.height);
    const float s = std::min(r * canvas_w / cw, r * canvas_h / ch);
    const float w = std::max(std::round(s * float(cutout_width)), 1.0f);
    const float h = std::max(std::round(s * float(cutout_height)), 1.0f);
    const float x = (canvas_w - w) * 0.5f + std::clamp(offset_x, -0.5f, 0.5f) * canvas_w;
    const float y = (canvas_h - h) * 0.5f + std::clamp(offset_y, -0.5f, 0.5f) * canvas_h;
    return {x, y, w, h};
}

std::expected<imaging::RgbaImage, std::string> place_subject_on_canvas(const imaging::RgbaImage& cutout,
                                                                       CanvasSize canvas, const PlaceRect& rect) {
    const uint32_t tw = std::max<uint32_t>(to_size(std::round(rect.w)), 1);
    const uint32_t th = std::max<uint32_t>(to_size(std::round(rect.h)), 1);
    imaging::RgbaImage scaled;
    const imaging::RgbaImage* subject = &cutout;
    if (cutout.width != tw || cutout.height != th) {
        auto view = imaging::wrap_rgba(cutout);
        if (!view) return std::unexpected("subject buffer error: " + view.error());
        imaging::ResizeOptions options;
        options.threads = uint32_t(imaging::pass_threads());
        auto pixels = imaging::resample_pixels(*view, tw, th, imaging::ResampleKernel::Lanczos3, options);
        if (!pixels) return std::unexpected("subject resize failed: " + pixels.error());
        scaled = imaging::RgbaImage{tw, th, std::move(*pixels)};
        subject = &scaled;
    }
    const int64_t x0 = to_coord(std::round(rect.x)), y0 = to_coord(std::round(rect.y));
    imaging::RgbaImage out{canvas.width, canvas.height, {}};
    imaging::resize_huge(out.pixels, imaging::RgbaImage::byte_size(canvas.width, canvas.height));
    // The visible columns of the subject, then a row copy each.
    const int64_t left = std::max<int64_t>(0, -x0);
    const int64_t right = std::min<int64_t>(subject->width, int64_t(canvas.width) - x0);
    if (right <= left) return out;
    for (uint32_t j = 0; j < subject->height; ++j) {
        const int64_t y = y0 + j;
        if (y < 0 || y >= int64_t(canvas.height)) continue;
        std::memcpy(out.pixels.data() + (size_t(y) * canvas.width + size_t(x0 + left)) * 4,
                    subject->pixels.data() + (size_t(j) * subject->width + size_t(left)) * 4,
                    size_t(right - left) * 4);
    }
    return out;
}

ShadowMap::ShadowMap(CanvasSize canvas, uint32_t grid_width, uint32_t grid_height, std::vector<float> grid)
    : canvas_(canvas), grid_width_(grid_width), grid_height_(grid_height), grid_(std::move(grid)) {
    if (grid_.empty() || (grid_width_ == canvas_.width && grid_height_ == canvas_.height)) return;
    columns_.resize(canvas_.width);
    for (uint32_t x = 0; x < canvas_.width; ++x) {
        const float sx = (float(x) + 0.5f) * float(grid_width_) / float(canvas_.width) - 0.5f;
        const Tap2 t = clamped_taps(sx, grid_width_);
        columns_[x] = {t.i0, t.i1, t.t};
    }
}

void ShadowMap::canvas_row(uint32_t y, std::span<float> out) const {
    if (grid_.empty()) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    if (columns_.empty()) {
        std::memcpy(out.data(), grid_.data() + size_t(y) * grid_width_, sizeof(float) * canvas_.width);
        return;
    }
    const float sy = (float(y) + 0.5f) * float(grid_height_) / float(canvas_.height) - 0.5f;
    const Tap2 ty = clamped_taps(sy, grid_height_);
    const float* r0 = grid_.data() + size_t(ty.i0) * grid_width_;
    const float* r1 = grid_.data() + size_t(ty.i1) * grid_width_;
    for (uint32_t x = 0; x < canvas_.width; ++x) {
        const Column& c = columns_[x];
        out[x] = ((1.0f - c.tx) * r0[c.x0] + c.tx * r0[c.x1]) * (1.0f - ty.t) +
                 ((1.0f - c.tx) * r1[c.x0] + c.tx * r1[c.x1]) * ty.t;
    }
}

float ShadowMap::at(uint32_t x, uint32_t y) const {
    std::vector<float> row(canvas_.width);
    canvas_row(y, row);
    return row[x];
}

CanvasSize shadow_grid_size(CanvasSize canvas) {
    const float k = std::min(512.0f / float(std::max(canvas.width, canvas.height)), 1.0f);
    return {std::max<uint32_t>(to_size(std::round(float(canvas.width) * k)), 32),
            std::max<uint32_t>(to_size(std::round(float(canvas.height) * k)), 32)};
}

std::vector<float> gaussian_kernel(float sigma) {
    if (!(sigma >= 0.3f)) return {1.0f};
    const int32_t radius = std::clamp<int32_t>(int32_t(std::ceil(3.0f * sigma)), 1, 96);
    std::vector<float> taps;
    taps.reserve(size_t(radius) * 2 + 1);
    float sum = 0.0f;
    for (int32_t i = -radius; i <= radius; ++i) {
        const float v = std::exp(-float(i * i) / (2.0f * sigma * sigma));
        taps.push_back(v);
        sum += v;
    }
    for (float& t : taps) t /= sum;
    return taps;
}

ShadowMap render_flat_lay_shadow(const imaging::RgbaImage& cutout, CanvasSize canvas, const PlaceRect& rect,
                                 const ShadowLight& light) {
    const CanvasSize work = shadow_grid_size(canvas);
    const float intensity = std::clamp(light.intensity, 0.0f, 1.0f);
    if (!(intensity > 0.001f) || cutout.width == 0 || cutout.height == 0) return ShadowMap(canvas, work.width, work.height, {});
    const float d = float(std::max(work.width, work.height));
    const Grid m = coverage_grid(cutout, canvas, rect, work);

    const float e = std::clamp(light.elevation, 15.0f, 85.0f);
    const float t = std::tan(e * kDegrees);
    const float len = std::min(1.0f / t, 2.6f);
    const float soft = std::clamp(light.softness, 0.0f, 1.0f);
    const float a_factor = 0.45f + 0.85f * len;
    const float b_factor = 0.55f + 1.05f * soft;
    const float az = light.azimuth * kDegrees;
    const float dxu = -std::sin(az), dyu = -std::cos(az);
    struct Layer {
        float offset, blur, weight;
    };
    const Layer layers[3] = {{0.005f * a_factor, 0.006f * b_factor, 0.28f},
                             {0.014f * a_factor, 0.022f * b_factor, 0.22f},
                             {0.028f * a_factor, 0.052f * b_factor, 0.14f}};

    const Span m_span = nonzero_span(m);
    std::vector<ShadowLayer> blurs;
    blurs.reserve(3);
    uint64_t row_cost = 0;
    for (const Layer& layer : layers) {
        blurs.emplace_back(m, m_span, dxu * layer.offset * d, dyu * layer.offset * d,
                           gaussian_kernel(std::max(layer.blur * d, 1.0f)));
        row_cost += blurs.back().row_cost();
    }
    for_rows(m.h, row_cost, [&](size_t begin, size_t end) {
        std::vector<float> padded;
        for (size_t r = begin; r < end; ++r)
            for (ShadowLayer& blur : blurs) blur.horizontal_row(uint32_t(r), padded);
    });
    std::vector<float> lit(m.cells.size(), 1.0f);
    for_rows(m.h, row_cost, [&](size_t begin, size_t end) {
        std::vector<float> blurred(m.w);
        for (size_t r = begin; r < end; ++r) {
            float* out = lit.data() + r * m.w;
            for (size_t k = 0; k < 3; ++k) {
                std::fill(blurred.begin(), blurred.end(), 0.0f);
                blurs[k].vertical_row(uint32_t(r), blurred.data());
                const float weight = layers[k].weight;
                for (uint32_t c = 0; c < m.w; ++c) {
                    out[c] = out[c] * (1.0f - std::clamp(blurred[c] * weight * intensity, 0.0f, 0.85f));
                }
            }
            for (uint32_t c = 0; c < m.w; ++c) out[c] = std::clamp(1.0f - out[c], 0.0f, 1.0f);
        }
    });
    return ShadowMap(canvas, work.width, work.height, std::move(lit));
}

imaging::RgbImage composite_over_background(imaging::RgbaImage canvas, imaging::RgbColor background) {
    const float bg[3] = {float(background.r), float(background.g), float(background.b)};
    const size_t count = size_t(canvas.width) * canvas.height;
    uint8_t* p = canvas.pixels.data();
    // In place: pixel i's three bytes land at 3i, never past the four read at 4i.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* src = p + i * 4;
        const float alpha = float(src[3]) / 255.0f;
        uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) rgb[c] = to_channel((1.0f - alpha) * bg[c] + alpha * float(src[c]));
        p[i * 3] = rgb[0];
        p[i * 3 + 1] = rgb[1];
        p[i * 3 + 2] = rgb[2];
    }
    canvas.pixels.resize(count * 3);
    canvas.pixels.shrink_to_fit();
    return imaging::RgbImage{canvas.width, canvas.height, std::move(canvas.pixels)};
}

imaging::RgbImage composite_with_shadow(imaging::RgbaImage canvas, const ShadowMap& shadow,
                                        imaging::RgbColor background) {
    const float bg[3] = {float(background.r), float(background.g), float(background.b)};
    const uint32_t width = canvas.width, height = canvas.height;
    uint8_t* p = canvas.pixels.data();
    // Rows are blended in parallel into their RGBA place first (alpha byte kept), then packed in
    // order, so no row is overwritten before it is read.
    for_rows(height, uint64_t(width) * 8, [&](size_t begin, size_t end) {
        std::vector<float> row(width);
        for (size_t y = begin; y < end; ++y) {
            shadow.canvas_row(uint32_t(y), row);
            uint8_t* px = p + y * size_t(width) * 4;
            for (uint32_t x = 0; x < width; ++x, px += 4) {
                // Shortcuts with the same results: an opaque pixel keeps its colour (its background
                // term is a zero), a clear one is the shaded background (its own term is).
                if (px[3] == 255) continue;
                if (px[3] == 0 && !(row[x] > 0.0f)) {  // unshaded: g is 1, the background itself
                    px[0] = background.r, px[1] = background.g, px[2] = background.b;
                    continue;
                }
                const float g = 1.0f - std::clamp(row[x], 0.0f, 1.0f);
                if (px[3] == 0) {
                    for (int c = 0; c < 3; ++c) px[c] = to_channel(g * bg[c]);
                    continue;
                }
                const float alpha = float(px[3]) / 255.0f;
                for (int c = 0; c < 3; ++c) px[c] = to_channel(g * bg[c] * (1.0f - alpha) + alpha * float(px[c]));
            }
        }
    });
    const size_t count = size_t(width) * height;
    pack_rgba_to_rgb(p, count);
    canvas.pixels.resize(count * 3);
    canvas.pixels.shrink_to_fit();
    return imaging::RgbImage{width, height, std::move(canvas.pixels)};
}

std::expected<std::vector<uint8_t>, std::string> encode_white_bg_output(const imaging::RgbImage& image,
                                                                        OutputFormat format, uint8_t quality) {
    const uint8_t q = std::clamp<uint8_t>(quality, 10, 100);
    switch (format) {
        case OutputFormat::Jpeg: return imaging::encode_jpeg(image, q);
        case OutputFormat::Png: return imaging::encode_png(widen_to_rgba(image));
        case OutputFormat::Webp: return imaging::encode_webp(widen_to_rgba(image), q);
    }
    return std::unexpected(std::string("unknown output format"));
}

imaging::RgbaImage widen_to_rgba(const imaging::RgbImage& image) {
    const size_t count = size_t(image.width) * image.height;
    imaging::RgbaImage out{image.width, image.height, std::vector<uint8_t>(count * 4)};
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(out.pixels.data() + i * 4, image.pixels.data() + i * 3, 3);
        out.pixels[i * 4 + 3] = 255;
    }
    return out;
}

std::expected<imaging::RgbImage, std::string> compose_white_bg(
    const imaging::RgbaImage& cutout, CanvasSize canvas, const WhiteBgStepConfig& settings,
    imaging::RgbColor background, const std::function<std::expected<void, std::string>()>& between) {
    const PlaceRect rect =
        place_rect(canvas, cutout.width, cutout.height, settings.content_ratio, settings.offset_x, settings.offset_y);
    if (settings.shadow_mode != WhiteBgShadowMode::FlatLay) {
        auto placed = place_subject_on_canvas(cutout, canvas, rect);
        if (!placed) return std::unexpected(std::move(placed.error()));
        return composite_over_background(std::move(*placed), background);
    }
    // The subject and its shadow only read the cut-out: they are made side by side. A failure on
    // either side is carried back to this thread (a worker must not throw).
    std::expected<imaging::RgbaImage, std::string> placed = std::unexpected(std::string());
    ShadowMap shadow;
    std::exception_ptr failed[2];
    imaging::run_in_parts(2, 2, 1, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            try {
                if (k == 0) {
                    placed = place_subject_on_canvas(cutout, canvas, rect);
                } else {
                    shadow = render_flat_lay_shadow(cutout, canvas, rect,
                                                    {settings.light_azimuth, settings.light_elevation,
                                                     settings.shadow_intensity, settings.shadow_softness});
                }
            } catch (...) {
                failed[k] = std::current_exception();
            }
        }
    });
    for (const std::exception_ptr& failure : failed) {
        if (failure) std::rethrow_exception(failure);
    }
    if (!placed) return std::unexpected(std::move(placed.error()));
    if (between) {
        if (auto go_on = between(); !go_on) return std::unexpected(std::move(go_on.error()));
    }
    return composite_with_shadow(std::move(*placed), shadow, background);
}

}  // namespace morvane::white_bg
