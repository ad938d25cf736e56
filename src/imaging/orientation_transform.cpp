// Each orientation is one pass. Every destination pixel (x, y) reads the source pixel at
// base + x * dx + y * dy (in pixels), so one loop serves all eight. Orientations that keep the sides
// (2, 3, 4) are done in place; the four that swap them walk a copy of the source down its columns,
// writing back into the picture's own buffer, cut into square blocks so both the rows read and the
// rows written stay in cache, each block moved in 4 x 4 transposed tiles where SSE2 is there.
#include "imaging/orientation_transform.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/helpers/parallel_parts.hpp"
#include "imaging/helpers/uninit_vector.hpp"

namespace morvane::imaging {
namespace {

// 64 x 64 pixels: 16 KiB read and 16 KiB written per block, and the 64 source rows touched hold
// 64 cache lines each way, well inside the first-level cache.
constexpr uint32_t kBlock = 64;
// Below this many destination rows per thread, starting threads costs more than it gains.
constexpr size_t kMinRowsPerThread = 256;

struct Walk {
    int64_t base, dx, dy;
};

Walk walk_for(uint16_t orientation, int64_t w, int64_t h) {
    switch (orientation) {
        case 5: return {0, w, 1};                          // transpose
        case 6: return {(h - 1) * w, -w, 1};               // turn 90 clockwise
        case 7: return {(h - 1) * w + (w - 1), -w, -1};    // transverse
        default: return {w - 1, w, -1};                    // 8: turn 270 clockwise
    }
}

// One destination row of a block, pixel by pixel (block edges and builds without SSE2).
inline void swap_row_scalar(const uint32_t* in, int64_t dx, uint32_t* out, uint32_t count) {
    for (uint32_t x = 0; x < count; ++x, in += dx) out[x] = *in;
}

#if defined(__SSE2__)
// A 4 x 4 tile: destination column i is four neighbouring source pixels along a source row
// (reversed when dy is -1), so four loads, a transpose and four stores move sixteen pixels.
inline void swap_tile4(const uint32_t* src, Walk walk, uint32_t* dst, uint32_t ow, uint32_t x0, uint32_t y0) {
    __m128i r[4];
    for (int i = 0; i < 4; ++i) {
        const uint32_t* p = src + (walk.base + int64_t{x0 + i} * walk.dx + int64_t{y0} * walk.dy);
        if (walk.dy < 0) {
            r[i] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 3)), 0x1B);
        } else {
            r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        }
    }
    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
    uint32_t* out = dst + uint64_t{y0} * ow + x0;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(t0, t1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ow), _mm_unpackhi_epi64(t0, t1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * uint64_t{ow}), _mm_unpacklo_epi64(t2, t3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * uint64_t{ow}), _mm_unpackhi_epi64(t2, t3));
}
#endif

void swap_block(const uint32_t* src, uint32_t* dst, uint32_t ow, Walk walk, uint32_t x0, uint32_t x1, uint32_t y0,
                uint32_t y1) {
    uint32_t y = y0;
#if defined(__SSE2__)
    const uint32_t x4 = x0 + (x1 - x0) / 4 * 4;
    for (; y + 4 <= y1; y += 4) {
        for (uint32_t x = x0; x < x4; x += 4) swap_tile4(src, walk, dst, ow, x, y);
        for (uint32_t r = y; r < y + 4 && x4 < x1; ++r)
            swap_row_scalar(src + (walk.base + int64_t{x4} * walk.dx + int64_t{r} * walk.dy), walk.dx,
                            dst + uint64_t{r} * ow + x4, x1 - x4);
    }
#endif
    for (; y < y1; ++y)
        swap_row_scalar(src + (walk.base + int64_t{x0} * walk.dx + int64_t{y} * walk.dy), walk.dx,
                        dst + uint64_t{y} * ow + x0, x1 - x0);
}

// Every processor: the pass moves memory and its blocks are independent, and a quarter turn of a
// 24 MP picture on four threads is bound by them, not by the memory.
void swap_sides(const uint32_t* src, uint32_t* dst, uint32_t ow, uint32_t oh, Walk walk) {
    run_in_parts((oh + kBlock - 1) / kBlock, compute_threads(), kMinRowsPerThread / kBlock, [&](size_t b0, size_t b1) {
        for (size_t by = b0; by < b1; ++by) {
            const uint32_t y0 = static_cast<uint32_t>(by * kBlock), y1 = std::min(oh, y0 + kBlock);
            for (uint32_t x0 = 0; x0 < ow; x0 += kBlock) swap_block(src, dst, ow, walk, x0, std::min(ow, x0 + kBlock), y0, y1);
        }
    });
}

void keep_sides_in_place(uint32_t* px, uint32_t w, uint32_t h, uint16_t orientation) {
    if (orientation == 3) {  // a half turn reverses the whole pixel order: pixel i trades with n - 1 - i
        const uint64_t n = uint64_t{w} * h;
        run_in_parts(n / 2, pass_threads(), kMinRowsPerThread * w, [&](size_t b, size_t e) {
            std::swap_ranges(px + b, px + e, std::reverse_iterator<uint32_t*>(px + (n - b)));
        });
        return;
    }
    if (orientation == 2) {
        run_in_parts(h, pass_threads(), kMinRowsPerThread, [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y) std::reverse(px + y * w, px + (y + 1) * w);
        });
        return;
    }
    run_in_parts(h / 2, pass_threads(), kMinRowsPerThread / 2, [&](size_t t0, size_t t1) {  // 4: swap rows
        for (size_t top = t0; top < t1; ++top)
            std::swap_ranges(px + top * w, px + (top + 1) * w, px + (h - 1 - top) * w);
    });
}

// A copy of the picture in a plane that is never zeroed, each thread copying (and so faulting in)
// its own part: zeroing a fresh 96 MB buffer alone takes a thread longer than the whole turn.
UninitVector<uint32_t> parallel_copy(const uint32_t* px, size_t count) {
    UninitVector<uint32_t> copy;
    copy.resize(count);
    run_in_parts(count, compute_threads(), size_t{1} << 18, [&](size_t begin, size_t end) {
        std::memcpy(copy.data() + begin, px + begin, (end - begin) * sizeof(uint32_t));
    });
    return copy;
}

}  // namespace

RgbaImage apply_exif_orientation(RgbaImage image, uint16_t orientation) {
    if (orientation < 2 || orientation > 8 || image.width == 0 || image.height == 0) {
        if (orientation >= 5 && orientation <= 8) std::swap(image.width, image.height);
        return image;
    }
    const uint32_t w = image.width, h = image.height;
    if (orientation <= 4) {
        keep_sides_in_place(reinterpret_cast<uint32_t*>(image.pixels.data()), w, h, orientation);
        return image;
    }
    // The turn is written back into the picture's own buffer, whose pages are already there; it
    // reads from a copy.
    auto* px = reinterpret_cast<uint32_t*>(image.pixels.data());
    const UninitVector<uint32_t> source = parallel_copy(px, uint64_t{w} * h);
    swap_sides(source.data(), px, h, w, walk_for(orientation, w, h));
    std::swap(image.width, image.height);
    return image;
}

}  // namespace morvane::imaging
