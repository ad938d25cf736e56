// One chain to segments, by path mode: the pixel staircase as it is, the staircase polygon, or
// curves fitted over it.
#include "vectorize/tracer/outline_fit.hpp"

namespace morvane::vectorize::detail {
namespace {

bool same_direction(LatticePoint a, LatticePoint b, LatticePoint c) {
    return (b.x - a.x) == (c.x - b.x) && (b.y - a.y) == (c.y - b.y);
}

PathSegment line_to(PathPoint p) {
    PathSegment s;
    s.kind = PathSegment::Kind::Line;
    s.end = p;
    return s;
}

PathPoint point(LatticePoint p) { return {double(p.x), double(p.y)}; }

/// The staircase with only its turning vertices.
ChainShape pixel_chain(std::span<const LatticePoint> v, bool closed) {
    const size_t n = v.size();
    ChainShape shape;
    shape.start = point(v[0]);
    const size_t last = closed ? n : n - 1;
    for (size_t i = 1; i < last; ++i) {
        if (!same_direction(v[i - 1], v[i], v[(i + 1) % n])) shape.segments.push_back(line_to(point(v[i])));
    }
    shape.segments.push_back(line_to(point(closed ? v[0] : v[n - 1])));
    return shape;
}

}  // namespace

ChainShape fit_chain(std::span<const LatticePoint> vertices, bool closed, const TraceSettings& settings) {
    if (settings.path_mode == TracePathMode::Pixel) return pixel_chain(vertices, closed);
    const std::vector<PolygonVertex> polygon = staircase_polygon(vertices, closed);
    if (settings.path_mode == TracePathMode::Spline) return fit_curves(polygon, vertices, closed, settings);
    ChainShape shape;
    shape.start = to_point(polygon.front().point);
    for (size_t i = 1; i < polygon.size(); ++i) shape.segments.push_back(line_to(to_point(polygon[i].point)));
    return shape;
}

}  // namespace morvane::vectorize::detail
