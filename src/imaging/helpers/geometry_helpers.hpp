// Rectangle arithmetic of the eraser (stroke bounds, inpainting windows) and the tile starts of the
// cut-out's matting pass. Everything is unsigned 32-bit pixel geometry; sums never wrap.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvane::imaging {

struct PixelRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PixelRect&) const = default;
};

/// A stroke box and the inpainting window cut around it.
struct LamaWindow {
    PixelRect rect;
    PixelRect window;
    bool operator==(const LamaWindow&) const = default;
};

/// Smallest rectangle holding `start` and every rectangle of `rects`. Right and bottom edges
/// saturate at 4294967295; an empty list returns `start`.
PixelRect union_rects(PixelRect start, std::span<const PixelRect> rects);

/// The same over the `window` of each entry (the eraser bounds all windows of one request).
PixelRect union_rects(PixelRect start, std::span<const LamaWindow> windows);

/// One window per box, in order: a square of side max(s + max(256, 2p), 512) with s the longer box
/// side and p = round(0.65 s) in single precision, cut to the image, centred on the box and pushed
/// inside the image.
std::vector<LamaWindow> lama_crop_windows(std::span<const PixelRect> boxes, uint32_t image_width,
                                          uint32_t image_height);

/// Starts of 1024-pixel windows covering [start, end) with a 896-pixel stride; the last window is
/// moved flush with `end`. Just [start] when start + 1024 >= end.
std::vector<uint32_t> matte_tile_starts(uint32_t start, uint32_t end);

}  // namespace morvane::imaging
