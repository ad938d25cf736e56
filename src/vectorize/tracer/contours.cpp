// Crack following over the label image, and the enclosure tree that tells a stacked trace which
// holes it may fill. Linear in the pixel count: every boundary crack is walked once per side.
#include "vectorize/tracer/contours.hpp"

namespace morvane::vectorize::detail {
namespace {

constexpr uint32_t kOutside = 0xFFFFFFFEu;  // label of the cells around the picture

}  // namespace

ContourSet trace_contours(const Segmentation& seg) {
    const uint32_t w = seg.width;
    const uint32_t h = seg.height;
    const std::vector<uint32_t>& labels = seg.labels;
    const std::vector<Region>& regions = seg.regions;
    const uint32_t region_count = uint32_t(regions.size());

    ContourSet out;
    out.outer_of.assign(region_count, kNone);
    // For a region whose first pixel p is not in column 0: the contour of the region left of p that
    // runs down the crack between them. Its kind tells whether p's region sits inside a hole.
    std::vector<uint32_t> left_crack_contour(region_count, kNone);
    // The top crack of every pixel is walked by exactly one contour of that pixel's region.
    std::vector<uint8_t> top_done(size_t{w} * h, 0);

    auto cell = [&](int64_t x, int64_t y) -> uint32_t {
        if (x < 0 || y < 0 || x >= int64_t{w} || y >= int64_t{h}) return kOutside;
        return labels[size_t(y) * w + size_t(x)];
    };

    auto trace = [&](uint32_t region, uint32_t sx, uint32_t sy) {
        const uint32_t id = uint32_t(out.contours.size());
        Contour contour;
        contour.region = region;
        contour.start_x = sx;
        contour.start_y = sy;
        contour.offset = out.steps.size();
        contour.outer = regions[region].first_pixel == sy * w + sx;
        const bool keep = !regions[region].transparent;
        int64_t x = sx, y = sy, area = 0;
        int d = 0;
        for (;;) {
            if (d == 0) {
                top_done[size_t(y) * w + size_t(x)] = 1;
            } else if (d == 1) {
                area += x;
                if (x < int64_t{w}) {
                    const size_t q = size_t(y) * w + size_t(x);
                    if (regions[labels[q]].first_pixel == q) left_crack_contour[labels[q]] = id;
                }
            } else if (d == 3) {
                area -= x;
            }
            if (keep) out.steps.push_back(uint8_t(d));
            x += kStepX[d];
            y += kStepY[d];
            // The two cells ahead of the vertex, right and left of the heading.
            uint32_t ahead_right, ahead_left;
            switch (d) {
                case 0: ahead_right = cell(x, y); ahead_left = cell(x, y - 1); break;
                case 1: ahead_right = cell(x - 1, y); ahead_left = cell(x, y); break;
                case 2: ahead_right = cell(x - 1, y - 1); ahead_left = cell(x - 1, y); break;
                default: ahead_right = cell(x, y - 1); ahead_left = cell(x - 1, y - 1); break;
            }
            if (ahead_right != region) d = (d + 1) & 3;      // also at a diagonal touch: keep 4-connectivity
            else if (ahead_left == region) d = (d + 3) & 3;
            if (x == int64_t{sx} && y == int64_t{sy} && d == 0) break;
        }
        contour.length = keep ? uint32_t(out.steps.size() - contour.offset) : 0;
        contour.area = contour.outer ? area : 0;
        if (contour.outer) out.outer_of[region] = id;
        out.contours.push_back(contour);
    };

    // Every contour contains the top crack of one of its region's pixels (an outer boundary its
    // topmost crack, a hole its bottommost), so a raster scan of top cracks finds them all, and the
    // first one found for a region starts at its first pixel: the outer boundary.
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const size_t p = size_t{y} * w + x;
            if (top_done[p]) continue;
            if (y > 0 && labels[p - w] == labels[p]) continue;
            trace(labels[p], x, y);
        }
    }

    const uint32_t contour_count = uint32_t(out.contours.size());
    out.hole_begin.assign(region_count + 1, 0);
    for (const Contour& c : out.contours) {
        if (!c.outer) ++out.hole_begin[c.region + 1];
    }
    for (uint32_t r = 0; r < region_count; ++r) out.hole_begin[r + 1] += out.hole_begin[r];
    out.hole_list.resize(out.hole_begin[region_count]);
    {
        std::vector<uint32_t> fill(out.hole_begin.begin(), out.hole_begin.end() - 1);
        for (uint32_t i = 0; i < contour_count; ++i) {
            if (!out.contours[i].outer) out.hole_list[fill[out.contours[i].region]++] = i;
        }
    }

    // Regions come in raster order of first pixel, so the region left of a first pixel is settled
    // before it. Next to that region's outer boundary a region shares its enclosure; next to one
    // of its holes, it lies in that hole.
    out.enclosing_hole.assign(region_count, kNone);
    for (uint32_t r = 0; r < region_count; ++r) {
        const uint32_t c = left_crack_contour[r];
        if (regions[r].first_pixel % w == 0 || c == kNone) continue;
        out.enclosing_hole[r] = out.contours[c].outer ? out.enclosing_hole[out.contours[c].region] : c;
    }
    out.hole_has_transparent.assign(contour_count, 0);
    for (uint32_t r = 0; r < region_count; ++r) {
        if (!regions[r].transparent) continue;
        for (uint32_t hole = out.enclosing_hole[r]; hole != kNone && !out.hole_has_transparent[hole];
             hole = out.enclosing_hole[out.contours[hole].region]) {
            out.hole_has_transparent[hole] = 1;
        }
    }
    return out;
}

}  // namespace morvane::vectorize::detail
