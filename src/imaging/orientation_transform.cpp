// Each orientation is one pass. Every destination pixel (x, y) reads the source pixel at
// base + x * dx + y * dy (in pixels), so one loop serves all eight. Orientations that keep the sides
// (2, 3, 4) are done in place row by row; the four that swap them walk the source down its columns
// and are cut into square blocks so both the rows read and the rows written stay in cache, each
// block moved in 4 x 4 transposed tiles where SSE2 is there.
#include "imaging/orientation_transform.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/helpers/huge_pages.hpp"
#include "imaging/helpers/parallel_parts.hpp"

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
    if (orientation == 3) {  // a half turn reverses the whole pixel order
        std::reverse(px, px + uint64_t{w} * h);
        return;
    }
    if (orientation == 2) {
        run_in_parts(h, pass_threads(), kMinRowsPerThread, [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y) std::reverse(px + y * w, px + (y + 1) * w);
        });
        return;
    }
    for (uint32_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom)  // 4: swap rows
        std::swap_ranges(px + uint64_t{top} * w, px + uint64_t{top + 1} * w, px + uint64_t{bottom} * w);
}

// A zeroed buffer for a whole picture. Large pictures are asked for in huge pages first: this
// buffer is written once from end to end, and faulting in tens of thousands of 4 KiB pages would
// cost more than the pass itself.
std::vector<uint8_t> picture_buffer(size_t bytes) {
    std::vector<uint8_t> buffer;
    resize_huge(buffer, bytes);
    return buffer;
}

}  // namespace

void oriented_rows(const RgbaImage& image, uint16_t orientation, uint32_t y, uint32_t n, uint8_t* out) {
    const uint32_t w = image.width, h = image.height;
    const auto* src = reinterpret_cast<const uint32_t*>(image.pixels.data());
    auto* dst = reinterpret_cast<uint32_t*>(out);
    if (orientation >= 5 && orientation <= 8) {
        Walk walk = walk_for(orientation, w, h);
        walk.base += int64_t{y} * walk.dy;  // the first row made is row y of the turned picture
        swap_block(src, dst, h, walk, 0, h, 0, n);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t row = orientation == 3 || orientation == 4 ? h - 1 - (y + i) : y + i;
        const uint32_t* from = src + uint64_t{row} * w;
        uint32_t* to = dst + uint64_t{i} * w;
        if (orientation == 2 || orientation == 3) std::reverse_copy(from, from + w, to);
        else std::copy(from, from + w, to);
    }
}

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
    RgbaImage out{h, w, picture_buffer(image.pixels.size())};
    swap_sides(reinterpret_cast<const uint32_t*>(image.pixels.data()), reinterpret_cast<uint32_t*>(out.pixels.data()),
               out.width, out.height, walk_for(orientation, w, h));
    return out;
}

}  // namespace morvane::imaging
