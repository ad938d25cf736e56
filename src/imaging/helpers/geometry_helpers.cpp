// Pixel geometry of the eraser and the cut-out matting tiles. Intermediate sums are 64-bit so that
// boxes near the 32-bit limit neither wrap nor overflow.
#include "imaging/helpers/geometry_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane::imaging {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

uint32_t saturating_add(uint32_t a, uint32_t b) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + b, kU32Max));
}

PixelRect grow(PixelRect cur, const PixelRect& r) {
    // Both right edges come from the rectangles as they were before this step.
    const uint32_t left = std::min(cur.x, r.x);
    const uint32_t top = std::min(cur.y, r.y);
    const uint32_t right = std::max(saturating_add(cur.x, cur.width), saturating_add(r.x, r.width));
    const uint32_t bottom = std::max(saturating_add(cur.y, cur.height), saturating_add(r.y, r.height));
    return PixelRect{left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0};
}

// Single-precision product rounded half away from zero (std::round), saturated into uint32_t.
uint32_t round_f32_to_u32(float v) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;  // also catches NaN
    if (r >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(r);
}

// Start of a window of `size` centred on [pos, pos + len), pushed inside [0, limit).
uint32_t centred_start(uint32_t pos, uint32_t len, uint32_t size, uint32_t limit) {
    int64_t start = int64_t{pos} + len / 2 - int64_t{size / 2};
    start = std::max<int64_t>(start, 0);
    start = std::min<int64_t>(start, int64_t{limit} - size);  // size <= limit, so this stays >= 0
    return static_cast<uint32_t>(start);
}

}  // namespace

PixelRect union_rects(PixelRect start, std::span<const PixelRect> rects) {
    for (const PixelRect& r : rects) start = grow(start, r);
    return start;
}

PixelRect union_rects(PixelRect start, std::span<const LamaWindow> windows) {
    for (const LamaWindow& w : windows) start = grow(start, w.window);
    return start;
}

std::vector<LamaWindow> lama_crop_windows(std::span<const PixelRect> boxes, uint32_t image_width,
                                          uint32_t image_height) {
    std::vector<LamaWindow> out;
    out.reserve(boxes.size());
    for (const PixelRect& box : boxes) {
        const uint32_t s = std::max(box.width, box.height);
        // The padding is computed in float on purpose: it decides the window size, which the
        // inpainting results depend on, so it must round exactly as it always has.
        const uint32_t p = round_f32_to_u32(static_cast<float>(s) * 0.65f);
        uint64_t side = uint64_t{s} + std::max<uint64_t>(256, uint64_t{p} * 2);
        if (side <= 512) side = 512;
        const uint32_t ww = static_cast<uint32_t>(std::min<uint64_t>(side, image_width));
        const uint32_t wh = static_cast<uint32_t>(std::min<uint64_t>(side, image_height));
        const PixelRect window{centred_start(box.x, box.width, ww, image_width),
                               centred_start(box.y, box.height, wh, image_height), ww, wh};
        out.push_back(LamaWindow{box, window});
    }
    return out;
}

std::vector<uint32_t> matte_tile_starts(uint32_t start, uint32_t end) {
    constexpr uint64_t kTile = 1024;
    constexpr uint64_t kStride = 896;  // 128 pixels of overlap between neighbours
    if (uint64_t{start} + kTile >= end) return {start};
    std::vector<uint32_t> starts;
    uint64_t pos = start;
    while (pos + kTile < end) {
        starts.push_back(static_cast<uint32_t>(pos));
        pos += kStride;
    }
    // Every listed window ends before `end`, so the flush-right window is always new.
    if (uint64_t{starts.back()} + kTile != end) starts.push_back(static_cast<uint32_t>(end - kTile));
    return starts;
}

}  // namespace morvane::imaging
