// Third stage: turns one boundary chain (a run of pixel cracks between two junctions, or a whole
// closed loop) into path segments: the exact staircase, a polygon, or lines and cubic curves.
// Chains are shared by the two regions they separate and fitted once, so neighbours meet exactly.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vectorize/tracer/tracer.hpp"
#include "vectorize/tracer/vec2.hpp"

namespace morvane::vectorize::detail {

struct LatticePoint {
    int32_t x = 0;
    int32_t y = 0;
};

struct ChainShape {
    PathPoint start;
    std::vector<PathSegment> segments;  ///< the last one ends at the chain's end (its start when closed)
};

/// A polygon vertex and where it sits along the chain: lattice vertex i at i, the middle of crack
/// k (from vertex k to k + 1) at k + 0.5; around a loop positions keep growing past the length.
struct PolygonVertex {
    Vec point;
    double position = 0;
};

/// `vertices` are consecutive lattice points one unit apart. An open chain runs from the first to
/// the last, whose positions stay exact; a closed chain returns to its first vertex (not repeated)
/// and may start anywhere on itself.
ChainShape fit_chain(std::span<const LatticePoint> vertices, bool closed, const TraceSettings& settings);

/// The polygon of the polygon mode, also the skeleton of the spline mode (staircase_polygon.cpp).
/// First vertex is the start, last the end (the start again, one loop further, when closed).
std::vector<PolygonVertex> staircase_polygon(std::span<const LatticePoint> vertices, bool closed);

/// Lines and cubics following the chain's crack midpoints, cut at the polygon's corners (curve_fit.cpp).
ChainShape fit_curves(std::span<const PolygonVertex> polygon, std::span<const LatticePoint> vertices, bool closed,
                      const TraceSettings& settings);

}  // namespace morvane::vectorize::detail
