// Endpoints meet through a hash index of their positions rounded to 1/1024 of a cell, so chains
// join without comparing floats for equality.
#include "outline/contours.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "imaging/helpers/saturating_cast.hpp"

namespace morvane::outline {

namespace {

struct Point {
    float x = 0;
    float y = 0;
};

struct Segment {
    Point a;
    Point b;
};

// Packs both rounded coordinates into one integer, x in the high half. The point (1.5, 2.25) gives
// 1536 and 2304. The cast through uint32_t keeps a negative y from spreading its sign bits over x.
uint64_t endpoint_key(Point p) {
    const auto kx = imaging::saturating_cast<int32_t>(std::round(double(p.x) * 1024.0));
    const auto ky = imaging::saturating_cast<int32_t>(std::round(double(p.y) * 1024.0));
    return (uint64_t(uint32_t(kx)) << 32) | uint32_t(ky);
}

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Gives the fraction of the way from a to b at which the linear value reaches the level: level 2
// between 1 and 5 gives 0.25. Nearly equal ends would make the division unstable, so the middle is
// taken.
float crossing(float level, float a, float b) {
    if (std::fabs(b - a) < 1e-6f) return 0.5f;
    return std::clamp((level - a) / (b - a), 0.0f, 1.0f);
}

// Marching squares over cells of four neighbouring samples, where a value below `level` is inside.
// Each cell adds at most two segments, in grid coordinates and in no particular direction.
std::vector<Segment> march(std::span<const float> v, uint32_t width, uint32_t height, float level) {
    std::vector<Segment> segments;
    const auto at = [&](uint32_t x, uint32_t y) { return v[size_t(y) * width + x]; };
    // Writing y + 1 < height instead of y < height - 1 avoids unsigned wrap-around for a height of
    // 0.
    for (uint32_t y = 0; y + 1 < height; ++y) {
        for (uint32_t x = 0; x + 1 < width; ++x) {
            const float f = at(x, y), g = at(x + 1, y), h = at(x + 1, y + 1), o = at(x, y + 1);
            // One bit per inside corner, clockwise from the top left: 1, 2, 4, 8. With only the
            // two upper corners inside, c is 3 and the line runs from left to right. Codes 0 and
            // 15 have no border in the cell.
            const int c = (f < level) | (g < level) << 1 | (h < level) << 2 | (o < level) << 3;
            if (c == 0 || c == 15) continue;
            const float fx = float(x), fy = float(y);
            const Point top{fx + crossing(level, f, g), fy};
            const Point right{fx + 1, fy + crossing(level, g, h)};
            // Interpolates left to right like `top`, so the cell below computes the same point
            // from the same two samples. `left` and `right` likewise both go downwards. This is
            // what gives neighbouring cells equal endpoint keys.
            const Point bottom{fx + crossing(level, o, h), fy + 1};
            const Point left{fx, fy + crossing(level, f, o)};
            const bool centre_inside = (f + g + h + o) / 4.0f < level;
            const auto add = [&](Point a, Point b) {
                // A contour passing through a sample can shrink a segment to a point; such a
                // segment would only add duplicate points to a chain.
                if (distance(a, b) > 1e-5f) segments.push_back({a, b});
            };
            switch (c) {
                case 1: case 14: add(left, top); break;
                case 2: case 13: add(top, right); break;
                case 3: case 12: add(left, right); break;
                case 4: case 11: add(right, bottom); break;
                case 6: case 9: add(top, bottom); break;
                case 7: case 8: add(left, bottom); break;
                // Two opposite corners are inside, which the corners alone cannot settle. When the
                // cell's average is inside too, the inside corners are connected and the lines cut
                // off the two outside corners; otherwise each inside corner is cut off by itself.
                // Case 10 is the mirror image.
                case 5:
                    if (centre_inside) {
                        add(left, bottom);
                        add(top, right);
                    } else {
                        add(left, top);
                        add(right, bottom);
                    }
                    break;
                case 10:
                    if (centre_inside) {
                        add(left, top);
                        add(right, bottom);
                    } else {
                        add(top, right);
                        add(left, bottom);
                    }
                    break;
                default: break;
            }
        }
    }
    return segments;
}

// Joins segments into chains by walking from endpoint to endpoint. Both ends are indexed because
// segments have no common direction, and each segment is used once.
std::vector<std::vector<Point>> assemble(const std::vector<Segment>& segments) {
    struct End {
        size_t segment;
        bool second;  // the segment's b end
    };
    std::unordered_map<uint64_t, std::vector<End>> index;
    index.reserve(segments.size() * 2);
    for (size_t i = 0; i < segments.size(); ++i) {
        index[endpoint_key(segments[i].a)].push_back({i, false});
        index[endpoint_key(segments[i].b)].push_back({i, true});
    }
    std::vector<bool> visited(segments.size(), false);
    // The other end of the first unvisited segment touching `p`, which becomes visited.
    const auto next_from = [&](Point p, Point& other) {
        auto found = index.find(endpoint_key(p));
        if (found == index.end()) return false;
        for (const End& end : found->second) {
            if (visited[end.segment]) continue;
            visited[end.segment] = true;
            other = end.second ? segments[end.segment].a : segments[end.segment].b;
            return true;
        }
        return false;
    };
    std::vector<std::vector<Point>> chains;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (visited[i]) continue;
        visited[i] = true;
        std::vector<Point> chain{segments[i].a, segments[i].b};
        Point p;
        while (next_from(chain.back(), p)) chain.push_back(p);
        std::vector<Point> before;
        Point first = chain.front();
        // The walk above only extended the b end. An open chain, as at the grid's border, may also
        // continue from its a end; those points are gathered going outwards and therefore inserted
        // in reverse.
        while (next_from(first, p)) {
            before.push_back(p);
            first = p;
        }
        if (!before.empty()) chain.insert(chain.begin(), before.rbegin(), before.rend());
        // A closed ring ends on its starting point again, and the repeat is dropped because loops
        // are closed implicitly. A single inside sample gives four segments and five points, hence
        // four after this, just enough to be kept.
        if (chain.size() >= 3 && distance(chain.front(), chain.back()) < 0.01f) chain.pop_back();
        if (chain.size() >= 4) chains.push_back(std::move(chain));
    }
    return chains;
}

}  // namespace

std::vector<OutlineLoop> trace_contours(std::span<const float> values, uint32_t width, uint32_t height, float level,
                                        float min_perimeter) {
    if (width < 2 || height < 2 || values.size() < size_t(width) * height) return {};
    const float threshold = std::max(level, 0.25f);
    std::vector<OutlineLoop> loops;
    for (std::vector<Point>& chain : assemble(march(values, width, height, threshold))) {
        // Samples sit at cell centres, so with a width of 100 column 0 maps to 0.005 and column 99
        // to 0.995. From here on all lengths are fractions of the grid's width and height.
        for (Point& p : chain) p = {(p.x + 0.5f) / float(width), (p.y + 0.5f) / float(height)};
        const size_t n = chain.size();
        std::vector<Point> smoothed(n);
        // Two passes of 1-2-1 weights soften the stair steps. The indices wrap, so the seam is
        // smoothed like any other point, and writing to a second buffer keeps a pass from reading
        // its own results.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < n; ++i) {
                const Point& a = chain[(i + n - 1) % n];
                const Point& b = chain[i];
                const Point& c = chain[(i + 1) % n];
                smoothed[i] = {0.25f * a.x + 0.5f * b.x + 0.25f * c.x, 0.25f * a.y + 0.5f * b.y + 0.25f * c.y};
            }
            chain.swap(smoothed);
        }
        OutlineLoop loop;
        loop.push_back({chain[0].x, chain[0].y});
        for (size_t i = 1; i < n; ++i) {
            const Point last{loop.back()[0], loop.back()[1]};
            // Compares with the last kept point, not the previous one, so small steps add up: with
            // steps of 0.001 along a line, every second point stays.
            if (distance(chain[i], last) < 0.0018f) continue;
            loop.push_back({chain[i].x, chain[i].y});
        }
        if (loop.size() < 4) continue;
        float perimeter = 0;
        for (size_t i = 0; i < loop.size(); ++i) {
            const auto& a = loop[i];
            // The wrap adds the closing edge from the last point back to the first.
            const auto& b = loop[(i + 1) % loop.size()];
            perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
        }
        if (perimeter >= min_perimeter) loops.push_back(std::move(loop));
    }
    return loops;
}

float min_loop_perimeter(const PreparedOutline& entry) {
    // Small specks fall below this length. A ref_dim of 512 with a 1024 by 768 work size gives
    // 0.02; the 1u prevents division by zero.
    return float(entry.ref_dim) / float(std::max({entry.work_width, entry.work_height, 1u})) * 0.04f;
}

std::expected<OutlineContourResult, std::string> outline_contour_job(OutlineManager& manager,
                                                                     const OutlineContourRequest& request) {
    // The contour offset is not part of the key, so a new offset reuses the prepared grid and only
    // tracing is repeated. Nothing is prepared here: without an entry the job fails.
    const OutlineCacheKey key = make_cache_key(request.input, request.auto_cutout, request.denoise, request.smoothness);
    auto entry = manager.lookup_prepared(key);
    if (!entry) return std::unexpected(std::string(kOutlineNotPrepared));
    // The ratio scales with ref_dim: 0.01 of 500 gives level 5. Zero or negative ratios end at
    // 0.5, which already exceeds the minimum inside trace_contours.
    const float level = std::max(std::max(request.contour_offset_ratio, 0.0f) * float(entry->ref_dim), 0.5f);
    return OutlineContourResult{
        trace_contours(*entry->contour_grid, entry->grid_width, entry->grid_height, level, min_loop_perimeter(*entry))};
}

}  // namespace morvane::outline
