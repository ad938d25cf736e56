/*
 * Turns brush strokes into a byte mask and the mask into regions for the inpainting network.
 * Strokes are painted as round-ended segments in request order. Planning scans the mask once for
 * exact bounds and a coarse grid of marked cells, groups touching cells into clusters, and gives
 * the clusters context windows. Overlapping windows are then merged, and too many remaining
 * regions are replaced by one over the exact bounds. The functions share no state beyond their
 * arguments.
 */
#include "eraser/stroke_mask.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>

namespace morvane::eraser {

namespace {

using imaging::PixelRect;

// Compared with a squared length, so segments up to 0.001 pixel long count as points. This keeps
// the projection from dividing by zero.
constexpr float kDegenerateSegment = 0.000001f;

bool finite(const StrokePoint& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// [first, last] of the pixels a span [lo, hi] of coordinates touches, clamped to 0..n-1 while
// still a float (a far-off value never reaches an integer conversion); none when it misses.
std::optional<std::pair<uint32_t, uint32_t>> covered(float lo, float hi, uint32_t n) {
    // For n = 10, a span of -3.2 to 2.4 rounds outward to -4 and 3 and is clamped to 0..3. Callers
    // must pass n above 0, or n - 1 wraps.
    const float first = std::floor(lo);
    const float last = std::ceil(hi);
    const float end = static_cast<float>(n - 1);
    // The negated comparisons also turn away NaN, which would otherwise reach the integer
    // conversion.
    if (!(last >= 0.0f) || !(first <= end)) return std::nullopt;
    return std::pair{static_cast<uint32_t>(std::clamp(first, 0.0f, end)),
                     static_cast<uint32_t>(std::clamp(last, 0.0f, end))};
}

// Every pixel whose centre lies within r of the segment p0-p1 takes `value`.
void paint_capsule(std::vector<uint8_t>& mask, uint32_t width, uint32_t height, StrokePoint p0, StrokePoint p1,
                   float r, uint8_t value) {
    const auto cols = covered(std::min(p0[0], p1[0]) - r, std::max(p0[0], p1[0]) + r, width);
    const auto rows = covered(std::min(p0[1], p1[1]) - r, std::max(p0[1], p1[1]) + r, height);
    if (!cols || !rows) return;
    const float dx = p1[0] - p0[0];
    const float dy = p1[1] - p0[1];
    const float len2 = dx * dx + dy * dy;
    const bool point = len2 <= kDegenerateSegment;
    const float r2 = r * r;
    for (uint32_t y = rows->first; y <= rows->second; ++y) {
        uint8_t* row = mask.data() + size_t{y} * width;
        const float cy = static_cast<float>(y) + 0.5f;
        for (uint32_t x = cols->first; x <= cols->second; ++x) {
            const float cx = static_cast<float>(x) + 0.5f;
            float qx = p0[0];
            float qy = p0[1];
            if (!point) {
                // Projects the pixel centre onto the segment; clamping t gives the round ends. For
                // (2,2)-(6,2) and pixel (7,2), t is 5.5 * 4 / 16 = 1.375, clamped to 1, so the
                // nearest point is (6,2). The squared distance is 1.5² + 0.5² = 2.5, which radius
                // 2 covers.
                const float t = std::clamp(((cx - p0[0]) * dx + (cy - p0[1]) * dy) / len2, 0.0f, 1.0f);
                qx = p0[0] + t * dx;
                qy = p0[1] + t * dy;
            }
            const float ex = cx - qx;
            const float ey = cy - qy;
            if (ex * ex + ey * ey <= r2) row[x] = value;
        }
    }
}

PixelRect merged(PixelRect a, PixelRect b) { return imaging::union_rects(a, std::span<const PixelRect>(&b, 1)); }

// Strict comparisons let windows share an edge: x 0 with width 512 does not overlap x 512. The
// sums are 64-bit so they cannot wrap.
bool overlap(const PixelRect& a, const PixelRect& b) {
    return uint64_t{a.x} < uint64_t{b.x} + b.width && uint64_t{b.x} < uint64_t{a.x} + a.width &&
           uint64_t{a.y} < uint64_t{b.y} + b.height && uint64_t{b.y} < uint64_t{a.y} + a.height;
}

}  // namespace

std::vector<uint8_t> paint_eraser_strokes(std::span<const EraserStroke> strokes, uint32_t width, uint32_t height) {
    std::vector<uint8_t> mask(size_t{width} * height, 0);
    if (width == 0 || height == 0) return mask;
    for (const EraserStroke& stroke : strokes) {
        // The radius must be tested before the next line, since std::max would pass a NaN through.
        if (stroke.points.empty() || !std::isfinite(stroke.radius)) continue;
        // A pixel's corner lies about 0.71 from its centre, so with a radius of at least 1 any
        // point inside the image marks a pixel.
        const float r = std::max(stroke.radius, kMinBrushRadius);
        const uint8_t value = stroke.mode == EraserStrokeMode::Erase ? 255 : 0;
        // The segment loop starts at the second point and would draw nothing for a single tap, so
        // it is painted as a segment of no length.
        if (stroke.points.size() == 1) {
            if (finite(stroke.points[0])) paint_capsule(mask, width, height, stroke.points[0], stroke.points[0], r, value);
            continue;
        }
        // Neighbouring segments share an end point, so their round ends join without gaps. A point
        // that is not finite drops both segments it touches; its neighbours are not connected
        // across it.
        for (size_t i = 1; i < stroke.points.size(); ++i) {
            const StrokePoint& p0 = stroke.points[i - 1];
            const StrokePoint& p1 = stroke.points[i];
            if (finite(p0) && finite(p1)) paint_capsule(mask, width, height, p0, p1, r, value);
        }
    }
    return mask;
}

// Uses the list version for one rectangle so both follow the same sizing. A longer side of 400
// gets margins of 260 and a side of 920; one of 100 gets margins of 128, and its 356 is raised to
// 512, before cutting to the image.
PixelRect lama_context_window(PixelRect rect, uint32_t width, uint32_t height) {
    return imaging::lama_crop_windows(std::span<const PixelRect>(&rect, 1), width, height).front().window;
}

void merge_overlapping_regions(std::vector<EraseRegion>& regions, uint32_t width, uint32_t height) {
    // The scan restarts after each merge because the new window may reach regions already passed.
    // Each merge removes one region, so the loop ends.
    for (bool again = true; again;) {
        again = false;
        for (size_t i = 0; i < regions.size() && !again; ++i) {
            for (size_t j = i + 1; j < regions.size(); ++j) {
                if (!overlap(regions[i].window, regions[j].window)) continue;
                const PixelRect rect = merged(regions[i].rect, regions[j].rect);
                // The window is computed afresh from the united paint, not from the two old
                // windows, so the context margin is not added twice.
                regions[i] = EraseRegion{rect, lama_context_window(rect, width, height)};
                regions.erase(regions.begin() + static_cast<ptrdiff_t>(j));
                again = true;
                break;
            }
        }
    }
}

std::vector<EraseRegion> plan_erase_regions(std::span<const uint8_t> mask, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || mask.size() < size_t{width} * height) return {};
    // A 4000 x 3000 image gets cells of 15 pixels and a grid of 267 x 200; the division rounds up
    // so the last partial cells are counted.
    const uint32_t cell = std::max<uint32_t>(1, std::max(width, height) / 256);
    const uint32_t grid_w = (width + cell - 1) / cell;
    const uint32_t grid_h = (height + cell - 1) / cell;
    std::vector<uint8_t> cells(size_t{grid_w} * grid_h, 0);
    // The bounds start inverted so the first painted pixel sets them; they mean nothing until one
    // is found.
    uint32_t left = width, right = 0, top = height, bottom = 0;
    bool any = false;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = mask.data() + size_t{y} * width;
        uint8_t* cell_row = cells.data() + size_t{y / cell} * grid_w;
        uint32_t x = 0;
        while (x < width) {
            // Whole words of unpainted pixels are skipped at once.
            if (x + 8 <= width) {
                uint64_t word;
                // Copied rather than read through a cast pointer, because x may stand at any
                // alignment after a painted pixel.
                std::memcpy(&word, row + x, 8);
                if (word == 0) {
                    x += 8;
                    continue;
                }
            }
            if (row[x] != 0) {
                any = true;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                // Rows are visited in rising order, so the latest painted row is the lowest one.
                bottom = y;
                cell_row[x / cell] = 1;
            }
            ++x;
        }
    }
    if (!any) return {};
    const PixelRect bounds{left, top, right - left + 1, bottom - top + 1};
    // Both sides must fit; an 800 x 300 image still goes through clustering.
    if (width <= 512 && height <= 512) return {EraseRegion{bounds, PixelRect{0, 0, width, height}}};

    // Clusters of marked cells touching by an edge or a corner, in the order of their first cell.
    std::vector<PixelRect> clusters;
    std::vector<uint8_t> taken(cells.size(), 0);
    std::deque<std::pair<uint32_t, uint32_t>> queue;
    for (uint32_t gy = 0; gy < grid_h; ++gy) {
        for (uint32_t gx = 0; gx < grid_w; ++gx) {
            const size_t at = size_t{gy} * grid_w + gx;
            if (!cells[at] || taken[at]) continue;
            uint32_t a = gx, b = gx, e = gy, f = gy;
            // Cells are marked when queued, not when visited, so none enters the queue twice.
            taken[at] = 1;
            queue.emplace_back(gx, gy);
            while (!queue.empty()) {
                const auto [cx, cy] = queue.front();
                queue.pop_front();
                a = std::min(a, cx);
                b = std::max(b, cx);
                e = std::min(e, cy);
                f = std::max(f, cy);
                for (int oy = -1; oy <= 1; ++oy) {
                    for (int ox = -1; ox <= 1; ++ox) {
                        // Signed values let a neighbour left of or above the grid become -1 and be
                        // rejected.
                        const int64_t nx = int64_t{cx} + ox;
                        const int64_t ny = int64_t{cy} + oy;
                        if (nx < 0 || ny < 0 || nx >= grid_w || ny >= grid_h) continue;
                        const size_t n = size_t(ny) * grid_w + size_t(nx);
                        if (!cells[n] || taken[n]) continue;
                        taken[n] = 1;
                        queue.emplace_back(uint32_t(nx), uint32_t(ny));
                    }
                }
            }
            // Converts the inclusive cell range to pixels and cuts it at the image edge. With
            // 15-pixel cells and width 4000, column 266 starts at 3990 and ends at 4000 instead of
            // 4005. These rectangles follow cell borders, so they can be somewhat larger than the
            // paint.
            const uint64_t x = std::min<uint64_t>(uint64_t{a} * cell, width - 1);
            const uint64_t y = std::min<uint64_t>(uint64_t{e} * cell, height - 1);
            const uint64_t x_end = std::min<uint64_t>(uint64_t{b + 1} * cell, width);
            const uint64_t y_end = std::min<uint64_t>(uint64_t{f + 1} * cell, height);
            clusters.push_back(PixelRect{uint32_t(x), uint32_t(y), uint32_t(std::max<uint64_t>(1, x_end - x)),
                                         uint32_t(std::max<uint64_t>(1, y_end - y))});
        }
    }

    std::vector<EraseRegion> regions = imaging::lama_crop_windows(clusters, width, height);
    merge_overlapping_regions(regions, width, height);
    // Counted after merging, so exactly eight regions are kept. The single replacement also spans
    // the unpainted gaps between clusters.
    if (regions.size() > kMaxEraseRegions) return {EraseRegion{bounds, lama_context_window(bounds, width, height)}};
    return regions;
}

}  // namespace morvane::eraser
