// The path data text (commands per path mode, number layout, shifting to an origin) and that the
// output depends on nothing but the input.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "trace_test_support.hpp"

namespace morvane::testing::trace {
namespace {

using vectorize::svg_path_data;
using vectorize::TraceHierarchy;
using vectorize::TracePathMode;
using vectorize::TraceSettings;
using vectorize::trace_image;

/// A disc, a square and a ring around a disc: round and straight edges, holes, shared boundaries.
RgbaImage mixed_shapes() {
    // Painting order matters, as the background goes first and would cover the rest. The red disc,
    // the square and the ring lie apart from each other.
    Canvas c(120, 80);
    c.rect(0xF4F1E8, 0, 0, 120, 80);
    c.disc(0xC0392B, 25, 25, 18);
    c.rect(0x27AE60, 85, 10, 110, 35);
    c.ring(0x1F5FBF, 60, 55, 9, 20);
    // Its radius equals the ring's inner radius, so the two meet with no background between them.
    // The shared boundary test relies on this.
    c.disc(0xF2C40F, 60, 55, 9);
    return c.image;
}

// Reduces path data to its command letters, so "M85 10 L110 10 L110 35 L85 35 Z" becomes "MLLLZ".
// A number written with an exponent would leave an "e" behind and fail the patterns.
std::string letters(const std::string& data) {
    std::string out;
    for (const char ch : data) {
        // The cast is needed because isalpha is undefined for negative char values.
        if (std::isalpha(static_cast<unsigned char>(ch))) out += ch;
    }
    return out;
}

TEST(TracerPathData, PolygonModeWritesOnlyStraightEdges) {
    TraceSettings s;
    s.path_mode = TracePathMode::Polygon;
    const auto r = trace_image(mixed_shapes(), s);
    ASSERT_TRUE(r.has_value());
    for (const TracedPath& p : r->paths) {
        // One or more closed contours, each a move, at least one line and a close.
        EXPECT_TRUE(std::regex_match(letters(p.svg_data), std::regex("(ML+Z)+"))) << p.svg_data;
        for (const PathContour& c : p.contours) {
            // The segments are checked as well as the text, since a caller can read either.
            for (const PathSegment& seg : c.segments) EXPECT_EQ(seg.kind, PathSegment::Kind::Line);
        }
    }
    // The staircase is gone: the disc has edges at other angles than 0 and 90 degrees.
    const auto disc = paths_with(*r, 0xC0392B);
    ASSERT_EQ(disc.size(), 1u);
    bool slanted = false;
    // A segment stores only where it ends, so its start has to be carried along from the one
    // before.
    PathPoint from = disc[0]->contours[0].start;
    for (const PathSegment& seg : disc[0]->contours[0].segments) {
        // An edge slants when both coordinates change; one such edge is enough.
        slanted |= seg.end.x != from.x && seg.end.y != from.y;
        from = seg.end;
    }
    EXPECT_TRUE(slanted);
}

TEST(TracerPathData, SplineModeCurvesRoundShapesAndKeepsStraightOnes) {
    // Empty settings are used on purpose: the test relies on Spline being the default path mode.
    const auto r = trace_image(mixed_shapes(), {});
    ASSERT_TRUE(r.has_value());
    for (const uint32_t round : {0xC0392Bu, 0xF2C40Fu, 0x1F5FBFu}) {
        const auto found = paths_with(*r, round);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NE(found[0]->svg_data.find('C'), std::string::npos) << std::hex << round;
        // Lines are allowed among the curves, because a round outline may still contain a straight
        // run.
        EXPECT_TRUE(std::regex_match(letters(found[0]->svg_data), std::regex("(M[LC]+Z)+"))) << found[0]->svg_data;
    }
    // A circle is a handful of curves, not one per pixel step (the splice threshold cuts it at
    // most every 45 degrees).
    const auto disc = paths_with(*r, 0xC0392B);
    // 360 / 45 gives at least 8 pieces; the upper limit of 16 leaves room for two per 45 degrees.
    EXPECT_GE(disc[0]->contours[0].segments.size(), 8u);
    EXPECT_LE(disc[0]->contours[0].segments.size(), 16u);
    const auto square = paths_with(*r, 0x27AE60);
    ASSERT_EQ(square.size(), 1u);
    // Three lines suffice for four corners, since Z draws the left edge. The corners must stay
    // sharp and exactly on the painted coordinates.
    EXPECT_EQ(square[0]->svg_data, "M85 10 L110 10 L110 35 L85 35 Z");
}

TEST(TracerPathData, PixelModeIsTheStaircaseOnTheGrid) {
    TraceSettings s;
    s.path_mode = TracePathMode::Pixel;
    // Cut-out keeps the holes, so their outlines go through the edge checks too.
    s.hierarchy = TraceHierarchy::Cutout;
    const auto r = trace_image(mixed_shapes(), s);
    ASSERT_TRUE(r.has_value());
    for (const TracedPath& p : r->paths) {
        EXPECT_TRUE(std::regex_match(letters(p.svg_data), std::regex("(ML+Z)+")));
        // The character set has no point, minus sign or exponent.
        EXPECT_TRUE(std::regex_match(p.svg_data, std::regex("[MLZ0-9 ]+"))) << "whole numbers only";
        for (const PathContour& c : p.contours) {
            // Every edge is horizontal or vertical, and corners alternate between the two.
            PathPoint from = c.start;
            bool last_horizontal = false;
            // A copy, because the edge that Z implies is not among the segments and has to be
            // added for the walk.
            std::vector<PathSegment> edges = c.segments;
            edges.push_back({PathSegment::Kind::Line, {}, {}, c.start});  // the closing edge
            for (size_t i = 0; i < edges.size(); ++i) {
                const PathPoint to = edges[i].end;
                const bool horizontal = to.y == from.y;
                ASSERT_TRUE(horizontal || to.x == from.x);
                if (i > 0) {
                    // Two edges in a row along the same axis would mean a needless point in the
                    // middle of a straight side.
                    EXPECT_NE(horizontal, last_horizontal);
                }
                last_horizontal = horizontal;
                from = to;
            }
        }
    }
}

// The path is built by hand, so this tests the text writer without the tracer.
TEST(TracerPathData, NumbersAreRoundedToThePrecisionAndShiftedToTheOrigin) {
    TracedPath p;
    PathContour c;
    // 10.125 is exact in binary and so a true tie at two places: it must round away from zero, to
    // 10.13.
    c.start = {10.125, 3};
    // A line leaves both control points empty and uses only the end.
    c.segments.push_back({PathSegment::Kind::Line, {}, {}, {12.5, 3.333333333}});
    // The values cover the awkward cases: -0.25 must become "0" and not "-0" at zero places, and
    // 1.9999999 must become a bare "2".
    c.segments.push_back({PathSegment::Kind::Cubic, {12, -0.25}, {11.0004, 0.00049}, {10.125, 1.9999999}});
    p.contours.push_back(c);
    p.contours.push_back({{0, 0}, {{PathSegment::Kind::Line, {}, {}, {1, 0}}, {PathSegment::Kind::Line, {}, {}, {1, 1}}}});
    EXPECT_EQ(svg_path_data(p, 2), "M10.13 3 L12.5 3.33 C12 -0.25 11 0 10.13 2 Z M0 0 L1 0 L1 1 Z");
    // 12.5 becomes 13, where rounding half to even would give 12.
    EXPECT_EQ(svg_path_data(p, 0), "M10 3 L13 3 C12 0 11 0 10 2 Z M0 0 L1 0 L1 1 Z");
    EXPECT_EQ(svg_path_data(p, 6), "M10.125 3 L12.5 3.333333 C12 -0.25 11.0004 0.00049 10.125 2 Z M0 0 L1 0 L1 1 Z");
    EXPECT_EQ(svg_path_data(p, 9), svg_path_data(p, 6)) << "at most six places";
    // The shift comes before the rounding: 12.5 - 10.125 = 2.375 gives 2.38, while rounding first
    // would give 12.5 - 10.13 = 2.37. The second contour moves by the same origin.
    EXPECT_EQ(svg_path_data(p, 2, {10.125, 3}),
              "M0 0 L2.38 0.33 C1.88 -3.25 0.88 -3 0 -1 Z M-10.13 -3 L-9.13 -3 L-9.13 -2 Z");
    // A straight edge that vanishes at the precision is left out rather than written twice.
    TracedPath tiny;
    // At two places 0.001 is written as 0, the same point as the start, so only the second line
    // remains.
    tiny.contours.push_back({{0, 0}, {{PathSegment::Kind::Line, {}, {}, {0.001, 0}}, {PathSegment::Kind::Line, {}, {}, {0, 1}}}});
    EXPECT_EQ(svg_path_data(tiny, 2), "M0 0 L0 1 Z");
}

TEST(TracerPathData, ResultCarriesItsPrecisionAndDataAtIt) {
    TraceSettings s;
    s.path_precision = 4;
    const auto r = trace_image(mixed_shapes(), s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->precision, 4u);
    // Writing the contours again at the same precision must give the stored text, so the stored
    // data carries no shift.
    for (const TracedPath& p : r->paths) EXPECT_EQ(p.svg_data, svg_path_data(p, 4));
}

TEST(TracerPathData, SameInputGivesTheSameBytes) {
    const RgbaImage img = mixed_shapes();
    for (const auto mode : {TracePathMode::Pixel, TracePathMode::Polygon, TracePathMode::Spline}) {
        for (const auto hierarchy : {TraceHierarchy::Stacked, TraceHierarchy::Cutout}) {
            TraceSettings s;
            s.path_mode = mode;
            s.hierarchy = hierarchy;
            const auto a = trace_image(img, s);
            // The copy has its own pixel buffer, so output that depended on a memory address could
            // differ here.
            const auto b = trace_image(RgbaImage(img), s);
            ASSERT_TRUE(a && b);
            // Equal sizes make the index valid in both results.
            ASSERT_EQ(a->paths.size(), b->paths.size());
            for (size_t i = 0; i < a->paths.size(); ++i) {
                EXPECT_EQ(a->paths[i].svg_data, b->paths[i].svg_data);
                EXPECT_EQ(a->paths[i].fill, b->paths[i].fill);
            }
        }
    }
}

TEST(TracerPathData, ConcurrentTracesGiveTheSameBytes) {
    // The vectorize jobs may trace several pictures at once; each call keeps its own state.
    std::vector<RgbaImage> pictures;
    // Width, disc and ring all vary with k, so state mixed up between threads would show as a
    // difference.
    for (int k = 0; k < 4; ++k) {
        Canvas c(90 + 10 * k, 70);
        c.rect(0xF4F1E8, 0, 0, 90 + 10 * k, 70);
        c.disc(0xC0392B, 30 + 5 * k, 35, 20 + k);
        // Painted last, over the disc: at k = 0 the disc reaches x = 50 and the ring begins at 48.
        c.ring(0x1F5FBF, 60, 35, 5, 12 + k);
        pictures.push_back(c.image);
    }
    // Both are sized before any thread starts. Each thread then appends only to its own slot, so
    // no lock is needed.
    std::vector<std::vector<std::string>> alone(pictures.size()), together(pictures.size());
    auto trace_all = [&](size_t k, std::vector<std::vector<std::string>>& into) {
        const auto r = trace_image(pictures[k], {});
        for (const TracedPath& p : r->paths) into[k].push_back(p.svg_data);
    };
    // The one-at-a-time run comes first and serves as the reference.
    for (size_t k = 0; k < pictures.size(); ++k) trace_all(k, alone);
    std::vector<std::thread> threads;
    // std::thread copies its arguments, so the result vector must be wrapped to reach the lambda
    // by reference.
    for (size_t k = 0; k < pictures.size(); ++k) threads.emplace_back(trace_all, k, std::ref(together));
    // Every thread must finish before the results are compared and before the locals they refer to
    // go away.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(alone, together);
}

TEST(TracerPathData, NeighboursShareTheirBoundaryExactly) {
    // In a cut-out trace the ring's hole and the disc's outline are one chain fitted once: the
    // same points, in opposite order.
    TraceSettings s;
    s.hierarchy = TraceHierarchy::Cutout;
    const auto r = trace_image(mixed_shapes(), s);
    ASSERT_TRUE(r.has_value());
    const auto ring = paths_with(*r, 0x1F5FBF);
    const auto disc = paths_with(*r, 0xF2C40F);
    ASSERT_EQ(ring.size(), 1u);
    ASSERT_EQ(disc.size(), 1u);
    // The ring's outer boundary comes first and its hole second, which the indexing below depends
    // on.
    ASSERT_EQ(ring[0]->contours.size(), 2u);
    const std::vector<PathPoint> hole = outline_points(ring[0]->contours[1]);
    const std::vector<PathPoint> outline = outline_points(disc[0]->contours[0]);
    EXPECT_EQ(ring[0]->contours[1].segments.size(), disc[0]->contours[0].segments.size());
    // Finds the nearest point instead of pairing by index, because the outlines run in opposite
    // directions and may start at different places.
    auto distance_to = [](const std::vector<PathPoint>& pts, PathPoint q) {
        double best = 1e300;
        for (const PathPoint& p : pts) best = std::min(best, std::hypot(p.x - q.x, p.y - q.y));
        return best;
    };
    for (const PathPoint& q : hole) ASSERT_LT(distance_to(outline, q), 1e-6);
    // Checked both ways, since one outline could otherwise have extra points far from the other.
    for (const PathPoint& q : outline) ASSERT_LT(distance_to(hole, q), 1e-6);
}

}  // namespace
}  // namespace morvane::testing::trace
