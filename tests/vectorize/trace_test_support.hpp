// Helpers for the tracer tests: pictures drawn with hard edges, outlines as points, and the round
// trip through rsvg-convert (a test-only dependency: librsvg2-bin, installed by scripts/setup).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/image_loader.hpp"
#include "imaging/rgba_image.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "vectorize/tracer/tracer.hpp"

extern char** environ;

namespace morvane::testing::trace {

using imaging::RgbaImage;
using vectorize::PathContour;
using vectorize::PathPoint;
using vectorize::PathSegment;
using vectorize::TraceColor;
using vectorize::TracedPath;
using vectorize::TraceResult;

inline uint32_t rgb(TraceColor c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

/// A transparent picture painted shape by shape; a shape is a test on the pixel centre.
struct Canvas {
    RgbaImage image;

    Canvas(uint32_t w, uint32_t h) : image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h), 0)} {}

    void paint(uint32_t colour, const std::function<bool(double, double)>& inside, uint8_t alpha = 255) {
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                if (!inside(x + 0.5, y + 0.5)) continue;
                uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * 4];
                p[0] = uint8_t(colour >> 16);
                p[1] = uint8_t(colour >> 8);
                p[2] = uint8_t(colour);
                p[3] = alpha;
            }
        }
    }
    void rect(uint32_t colour, double x0, double y0, double x1, double y1) {
        paint(colour, [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; });
    }
    void disc(uint32_t colour, double cx, double cy, double r) {
        // Radii a little off the grid, so no pixel centre sits exactly on the edge.
        paint(colour, [=](double x, double y) { return std::hypot(x - cx, y - cy) <= r + 0.013; });
    }
    void ring(uint32_t colour, double cx, double cy, double r_in, double r_out) {
        paint(colour, [=](double x, double y) {
            const double d = std::hypot(x - cx, y - cy);
            return d <= r_out + 0.013 && d > r_in + 0.013;
        });
    }
    uint32_t at(uint32_t x, uint32_t y) const {
        const uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * 4];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

/// On-curve points of a contour, cubics sampled finely enough for bounding boxes to 0.01 px.
inline std::vector<PathPoint> outline_points(const PathContour& c) {
    std::vector<PathPoint> out{c.start};
    PathPoint from = c.start;
    for (const PathSegment& s : c.segments) {
        if (s.kind == PathSegment::Kind::Cubic) {
            for (int k = 1; k < 64; ++k) {
                const double u = k / 64.0, a = 1 - u;
                out.push_back({a * a * a * from.x + 3 * a * a * u * s.control1.x + 3 * a * u * u * s.control2.x +
                                   u * u * u * s.end.x,
                               a * a * a * from.y + 3 * a * a * u * s.control1.y + 3 * a * u * u * s.control2.y +
                                   u * u * u * s.end.y});
            }
        }
        out.push_back(s.end);
        from = s.end;
    }
    return out;
}

struct Box {
    double x0, y0, x1, y1;
};
inline Box bounds(const TracedPath& path) {
    Box b{1e300, 1e300, -1e300, -1e300};
    for (const PathPoint& p : outline_points(path.contours.front())) {
        b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
    }
    return b;
}

/// Paths with this fill, in drawing order.
inline std::vector<const TracedPath*> paths_with(const TraceResult& r, uint32_t colour) {
    std::vector<const TracedPath*> out;
    for (const TracedPath& p : r.paths) {
        if (rgb(p.fill) == colour) out.push_back(&p);
    }
    return out;
}

/// The document the vectorize tool writes, with absolute path data. `recolour` may change a
/// path's fill or drop the path (nothing).
using Recolour = std::function<std::optional<uint32_t>(uint32_t)>;
inline std::string svg_document(const TraceResult& r, const Recolour& recolour = {}) {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(r.width) + " " +
                      std::to_string(r.height) + "\" width=\"" + std::to_string(r.width) + "\" height=\"" +
                      std::to_string(r.height) + "\">\n";
    for (const TracedPath& p : r.paths) {
        const std::optional<uint32_t> colour = recolour ? recolour(rgb(p.fill)) : rgb(p.fill);
        if (!colour) continue;
        char fill[8];
        std::snprintf(fill, sizeof fill, "#%06X", *colour);
        svg += "  <path d=\"" + p.svg_data + "\" fill=\"" + fill + "\"/>\n";
    }
    return svg + "</svg>\n";
}

/// rsvg-convert from PATH, or nothing.
inline std::optional<std::filesystem::path> find_rsvg_convert() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / "rsvg-convert";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

/// Renders an SVG document at its own size with rsvg-convert. Fails the test (never skips) when
/// the program is missing: scripts/setup installs it.
inline std::optional<RgbaImage> render(const std::string& svg) {
    const auto tool = find_rsvg_convert();
    if (!tool) {
        ADD_FAILURE() << "rsvg-convert not found on PATH: install librsvg2-bin (scripts/setup does)";
        return std::nullopt;
    }
    TempDir dir;
    const auto in = dir / "trace.svg";
    const auto out = dir / "trace.png";
    write_file(in, Bytes(svg.begin(), svg.end()));
    std::vector<std::string> args{tool->string(), "--format=png", "-o", out.string(), in.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << *tool;
        return std::nullopt;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "rsvg-convert failed on:\n" << svg.substr(0, 2000);
        return std::nullopt;
    }
    auto loaded = imaging::load_image_rgba(read_file(out), false);
    if (!loaded) {
        ADD_FAILURE() << loaded.error();
        return std::nullopt;
    }
    return std::move(loaded->image);
}

/// Intersection over union of two pixel sets given as predicates on the pixel index.
inline double iou(size_t count, const std::function<bool(size_t)>& a, const std::function<bool(size_t)>& b) {
    size_t both = 0, either = 0;
    for (size_t i = 0; i < count; ++i) {
        const bool x = a(i), y = b(i);
        both += x && y;
        either += x || y;
    }
    return either == 0 ? 1.0 : double(both) / double(either);
}

inline bool opaque(const RgbaImage& img, size_t i) { return img.pixels[i * 4 + 3] >= 128; }

inline uint32_t colour_at(const RgbaImage& img, size_t i) {
    const uint8_t* p = &img.pixels[i * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

/// Where colour c shows in the drawing: drawn black with every other fill white, a pixel is c's
/// when it is at least half covered and darker than mid-grey, that is, when c covers over half
/// of it. (Reading the nearest colour instead would mistake anti-aliased blends of two fills for
/// a third.) Nothing when rsvg-convert fails.
inline std::optional<std::vector<uint8_t>> visible_mask(const TraceResult& r, uint32_t c) {
    const auto drawn = render(svg_document(r, [c](uint32_t fill) { return fill == c ? 0x000000u : 0xFFFFFFu; }));
    if (!drawn) return std::nullopt;
    std::vector<uint8_t> mask(size_t{drawn->width} * drawn->height);
    for (size_t i = 0; i < mask.size(); ++i) {
        const uint8_t* p = &drawn->pixels[i * 4];
        mask[i] = p[3] >= 128 && int(p[0]) + p[1] + p[2] < 3 * 128;
    }
    return mask;
}

}  // namespace morvane::testing::trace
