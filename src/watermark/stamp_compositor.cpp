// The compositor works backwards: for each canvas pixel centre inside the transformed source it
// finds the source point, so every canvas pixel is written once per drawing and the cost follows
// the area covered, not the source's size.
#include "watermark/stamp_compositor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include <emmintrin.h>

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

std::vector<uint8_t> premultiply_rgba(std::span<const uint8_t> rgba) {
    // A copy changed in place: an opaque photo is then mostly a memory copy.
    std::vector<uint8_t> out(rgba.begin(), rgba.end());
    premultiply_rgba_in_place(out);
    return out;
}

void premultiply_rgba_in_place(std::span<uint8_t> pixels) {
    imaging::run_over_pixels(pixels.size(), [&](size_t from, size_t to) {
        for (size_t i = from; i < to; i += 4) {
            const unsigned a = pixels[i + 3];
            if (a == 255) continue;
            for (size_t c = 0; c < 3; ++c) pixels[i + c] = a == 0 ? 0 : uint8_t((pixels[i + c] * a + 127) / 255);
        }
    });
}

void unpremultiply_rgba(std::span<uint8_t> pixels) {
    imaging::run_over_pixels(pixels.size(), [&](size_t from, size_t to) {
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

namespace {

inline uint32_t load_word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

}  // namespace

PreparedSource prepare_source(const PixmapView& source) {
    PreparedSource prepared{source.width, source.height, {}, {}, {}, {}};
    const size_t stride = size_t(source.width) + 2, count = size_t(source.width) * source.height;
    const uint8_t* in = source.pixels.data();
    // A stamp whose every pixel is fixed by its alpha (a text in one colour) is kept as a byte per
    // pixel and a table: a quarter of the memory, so a large stamp stays in the core's cache.
    std::array<uint32_t, 256> palette{};
    std::array<bool, 256> seen{};
    seen[0] = true;  // the border
    bool indexed = true;
    for (size_t i = 0; i < count && indexed; ++i) {
        const uint32_t word = load_word(in + i * 4);
        const uint8_t a = in[i * 4 + 3];
        if (!seen[a]) {
            seen[a] = true;
            palette[a] = word;
        } else {
            indexed = palette[a] == word;
        }
    }
    uint32_t left = source.width, right = 0, top = source.height, bottom = 0;
    const auto note_ink = [&](uint32_t y, uint32_t x0, uint32_t x1) {
        left = std::min(left, x0);
        right = std::max(right, x1);
        top = std::min(top, y);
        bottom = y + 1;
    };
    if (indexed) {
        prepared.palette = palette;
        prepared.alphas.assign(stride * (size_t(source.height) + 2), 0);
        for (uint32_t y = 0; y < source.height; ++y) {
            uint8_t* row = &prepared.alphas[(y + 1) * stride + 1];
            const uint8_t* from = in + size_t(y) * source.width * 4;
            uint32_t x0 = source.width, x1 = 0;
            for (uint32_t x = 0; x < source.width; ++x) {
                row[x] = from[x * 4 + 3];
                if (row[x] != 0) {
                    x0 = std::min(x0, x);
                    x1 = x + 1;
                }
            }
            if (x0 < x1) note_ink(y, x0, x1);
        }
    } else {
        prepared.words.assign(stride * (size_t(source.height) + 2), 0);
        for (uint32_t y = 0; y < source.height; ++y) {
            uint32_t* row = &prepared.words[(y + 1) * stride + 1];
            std::memcpy(row, in + size_t(y) * source.width * 4, size_t(source.width) * 4);
            uint32_t x0 = 0, x1 = source.width;
            while (x0 < x1 && row[x0] == 0) ++x0;
            if (x0 == x1) continue;
            while (row[x1 - 1] == 0) --x1;
            note_ink(y, x0, x1);
        }
    }
    if (left < right) prepared.ink = {left, top, right, bottom};
    return prepared;
}

namespace {

// The four taps at (i0, j0) .. (i0 + 1, j0 + 1) of the border-padded source, two horizontally
// adjacent taps to a 64-bit word; false when all four are transparent.
struct WordTaps {
    const uint32_t* words;
    size_t stride;
    bool operator()(int64_t i0, int64_t j0, uint64_t& upper, uint64_t& lower) const {
        const uint32_t* p = words + size_t(j0 + 1) * stride + size_t(i0 + 1);
        std::memcpy(&upper, p, 8);
        std::memcpy(&lower, p + stride, 8);
        return (upper | lower) != 0;
    }
};

struct AlphaTaps {
    const uint8_t* alphas;
    const uint32_t* palette;  // palette[0] is 0, so a zero alpha is a transparent word
    size_t stride;
    bool operator()(int64_t i0, int64_t j0, uint64_t& upper, uint64_t& lower) const {
        const uint8_t* p = alphas + size_t(j0 + 1) * stride + size_t(i0 + 1);
        uint16_t top, bottom;
        std::memcpy(&top, p, 2);
        std::memcpy(&bottom, p + stride, 2);
        if ((top | bottom) == 0) return false;
        upper = palette[p[0]] | uint64_t(palette[p[1]]) << 32;
        lower = palette[p[stride]] | uint64_t(palette[p[stride + 1]]) << 32;
        return true;
    }
};

template <class Taps>
void draw_rows(Pixmap& canvas, const PreparedSource& source, const Affine& t, float f, uint32_t row_begin,
               uint32_t row_end, const Taps taps) {  // a copy: the canvas stores cannot alias it
    const PreparedSource::Ink& ink = source.ink;
    const double det = t.xx * t.yy - t.xy * t.yx;
    if (!std::isfinite(det) || std::abs(det) < 1e-300) return;
    // Inverse: canvas point to source point.
    const double ia = t.yy / det, ib = -t.xy / det, ic = -t.yx / det, id = t.xx / det;
    const uint64_t pw = source.width, ph = source.height;
    const uint32_t alpha = uint32_t(std::lround(f * 256.0f));  // 0..256
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128), c255 = _mm_set1_epi16(255),
                  c256 = _mm_set1_epi16(256), opacity_v = _mm_set1_epi16(short(alpha));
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
            // Only where a tap can fall on ink: outside it every sample is transparent.
            narrow(span, u0, ia, double(ink.left) - 1.0, double(ink.right));
            narrow(span, v0, ic, double(ink.top) - 1.0, double(ink.bottom));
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
                // This row's next block of columns, fetched while this one is drawn: rows of a
                // large canvas lie far apart, and the hardware does not follow a run this short.
                const int64_t ahead = std::min(row.end, column + 2 * kBlockColumns);
                for (int64_t x = to; x < ahead; x += 16)
                    _mm_prefetch(reinterpret_cast<const char*>(pixels + x * 4), _MM_HINT_T0);
                for (int64_t x = from; x < to; ++x, u += du, v += dv) {
                    // Taps i0, i0 + 1 of a position in [-1, width): in the border-padded words.
                    const int64_t i0 = u >> 32, j0 = v >> 32;
                    if (uint64_t(i0 + 1) > pw || uint64_t(j0 + 1) > ph) continue;
                    uint64_t upper, lower;
                    if (!taps(i0, j0, upper, lower)) continue;
                    const int wx = int(uint32_t(u >> 24) & 0xFF), wy = int(uint32_t(v >> 24) & 0xFF);
                    // Per channel, with 8-bit weights w: (a (256 - w) + b w + 128) >> 8 across, then
                    // down, then times the opacity. Four channels to 16-bit lanes: every
                    // intermediate stays under 65536, so the lanes give exactly the integer results.
                    const __m128i wxs = _mm_set1_epi16(short(wx)), wys = _mm_set1_epi16(short(wy));
                    const __m128i wxv = _mm_unpacklo_epi64(_mm_sub_epi16(c256, wxs), wxs);
                    const __m128i wyv = _mm_unpacklo_epi64(_mm_sub_epi16(c256, wys), wys);
                    const __m128i m0 = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(upper)), zero), wxv);
                    const __m128i m1 = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(lower)), zero), wxv);
                    // Lanes 0..3 the upper row's x blend, lanes 4..7 the lower row's.
                    __m128i rows_x = _mm_add_epi16(_mm_unpacklo_epi64(m0, m1), _mm_unpackhi_epi64(m0, m1));
                    rows_x = _mm_srli_epi16(_mm_add_epi16(rows_x, half), 8);
                    const __m128i my = _mm_mullo_epi16(rows_x, wyv);
                    const __m128i sample =
                        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(my, _mm_unpackhi_epi64(my, my)), half), 8);
                    // The opacity, then source-over: dst = src + dst x (255 - src alpha) / 255.
                    const __m128i src = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(sample, opacity_v), half), 8);
                    const uint32_t src_word = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(src, src)));
                    if (src_word == 0) continue;
                    const __m128i keep = _mm_sub_epi16(c255, _mm_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3)));
                    uint8_t* d = pixels + size_t(x) * 4;
                    const __m128i dst = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(load_word(d))), zero);
                    // dst x keep / 255 rounded: t = dst x keep + 128, (t + (t >> 8)) >> 8.
                    __m128i t = _mm_add_epi16(_mm_mullo_epi16(dst, keep), half);
                    t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
                    // Added as one 32-bit word: valid premultiplied channels never carry.
                    const uint32_t out = src_word + uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(t, t)));
                    std::memcpy(d, &out, 4);
                }
            }
        }
    }
}

}  // namespace

void draw_pixmap(Pixmap& canvas, const PreparedSource& source, const Affine& transform, float opacity,
                 uint32_t row_begin, uint32_t row_end) {
    const float f = std::clamp(opacity, 0.0f, 1.0f);
    if (f <= 0 || source.ink.left >= source.ink.right || canvas.width == 0) return;
    const size_t stride = size_t(source.width) + 2;
    if (!source.alphas.empty())
        draw_rows(canvas, source, transform, f, row_begin, row_end,
                  AlphaTaps{source.alphas.data(), source.palette.data(), stride});
    else
        draw_rows(canvas, source, transform, f, row_begin, row_end, WordTaps{source.words.data(), stride});
}

void draw_pixmap(Pixmap& canvas, const PixmapView& source, const Affine& transform, float opacity) {
    draw_pixmap(canvas, prepare_source(source), transform, opacity, 0, canvas.height);
}

}  // namespace morvane::watermark
