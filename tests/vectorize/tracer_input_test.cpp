// What the tracer refuses (bad pictures, settings out of range) and the awkward pictures it must
// take in its stride: one pixel, one colour, nothing opaque, thousands of one-pixel regions.
#include <gtest/gtest.h>

#include <cmath>

#include "trace_test_support.hpp"

namespace morvane::testing::trace {
namespace {

using vectorize::TraceColorMode;
using vectorize::TraceHierarchy;
using vectorize::TracePathMode;
using vectorize::TraceSettings;
using vectorize::trace_image;

// Paints every pixel with one colour and one alpha, since the predicate accepts every position.
// Tests that expect an empty trace pass a low alpha.
RgbaImage solid(uint32_t w, uint32_t h, uint32_t colour, uint8_t alpha = 255) {
    Canvas c(w, h);
    c.paint(colour, [](double, double) { return true; }, alpha);
    return c.image;
}

// Each refusal is compared as whole text, so changing the wording of a message breaks this test.
TEST(TracerInput, RefusesBrokenPictures) {
    EXPECT_EQ(trace_image(RgbaImage{}, {}).error(), "cannot trace an empty image");
    // A zero width is enough to count as empty, even with a height of 5.
    EXPECT_EQ(trace_image(RgbaImage{0, 5, {}}, {}).error(), "cannot trace an empty image");
    RgbaImage short_buffer = solid(4, 4, 0x102030);
    // 4 x 4 pixels at four bytes each make 64 bytes; dropping one leaves 63, and the message must
    // give both numbers.
    short_buffer.pixels.pop_back();
    EXPECT_EQ(trace_image(short_buffer, {}).error(), "image buffer holds 63 bytes, expected 64");
    // The size check comes before any allocation, in 64 bits.
    EXPECT_EQ(trace_image(RgbaImage{100000, 100000, {}}, {}).error(),
              "image of 100000x100000 pixels is too large to trace (limit 100000000 pixels)");
}

// One row of the table below: a change that spoils a single setting, and the exact error it must
// cause.
struct BadSetting {
    // Only printed when a check fails, to tell which row it was.
    const char* name;
    // Applied to default settings, so the other values stay valid.
    std::function<void(TraceSettings&)> set;
    const char* message;
};

TEST(TracerInput, RefusesSettingsOutOfRange) {
    // Many rows sit one step outside a limit, such as 65 against 64. NaN has its own row because
    // it compares false with both bounds, so a plain "below or above" test would let it through.
    const BadSetting cases[] = {
        {"speckle", [](TraceSettings& s) { s.filter_speckle = 65; }, "filter speckle 65 is outside 0..64"},
        {"precision low", [](TraceSettings& s) { s.color_precision = 0; }, "color precision 0 is outside 1..8"},
        {"precision high", [](TraceSettings& s) { s.color_precision = 9; }, "color precision 9 is outside 1..8"},
        {"layer low", [](TraceSettings& s) { s.layer_difference = 0; }, "layer difference 0 is outside 1..255"},
        {"layer high", [](TraceSettings& s) { s.layer_difference = 256; }, "layer difference 256 is outside 1..255"},
        {"corner", [](TraceSettings& s) { s.corner_threshold = -5; }, "corner threshold -5 is outside 0..180"},
        {"corner nan", [](TraceSettings& s) { s.corner_threshold = std::nan(""); },
         "corner threshold nan is outside 0..180"},
        {"length", [](TraceSettings& s) { s.length_threshold = 1e6; }, "length threshold 1e+06 is outside 0..1000"},
        {"iterations", [](TraceSettings& s) { s.max_iterations = 11; }, "max iterations 11 is outside 0..10"},
        {"splice", [](TraceSettings& s) { s.splice_threshold = 0.5; }, "splice threshold 0.5 is outside 1..180"},
        {"path precision", [](TraceSettings& s) { s.path_precision = 7; }, "path precision 7 is outside 0..6"},
    };
    // A valid picture, so that only the setting can be the cause of a refusal.
    const RgbaImage img = solid(3, 3, 0x808080);
    for (const BadSetting& c : cases) {
        // Fresh defaults for each row keep one bad value from leaking into the next.
        TraceSettings s;
        c.set(s);
        const auto r = trace_image(img, s);
        // Stops here on a success, because the next line reads the error.
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.message) << c.name;
    }
    // The edges of every range are accepted.
    TraceSettings edges;
    // Each setting sits at one end of its range: zero for the length threshold and the iterations,
    // the top value for the others.
    edges.filter_speckle = 64;
    edges.color_precision = 8;
    edges.layer_difference = 255;
    edges.corner_threshold = 180;
    edges.length_threshold = 0;
    edges.max_iterations = 0;
    edges.splice_threshold = 180;
    edges.path_precision = 6;
    EXPECT_TRUE(trace_image(img, edges).has_value());
}

// The speckle filter keeps its default here, so a region that is the whole picture must come out
// even when it is a single pixel.
TEST(TracerInput, OnePixelAndOneColourGiveOneFullPath) {
    for (const auto mode : {TracePathMode::Pixel, TracePathMode::Polygon, TracePathMode::Spline}) {
        // The first entry fixes the pair type for the list, which lets the others be plain braces.
        for (const auto& [w, h] : {std::pair{1u, 1u}, {1u, 9u}, {7u, 1u}, {64u, 48u}}) {
            TraceSettings s;
            s.path_mode = mode;
            const auto r = trace_image(solid(w, h, 0x3366CC), s);
            ASSERT_TRUE(r.has_value());
            // An assertion rather than an expectation, because the lines below index the first
            // path.
            ASSERT_EQ(r->paths.size(), 1u) << w << "x" << h;
            EXPECT_EQ(rgb(r->paths[0].fill), 0x3366CCu);
            ASSERT_EQ(r->paths[0].contours.size(), 1u);
            const Box b = bounds(r->paths[0]);
            EXPECT_EQ(b.x0, 0);
            EXPECT_EQ(b.y0, 0);
            // Compared without slack in Spline mode too: curve fitting may not pull the outline in
            // from the picture's edge.
            EXPECT_EQ(b.x1, w);
            EXPECT_EQ(b.y1, h);
            EXPECT_EQ(r->width, w);
            EXPECT_EQ(r->height, h);
        }
    }
}

TEST(TracerInput, TransparencyIsNeverTraced) {
    // Colour behind alpha below 128 is ignored, whatever it is.
    EXPECT_TRUE(trace_image(solid(20, 20, 0xFF0000, 0), {})->paths.empty());
    // 127 is the highest alpha still treated as transparent; the last check of this test takes
    // 128, one step above.
    EXPECT_TRUE(trace_image(solid(20, 20, 0xFF0000, 127), {})->paths.empty());
    TraceSettings binary;
    // Opaque black would be traced in binary mode, so an empty result shows that alpha counts
    // before darkness.
    binary.color_mode = TraceColorMode::Binary;
    EXPECT_TRUE(trace_image(solid(20, 20, 0x000000, 0), binary)->paths.empty());
    // Alpha 128 and above is opaque.
    EXPECT_EQ(trace_image(solid(20, 20, 0xFF0000, 128), {})->paths.size(), 1u);
}

TEST(TracerInput, ThousandsOfOnePixelRegionsStayExact) {
    // A 120 x 100 checkerboard of two colours with the speckle filter off: every pixel is its own
    // region (they touch only at corners), so 12,000 paths of one pixel each.
    Canvas c(120, 100);
    // The casts drop any fraction, so the parity is that of column plus row. The two paints have
    // opposite parity and together cover every pixel.
    c.paint(0x000000, [](double x, double y) { return (int(x) + int(y)) % 2 == 0; });
    c.paint(0xFFFFFF, [](double x, double y) { return (int(x) + int(y)) % 2 == 1; });
    // No region encloses another here, so both hierarchies must give the same count.
    for (const auto hierarchy : {TraceHierarchy::Stacked, TraceHierarchy::Cutout}) {
        TraceSettings s;
        s.filter_speckle = 0;
        // Pixel mode keeps outlines on whole coordinates, which the exact box sizes and the pixel
        // lookup below depend on.
        s.path_mode = TracePathMode::Pixel;
        s.hierarchy = hierarchy;
        const auto r = trace_image(c.image, s);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->paths.size(), 12000u);
        for (const TracedPath& p : r->paths) {
            ASSERT_EQ(p.contours.size(), 1u);
            const Box b = bounds(p);
            ASSERT_EQ(b.x1 - b.x0, 1);
            ASSERT_EQ(b.y1 - b.y0, 1);
            // The box's top left corner is the region's only pixel, so this compares each fill
            // with its source colour.
            ASSERT_EQ(c.at(uint32_t(b.x0), uint32_t(b.y0)), rgb(p.fill));
        }
    }
    // With the filter on, no region below the speckle size survives.
    TraceSettings filtered;
    filtered.filter_speckle = 4;
    filtered.path_mode = TracePathMode::Pixel;
    const auto r = trace_image(c.image, filtered);
    ASSERT_TRUE(r.has_value());
    // Opaque specks must merge into neighbours; an empty result would mean they were simply
    // dropped.
    EXPECT_GT(r->paths.size(), 0u);
    // Regions of at least 4 pixels can number at most 12,000 / 4 = 3,000; the added one turns that
    // into a strict bound.
    EXPECT_LT(r->paths.size(), 12000u / 4 + 1);
}

}  // namespace
}  // namespace morvane::testing::trace
