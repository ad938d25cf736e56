// Small 2-D vector arithmetic shared by the polygon and curve fitters (y points down).
#pragma once

#include <cmath>

#include "vectorize/tracer/tracer.hpp"

namespace morvane::vectorize::detail {

// Holds the doubles that the inline operators below add, scale and project, with to_vec and
// to_point converting from and to the tracer's PathPoint.
struct Vec {
    double x = 0;
    double y = 0;
};
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
// With y down, a positive value means b lies clockwise from a on screen: (1, 0) and (0, 1) give 1.
inline double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
inline double length(Vec a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// A zero vector gives (1, 0) instead of dividing by zero.
inline Vec unit(Vec a) {
    const double l = length(a);
    return l > 0 ? Vec{a.x / l, a.y / l} : Vec{1, 0};
}
inline Vec to_vec(PathPoint p) { return {p.x, p.y}; }
inline PathPoint to_point(Vec v) { return {v.x, v.y}; }

}  // namespace morvane::vectorize::detail
