// The compositor works backwards: for each canvas pixel centre inside the transformed source it
// finds the source point, so every canvas pixel is written once per drawing and the cost follows
// the area covered, not the source's size.
#include "watermark/stamp_compositor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "imaging/helpers/parallel_parts.hpp"

namespace morvane::watermark {

Affine Affine::rotation_degrees(double degrees) {
    const double t = degrees * std::numbers::pi / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    return {c, s, -s, c, 0, 0};
}

Affine Affine::then(const Affine& n) const {
    return {n.xx * xx + n.xy * yx, n.yx * xx + n.yy * yx, n.xx * xy + n.xy * yy,
            n.yx * xy + n.yy * yy, n.xx * x0 + n.xy * y0 + n.x0, n.yx * x0 + n.yy * y0 + n.y0};
}

namespace {

// Whole pixels of a buffer in parts on a few threads: these passes are bound by memory bandwidth.
template <class Body>
void over_pixels(size_t bytes, const Body& body) {
    const size_t pixels = bytes / 4;
    imaging::run_in_parts(pixels, pixels >= (size_t{1} << 20) ? imaging::pass_threads() : 1, size_t{1} << 18,
                          [&](size_t begin, size_t end) { body(begin * 4, end * 4); });
}

}  // namespace

std::vector<uint8_t> premultiply_rgba(std::span<const uint8_t> rgba) {
    // A copy changed in place: an opaque photo is then mostly a memory copy.
    std::vector<uint8_t> out(rgba.begin(), rgba.end());
    premultiply_rgba_in_place(out);
    return out;
}

void premultiply_rgba_in_place(std::span<uint8_t> pixels) {
    over_pixels(pixels.size(), [&](size_t from, size_t to) {
        for (size_t i = from; i < to; i += 4) {
            const unsigned a = pixels[i + 3];
            if (a == 255) continue;
            for (size_t c = 0; c < 3; ++c) pixels[i + c] = a == 0 ? 0 : uint8_t((pixels[i + c] * a + 127) / 255);
        }
    });
}

void unpremultiply_rgba(std::span<uint8_t> pixels) {
    over_pixels(pixels.size(), [&](size_t from, size_t to) {
        for (size_t i = from; i < to; i += 4) {
            const unsigned a = pixels[i + 3];
            if (a == 255) continue;
            for (size_t c = 0; c < 3; ++c)
                pixels[i + c] = a == 0 ? 0 : uint8_t(std::min((pixels[i + c] * 255u + a / 2) / a, 255u));
        }
    });
}

namespace {

// The x interval (open) on which lo < start + step * x < hi; empty when lo >= hi.
struct Span {
    double from = -HUGE_VAL;
    double to = HUGE_VAL;
};

void narrow(Span& span, double start, double step, double lo, double hi) {
    if (step == 0) {
        if (!(start > lo && start < hi)) span = {1, 0};
        return;
    }
    double a = (lo - start) / step, b = (hi - start) / step;
    if (a > b) std::swap(a, b);
    span.from = std::max(span.from, a);
    span.to = std::min(span.to, b);
}

}  // namespace

PreparedSource prepare_source(const PixmapView& source) {
    PreparedSource prepared{source.width, source.height, {}};
    const size_t stride = size_t(source.width) + 2;
    prepared.words.assign(stride * (size_t(source.height) + 2), 0);
    for (uint32_t y = 0; y < source.height; ++y)
        std::memcpy(&prepared.words[(y + 1) * stride + 1], source.pixels.data() + size_t(y) * source.width * 4,
                    size_t(source.width) * 4);
    return prepared;
}

namespace {

constexpr uint32_t kEven = 0x00FF00FF;  // red and blue of a little-endian RGBA word; >> 8 gives green and alpha

// a x (256 - w) + b x w over 256, rounded, two channels at once.
inline uint32_t lerp_pair(uint32_t a, uint32_t b, uint32_t w) {
    return ((a * (256 - w) + b * w + 0x00800080) >> 8) & kEven;
}

inline uint32_t lerp_word(uint32_t a, uint32_t b, uint32_t w) {
    return lerp_pair(a & kEven, b & kEven, w) | lerp_pair((a >> 8) & kEven, (b >> 8) & kEven, w) << 8;
}

// Each channel x m / 255, rounded, two channels at once (m <= 255).
inline uint32_t scale_pair_255(uint32_t pair, uint32_t m) {
    uint32_t t = pair * m + 0x00800080;
    return ((t + ((t >> 8) & kEven)) >> 8) & kEven;
}

inline uint32_t load_word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

}  // namespace

void draw_pixmap(Pixmap& canvas, const PreparedSource& source, const Affine& t, float opacity, uint32_t row_begin,
                 uint32_t row_end) {
    const float f = std::clamp(opacity, 0.0f, 1.0f);
    if (f <= 0 || source.width == 0 || source.height == 0 || canvas.width == 0) return;
    const double det = t.xx * t.yy - t.xy * t.yx;
    if (!std::isfinite(det) || std::abs(det) < 1e-300) return;
    // Inverse: canvas point to source point.
    const double ia = t.yy / det, ib = -t.xy / det, ic = -t.yx / det, id = t.xx / det;
    const double sw = source.width, sh = source.height;
    const uint64_t pw = source.width, ph = source.height;
    const size_t stride = size_t(source.width) + 2;
    const uint32_t* words = source.words.data();
    const uint32_t alpha = uint32_t(std::lround(f * 256.0f));  // 0..256
    // Source positions in 32.32 fixed point: exact enough over a row of any length.
    constexpr double kOne = 4294967296.0;
    const int64_t du = int64_t(std::llround(ia * kOne)), dv = int64_t(std::llround(ic * kOne));
    row_end = std::min(row_end, canvas.height);

    // The row spans first, then drawn in blocks of rows and columns: a turned source is walked
    // across its rows, and a block keeps the rows it reads in cache.
    struct RowSpan {
        int64_t begin, end, u, v;
    };
    constexpr uint32_t kBlockRows = 16;
    constexpr int64_t kBlockColumns = 64;
    RowSpan spans[kBlockRows];
    for (uint32_t block = row_begin; block < row_end; block += kBlockRows) {
        const uint32_t rows = std::min(kBlockRows, row_end - block);
        int64_t left = INT64_MAX, right = INT64_MIN;
        for (uint32_t r = 0; r < rows; ++r) {
            // Source sample position (pixel centres at +0.5) of canvas pixel x on this row:
            // u = u0 + ia * x, v = v0 + ic * x.
            const double qy = block + r + 0.5 - t.y0;
            const double u0 = ia * (0.5 - t.x0) + ib * qy - 0.5;
            const double v0 = ic * (0.5 - t.x0) + id * qy - 0.5;
            Span span;
            narrow(span, u0, ia, -1.0, sw);
            narrow(span, v0, ic, -1.0, sh);
            RowSpan& row = spans[r];
            row = {0, 0, 0, 0};
            if (!(span.from < span.to)) continue;
            // Clamped as floats first: an axis the row does not move along leaves the span unbounded.
            const double width = canvas.width;
            row.begin = int64_t(std::clamp(std::floor(span.from) - 1, 0.0, width));
            row.end = int64_t(std::clamp(std::ceil(span.to) + 1, 0.0, width));
            if (row.begin >= row.end) continue;
            row.u = int64_t(std::llround((u0 + ia * double(row.begin)) * kOne));
            row.v = int64_t(std::llround((v0 + ic * double(row.begin)) * kOne));
            left = std::min(left, row.begin);
            right = std::max(right, row.end);
        }
        for (int64_t column = left; column < right; column += kBlockColumns) {
            for (uint32_t r = 0; r < rows; ++r) {
                const RowSpan& row = spans[r];
                const int64_t from = std::max(row.begin, column), to = std::min(row.end, column + kBlockColumns);
                if (from >= to) continue;
                int64_t u = row.u + du * (from - row.begin), v = row.v + dv * (from - row.begin);
                uint8_t* pixels = canvas.pixels.data() + size_t(block + r) * canvas.width * 4;
                for (int64_t x = from; x < to; ++x, u += du, v += dv) {
                    // Taps i0, i0 + 1 of a position in [-1, width): in the border-padded words.
                    const int64_t i0 = u >> 32, j0 = v >> 32;
                    if (uint64_t(i0 + 1) > pw || uint64_t(j0 + 1) > ph) continue;
                    const uint32_t* p = words + size_t(j0 + 1) * stride + size_t(i0 + 1);
                    const uint32_t p00 = p[0], p10 = p[1], p01 = p[stride], p11 = p[stride + 1];
                    if ((p00 | p10 | p01 | p11) == 0) continue;
                    const uint32_t wx = uint32_t(u >> 24) & 0xFF, wy = uint32_t(v >> 24) & 0xFF;
                    const uint32_t sample = lerp_word(lerp_word(p00, p10, wx), lerp_word(p01, p11, wx), wy);
                    // The opacity, then source-over: dst = src + dst x (255 - src alpha) / 255.
                    const uint32_t src =
                        lerp_pair(0, sample & kEven, alpha) | lerp_pair(0, (sample >> 8) & kEven, alpha) << 8;
                    if (src == 0) continue;
                    const uint32_t keep = 255 - (src >> 24);
                    uint8_t* d = pixels + size_t(x) * 4;
                    const uint32_t dst = load_word(d);
                    const uint32_t out =
                        src + (scale_pair_255(dst & kEven, keep) | scale_pair_255((dst >> 8) & kEven, keep) << 8);
                    std::memcpy(d, &out, 4);
                }
            }
        }
    }
}

void draw_pixmap(Pixmap& canvas, const PixmapView& source, const Affine& transform, float opacity) {
    draw_pixmap(canvas, prepare_source(source), transform, opacity, 0, canvas.height);
}

}  // namespace morvane::watermark
