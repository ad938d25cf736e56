// Our own raster-to-vector tracer: groups the pixels of an RGBA picture into flat-colour regions,
// follows each region's boundary on the pixel grid and writes it as a closed outline of lines and
// cubic curves with one fill colour. Self-contained: it needs nothing of the program but RgbaImage
// and the imaging core's part runner (chains are fitted on a few threads).
//
// Shared rules:
// - Pixels with alpha below 128 are transparent: never traced as a colour, and no path covers
//   them (up to the half pixel by which a smoothed edge may pass a pixel centre).
// - Coordinates are in pixels, origin at the top-left corner of the picture, y down; pixel (x, y)
//   covers the square x..x+1, y..y+1, so pixel-mode outlines lie on integer coordinates.
// - Outer boundaries run clockwise on screen and holes anticlockwise, so the default non-zero fill
//   rule (and even-odd as well) shows the holes.
// - The result depends only on the pixels and the settings: same input, same bytes, on every run.
// - Nothing throws; a bad picture or a setting out of range comes back as a message.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace morvane::vectorize {

enum class TraceColorMode {
    Color,   ///< every opaque colour is traced
    Binary,  ///< only dark pixels (luminance below 128) are traced, all as black; the rest is background
};

enum class TraceHierarchy {
    Stacked,  ///< paths drawn over each other in order; a path also covers the holes that later paths fill
    Cutout,   ///< disjoint shapes: every path keeps all its holes
};

enum class TracePathMode {
    Pixel,    ///< the exact pixel staircase
    Polygon,  ///< staircase removed, straight segments
    Spline,   ///< straight segments and cubic curves
};

struct TraceSettings {
    TraceColorMode color_mode = TraceColorMode::Color;
    TraceHierarchy hierarchy = TraceHierarchy::Stacked;
    uint32_t filter_speckle = 4;      ///< regions of fewer pixels merge into a neighbour; 0..64 (0 and 1: off)
    int color_precision = 6;          ///< significant bits kept per channel before clustering; 1..8
    int layer_difference = 16;        ///< neighbouring clusters whose colours are closer merge; 1..255 (1: off)
    TracePathMode path_mode = TracePathMode::Spline;
    double corner_threshold = 60.0;   ///< degrees, 0..180: a sharper turn stays a corner (spline mode)
    double length_threshold = 4.0;    ///< px, 0..1000: shorter smooth stretches stay straight, shorter curves unsplit
    uint32_t max_iterations = 10;     ///< curve refinement passes before a curve is split; 0..10
    double splice_threshold = 45.0;   ///< degrees, 1..180: a curve is cut after this much turning
    uint32_t path_precision = 2;      ///< decimal places in the path data; 0..6
};

struct TraceColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const TraceColor&) const = default;
};

struct PathPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PathPoint&) const = default;
};

struct PathSegment {
    enum class Kind : uint8_t { Line, Cubic };
    Kind kind = Kind::Line;
    PathPoint control1;  ///< cubic only
    PathPoint control2;  ///< cubic only
    PathPoint end;
    bool operator==(const PathSegment&) const = default;
};

/// One closed sub-path: it starts at `start`, each segment continues from the previous end, and the
/// last segment ends back at `start` (a final straight edge is implied and not stored).
struct PathContour {
    PathPoint start;
    std::vector<PathSegment> segments;
    bool operator==(const PathContour&) const = default;
};

/// One region: its outer boundary first, then the holes it keeps, all filled with one colour.
struct TracedPath {
    TraceColor fill;
    std::vector<PathContour> contours;
    std::string svg_data;  ///< the outline as SVG path data (M/L/C/Z, absolute, at the result's precision)
    bool operator==(const TracedPath&) const = default;
};

struct TraceResult {
    std::vector<TracedPath> paths;  ///< in drawing order
    uint32_t width = 0;             ///< of the traced picture
    uint32_t height = 0;
    uint32_t precision = 0;         ///< decimal places used in `svg_data`
};

/// Traces the picture. Fails on a zero side, on a pixel buffer that is not 4 x width x height bytes,
/// on more than 100,000,000 pixels, and on any setting outside its range (the message names it).
std::expected<TraceResult, std::string> trace_image(const imaging::RgbaImage& image, const TraceSettings& settings);

/// The outline as SVG path data with every coordinate shifted by -origin and rounded to `precision`
/// decimal places (at most 6 are used): "M x y", then "L x y" and "C x1 y1 x2 y2 x y", each sub-path
/// closed with "Z". Numbers drop trailing zeros ("12.5", "3", "-0.25").
std::string svg_path_data(const TracedPath& path, uint32_t precision, PathPoint origin = {});

}  // namespace morvane::vectorize
