// Which paths come out: one per flat region with its fill and extent, holes kept or filled by the
// hierarchy, drawing order, the speckle filter, colour clustering and binary mode.
#include <gtest/gtest.h>

#include <set>

#include "trace_test_support.hpp"

namespace morvane::testing::trace {
namespace {

using vectorize::TraceColorMode;
using vectorize::TraceHierarchy;
using vectorize::TracePathMode;
using vectorize::TraceSettings;
using vectorize::trace_image;

constexpr TracePathMode kModes[] = {TracePathMode::Pixel, TracePathMode::Polygon, TracePathMode::Spline};

const char* name(TracePathMode m) {
    return m == TracePathMode::Pixel ? "pixel" : m == TracePathMode::Polygon ? "polygon" : "spline";
}

struct Rect {
    uint32_t colour;
    double x0, y0, x1, y1;
};

TEST(TracerRegions, FlatRectanglesGiveOnePathEachWithFillAndBounds) {
    // Six rectangles tiling a 90 x 60 picture (their borders meet in T and X junctions), then the
    // same six apart on a transparent background.
    const std::vector<Rect> tiled = {{0xE74C3C, 0, 0, 40, 25},  {0x3498DB, 40, 0, 90, 25},  {0x2ECC71, 0, 25, 25, 60},
                                     {0xF1C40F, 25, 25, 60, 45}, {0x9B59B6, 25, 45, 60, 60}, {0x34495E, 60, 25, 90, 60}};
    std::vector<Rect> apart_rects;
    for (size_t i = 0; i < tiled.size(); ++i) {
        apart_rects.push_back({tiled[i].colour, 3.0 + 15 * double(i), 5.0 + 3 * double(i), 3.0 + 15 * double(i) + 11, 50});
    }
    const std::vector<Rect>& apart = apart_rects;
    for (const std::vector<Rect>* layout : {&tiled, &apart}) {
        Canvas c(90, 60);
        for (const Rect& r : *layout) c.rect(r.colour, r.x0, r.y0, r.x1, r.y1);
        for (const auto mode : kModes) {
            for (const auto hierarchy : {TraceHierarchy::Stacked, TraceHierarchy::Cutout}) {
                TraceSettings s;
                s.path_mode = mode;
                s.hierarchy = hierarchy;
                const auto result = trace_image(c.image, s);
                ASSERT_TRUE(result.has_value());
                ASSERT_EQ(result->paths.size(), layout->size()) << name(mode);
                const double slack = mode == TracePathMode::Spline ? 0.5 : 0.0;
                for (const Rect& r : *layout) {
                    const auto found = paths_with(*result, r.colour);
                    ASSERT_EQ(found.size(), 1u) << name(mode) << " " << std::hex << r.colour;
                    EXPECT_EQ(found[0]->contours.size(), 1u);
                    const Box b = bounds(*found[0]);
                    EXPECT_NEAR(b.x0, r.x0, slack) << name(mode);
                    EXPECT_NEAR(b.y0, r.y0, slack) << name(mode);
                    EXPECT_NEAR(b.x1, r.x1, slack) << name(mode);
                    EXPECT_NEAR(b.y1, r.y1, slack) << name(mode);
                }
            }
        }
    }
}

TEST(TracerRegions, RingIsOnePathWithAHoleWhenCutOutAndFilledWhenStacked) {
    Canvas c(80, 80);
    c.ring(0x1F5FBF, 40, 40, 16, 34);
    c.disc(0xF2C40F, 40, 40, 16);
    for (const auto mode : kModes) {
        TraceSettings s;
        s.path_mode = mode;
        s.hierarchy = TraceHierarchy::Cutout;
        auto r = trace_image(c.image, s);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->paths.size(), 2u);
        ASSERT_EQ(rgb(r->paths[0].fill), 0x1F5FBFu) << "the ring encloses the disc, so it comes first";
        EXPECT_EQ(r->paths[0].contours.size(), 2u) << name(mode) << ": outer boundary and hole";
        EXPECT_EQ(r->paths[1].contours.size(), 1u);
        // The hole runs the other way round from the outer boundary, so non-zero filling leaves it open.
        auto signed_area = [](const PathContour& k) {
            const auto pts = outline_points(k);
            double a = 0;
            for (size_t i = 0; i < pts.size(); ++i) {
                const PathPoint p = pts[i], q = pts[(i + 1) % pts.size()];
                a += p.x * q.y - q.x * p.y;
            }
            return a / 2;
        };
        EXPECT_GT(signed_area(r->paths[0].contours[0]), 0) << "clockwise on screen";
        EXPECT_LT(signed_area(r->paths[0].contours[1]), 0);

        s.hierarchy = TraceHierarchy::Stacked;
        r = trace_image(c.image, s);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->paths.size(), 2u);
        ASSERT_EQ(rgb(r->paths[0].fill), 0x1F5FBFu);
        EXPECT_EQ(r->paths[0].contours.size(), 1u) << name(mode) << ": the disc is drawn over the filled ring";
        EXPECT_EQ(rgb(r->paths[1].fill), 0xF2C40Fu);
    }
}

TEST(TracerRegions, StackedKeepsHolesThatShowTransparency) {
    // A ring around nothing, and a ring around a disc that has a transparent hole of its own:
    // filling either outer hole would paint over transparent pixels.
    Canvas c(120, 60);
    c.ring(0xC0392B, 30, 30, 10, 25);
    c.ring(0x1F5FBF, 90, 30, 14, 25);
    c.ring(0xF2C40F, 90, 30, 5, 14);
    TraceSettings s;
    s.hierarchy = TraceHierarchy::Stacked;
    const auto r = trace_image(c.image, s);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->paths.size(), 3u);
    for (const TracedPath& p : r->paths) EXPECT_EQ(p.contours.size(), 2u) << std::hex << rgb(p.fill);
}

TEST(TracerRegions, DrawingOrderPutsEnclosingShapesFirst) {
    // Nested squares, the innermost region largest in pixels but smallest in outline.
    Canvas c(100, 100);
    c.rect(0x111111, 0, 0, 100, 100);
    c.rect(0x777777, 10, 10, 90, 90);
    c.rect(0xDDDDDD, 12, 12, 88, 88);
    TraceSettings s;
    s.path_mode = TracePathMode::Pixel;
    const auto r = trace_image(c.image, s);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->paths.size(), 3u);
    EXPECT_EQ(rgb(r->paths[0].fill), 0x111111u);
    EXPECT_EQ(rgb(r->paths[1].fill), 0x777777u);
    EXPECT_EQ(rgb(r->paths[2].fill), 0xDDDDDDu);
}

TEST(TracerRegions, SpecklesBelowTheFilterVanishAndAtItStay) {
    // On white: red specks of 1, 2 and 3 pixels, and of exactly 4 (a 2 x 2 and a 1 x 4 bar).
    Canvas c(60, 20);
    c.rect(0xFFFFFF, 0, 0, 60, 20);
    c.rect(0xFF0000, 5, 5, 6, 6);
    c.rect(0xFF0000, 12, 5, 14, 6);
    c.rect(0xFF0000, 20, 5, 21, 8);
    c.rect(0xFF0000, 30, 5, 32, 7);
    c.rect(0xFF0000, 40, 5, 41, 9);
    TraceSettings s;
    s.filter_speckle = 4;
    s.path_mode = TracePathMode::Pixel;
    auto r = trace_image(c.image, s);
    ASSERT_TRUE(r.has_value());
    const auto red = paths_with(*r, 0xFF0000);
    ASSERT_EQ(red.size(), 2u);
    EXPECT_EQ(bounds(*red[0]).x0, 30);
    EXPECT_EQ(bounds(*red[1]).x0, 40);
    // The white region absorbed the small ones and keeps its own colour; its holes are the two
    // specks that stayed.
    const auto white = paths_with(*r, 0xFFFFFF);
    ASSERT_EQ(white.size(), 1u);
    EXPECT_EQ(r->paths.size(), 3u);

    s.filter_speckle = 1;  // off: every speck is traced
    r = trace_image(c.image, s);
    EXPECT_EQ(paths_with(*r, 0xFF0000).size(), 5u);

    // A speck touching only transparency becomes transparent, not a colour.
    Canvas lone(10, 10);
    lone.rect(0x00FF00, 4, 4, 6, 5);
    s.filter_speckle = 4;
    EXPECT_TRUE(trace_image(lone.image, s)->paths.empty());
}

TEST(TracerRegions, ColourPrecisionAndLayerDifferenceMergeNeighbours) {
    // Two halves whose colours differ by 6 in red: one region at a layer difference above 6, two
    // at one below it, and one again when the precision drops the bits that differ.
    Canvas c(40, 20);
    c.rect(0x804020, 0, 0, 20, 20);
    c.rect(0x864020, 20, 0, 40, 20);
    auto count = [&](int precision, int layer) {
        TraceSettings s;
        s.color_precision = precision;
        s.layer_difference = layer;
        return trace_image(c.image, s)->paths.size();
    };
    EXPECT_EQ(count(8, 7), 1u);
    EXPECT_EQ(count(8, 6), 2u);
    EXPECT_EQ(count(8, 1), 2u);
    EXPECT_EQ(count(4, 1), 1u);  // 0x80 and 0x86 share their top four bits
    // The merged fill is the mean of both halves.
    TraceSettings s;
    s.layer_difference = 16;
    const auto r = trace_image(c.image, s);
    ASSERT_EQ(r->paths.size(), 1u);
    EXPECT_EQ(rgb(r->paths[0].fill), 0x834020u);

    // Far colours never merge, however the layers are set up.
    Canvas far(40, 20);
    far.rect(0x000000, 0, 0, 20, 20);
    far.rect(0xFFFFFF, 20, 0, 40, 20);
    s.layer_difference = 255;
    EXPECT_EQ(trace_image(far.image, s)->paths.size(), 2u);
}

TEST(TracerRegions, BinaryModeTracesDarkPixelsInBlack) {
    Canvas c(60, 30);
    c.rect(0xFFFFFF, 0, 0, 60, 30);
    c.rect(0x202020, 5, 5, 25, 25);   // dark: traced
    c.rect(0x7F7F7F, 30, 5, 40, 25);  // luminance 127: traced
    c.rect(0x808080, 45, 5, 55, 25);  // luminance 128: background
    c.rect(0xFFFFFF, 10, 10, 20, 20); // a window in the dark square
    for (const auto hierarchy : {TraceHierarchy::Stacked, TraceHierarchy::Cutout}) {
        TraceSettings s;
        s.color_mode = TraceColorMode::Binary;
        s.hierarchy = hierarchy;
        s.path_mode = TracePathMode::Pixel;
        const auto r = trace_image(c.image, s);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->paths.size(), 2u);
        for (const TracedPath& p : r->paths) EXPECT_EQ(rgb(p.fill), 0x000000u);
        EXPECT_EQ(r->paths[0].contours.size(), 2u) << "the window stays open: nothing else paints it";
        EXPECT_EQ(bounds(r->paths[1]).x0, 30);
    }
}

}  // namespace
}  // namespace morvane::testing::trace
