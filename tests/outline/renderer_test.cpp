// The border renderer on prepared discs: the canvas rectangle of both modes, the default band and
// shadow of a 1000-pixel subject, the gap ring, colour fallbacks, the shadow's margin rule, the
// store rule, each style's reach, and the dash layout.
#include "outline/renderer.hpp"

#include <gtest/gtest.h>

#include "outline_test_images.hpp"

namespace morvane::outline {
namespace {

using namespace morvane::outline::testing;

/// A prepared image of an opaque disc of `radius` in a clear square of `side`.
const PreparedOutline& disc_prepared(uint32_t side, float radius) {
    // Prepared discs are kept for the whole run, since several tests ask for the same one, such as
    // side 300 and radius 150. Adding to a std::map leaves references to its other elements valid,
    // so a test may hold one disc while it asks for a second.
    static std::map<std::pair<uint32_t, float>, PreparedOutline> made;
    auto [it, fresh] = made.try_emplace({side, radius});
    // Only a key not seen before is prepared. A failed preparation is reported once by
    // prepared_from and leaves an empty outline under that key.
    if (fresh) it->second = prepared_from(disc(side, side, radius, {200, 40, 30, 255}));
    return it->second;
}

/// The output pixel at work point (X, Y).
std::array<uint8_t, 4> at_work(const imaging::RgbaImage& out, const CanvasRect& rect, uint32_t X, uint32_t Y) {
    // The subtraction is unsigned, so the point must not lie left of or above the rectangle, or
    // the index wraps.
    return pixel_at(out, X - rect.x0, Y - rect.y0);
}

// With no shadow, the canvas margin and the pixels outside the subject come from the style alone.
OutlineConfig plain() {
    OutlineConfig c;
    c.shadow.enabled = false;
    return c;
}

TEST(OutlineRenderer, DefaultsOnAThousandPixelSubject) {
    // The disc touches all four sides of its square, so the subject spans 1000 pixels and the
    // padding is 0.28 x 1000 = 280. Its right edge lies at work column 1280.
    const PreparedOutline& p = disc_prepared(1000, 500);
    ASSERT_EQ(p.ref_dim, 1000u);
    ASSERT_EQ(p.pad_px, 280u);
    const OutlineConfig c;
    const StyleExtent extent = outline_style_extent(c, 1000);
    EXPECT_FLOAT_EQ(extent.inner, 32.0f);
    EXPECT_FLOAT_EQ(extent.extent, 34.0f);
    const CanvasRect rect = outline_canvas_rect(p, c);
    // Shadow reach 32 + 1.45 x 24 = 66.8, plus 2 and the 9.9 px cast each way; extra 20 + 2.
    const float cast = 14.0f * std::cos(0.75f * 3.14159265f);
    // The cast is 14 x cos(135°) = -9.9, so it shortens the left margin and lengthens the right
    // one. Left: 280 - 58.9 - 22 = 199.1, floored to 199; right: 1280 + 78.7 + 22 = 1380.7, raised
    // to 1381.
    EXPECT_EQ(rect.x0, uint32_t(std::floor(280 - (66.8f + 2 + cast) - 22)));
    EXPECT_EQ(rect.x0 + rect.width, uint32_t(std::ceil(280 + 1000 + 66.8f + 2 - cast + 22)));
    const imaging::RgbaImage out = render_outline(p, c);
    ASSERT_EQ(out.width, rect.width);
    const uint32_t cy = 280 + 500;
    // Subject at its centre, white band from the edge to 32 px out, then shadow, then clear.
    EXPECT_EQ(at_work(out, rect, 280 + 500, cy), (std::array<uint8_t, 4>{200, 40, 30, 255}));
    EXPECT_EQ(at_work(out, rect, 280 + 1000 + 10, cy), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at_work(out, rect, 280 + 1000 + 30, cy), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    // This point is 540 px right of the centre and 40 below it, about 541.5 px away. That is 41.5
    // px outside the disc, past the 32 px band but within the shadow's reach.
    const auto shadow = at_work(out, rect, 280 + 1000 + 40, cy + 40);
    EXPECT_EQ(shadow[0], 0);
    EXPECT_GT(shadow[3], 10);
    // 0.28 x 255 = 71.4, so 72 leaves room for rounding up.
    EXPECT_LE(shadow[3], 72);  // 28 % at most
    // The shadow falls down and right: the mirrored point up-left is clear.
    EXPECT_EQ(at_work(out, rect, 280 - 40, cy - 40)[3] < shadow[3], true);
    EXPECT_EQ(at_work(out, rect, rect.x0, rect.y0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

TEST(OutlineRenderer, KeepOriginalIsTheSourceSize) {
    const PreparedOutline& p = disc_prepared(100, 40);
    // The default shadow stays on here, to show that even its reach does not enlarge this canvas.
    OutlineConfig c;
    c.canvas_mode = OutlineCanvasMode::KeepOriginal;
    const imaging::RgbaImage out = render_outline(p, c);
    EXPECT_EQ(out.width, 100u);
    EXPECT_EQ(out.height, 100u);
    EXPECT_EQ(outline_canvas_rect(p, c), (CanvasRect{p.pad_px, p.pad_px, 100, 100}));
}

TEST(OutlineRenderer, AutoPadStaysOnTheWorkCanvas) {
    const PreparedOutline& p = disc_prepared(100, 40);
    OutlineConfig c = plain();
    // The subject is 80 px wide, so these ratios ask for 16 px of band, 12 of extra padding and 12
    // of offset. To its right the work canvas has only the 10 px clear margin plus about 22 px of
    // padding, so the rectangle has to be cut at the work edge.
    c.width_ratio = 0.2f;
    c.extra_padding_ratio = 0.15f;
    c.offset.enabled = true;
    c.offset.offset_x_ratio = 0.15f;
    const CanvasRect rect = outline_canvas_rect(p, c);
    EXPECT_LE(rect.x0 + rect.width, p.work_width);
    EXPECT_LE(rect.y0 + rect.height, p.work_height);
    // A minimal style still holds the subject box.
    OutlineConfig thin = plain();
    thin.width_ratio = 0;
    thin.extra_padding_ratio = 0;
    const CanvasRect small = outline_canvas_rect(p, thin);
    EXPECT_LE(small.x0, p.pad_px + p.bbox.x);
    EXPECT_GE(small.x0 + small.width, p.pad_px + p.bbox.x + p.bbox.width);
}

TEST(OutlineRenderer, GapLeavesAClearRing) {
    const PreparedOutline& p = disc_prepared(400, 200);  // refDim 400: gap 20 px, band 12.8 px
    OutlineConfig c = plain();
    c.gap_ratio = 0.05f;
    const CanvasRect rect = outline_canvas_rect(p, c);
    const imaging::RgbaImage out = render_outline(p, c);
    const uint32_t edge = p.pad_px + 400, cy = p.pad_px + 200;
    // The three probes fall inside the 20 px gap, inside the band from 20 to 32.8 px, and beyond
    // the band.
    EXPECT_EQ(at_work(out, rect, edge + 8, cy)[3], 0);
    EXPECT_EQ(at_work(out, rect, edge + 27, cy), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at_work(out, rect, edge + 40, cy)[3], 0);
}

TEST(OutlineRenderer, UnparsableColoursFallBack) {
    const PreparedOutline& p = disc_prepared(200, 100);
    OutlineConfig c = plain();
    c.color = "white";
    c.style = OutlineStyle::Double;
    c.outer_color = "nope";
    const CanvasRect rect = outline_canvas_rect(p, c);
    const imaging::RgbaImage out = render_outline(p, c);
    const uint32_t edge = p.pad_px + 200, cy = p.pad_px + 100;
    // The inner band is 0.032 x 200 = 6.4 px wide, so a pixel 3 columns out shows the inner colour
    // and one 8 columns out the outer colour.
    EXPECT_EQ(at_work(out, rect, edge + 3, cy), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(at_work(out, rect, edge + 8, cy), (std::array<uint8_t, 4>{17, 17, 17, 255}));  // 0.067 x 255
    c.style = OutlineStyle::Solid;
    c.background_mode = OutlineBackgroundMode::Solid;
    c.background_color = "#00ff00";
    const imaging::RgbaImage green = render_outline(p, c);
    EXPECT_EQ(pixel_at(green, 0, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

TEST(OutlineRenderer, FaintShadowDrawsWithoutAMargin) {
    const PreparedOutline& p = disc_prepared(200, 100);
    OutlineConfig none = plain(), faint, zero;
    faint.shadow.opacity = 0.003f;
    zero.shadow.opacity = 0.0f;
    // Equal rectangles come first because the pixel comparisons below mean something only for
    // canvases of the same size.
    EXPECT_EQ(outline_canvas_rect(p, faint), outline_canvas_rect(p, none));
    EXPECT_EQ(outline_canvas_rect(p, zero), outline_canvas_rect(p, none));
    const imaging::RgbaImage a = render_outline(p, zero), b = render_outline(p, faint), n = render_outline(p, none);
    EXPECT_EQ(a.pixels, n.pixels);
    // At opacity 0.003 the shadow adds at most 0.77 of one alpha step, yet it must still change
    // some pixel.
    EXPECT_NE(b.pixels, n.pixels);
}

TEST(OutlineRenderer, ClearPixelsAreStoredAsZeroWhateverTheColour) {
    const PreparedOutline& p = disc_prepared(50, 20);
    OutlineConfig c = plain();
    c.color = "#ff00ff";
    const imaging::RgbaImage out = render_outline(p, c);
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        if (out.pixels[i + 3] != 0) continue;
        // The OR is zero only if red, green and blue are all zero; the number printed on failure
        // is the pixel index.
        ASSERT_EQ(out.pixels[i] | out.pixels[i + 1] | out.pixels[i + 2], 0) << i / 4;
    }
}

TEST(OutlineRenderer, EachStyleReachesAsItsExtentSays) {
    const PreparedOutline& p = disc_prepared(300, 150);
    for (OutlineStyle style : {OutlineStyle::Solid, OutlineStyle::Double, OutlineStyle::Dashed, OutlineStyle::Glow}) {
        OutlineConfig c = plain();
        c.style = style;
        const StyleExtent extent = outline_style_extent(c, 300);
        const CanvasRect rect = outline_canvas_rect(p, c);
        const imaging::RgbaImage out = render_outline(p, c);
        // On the row through the centre, the column offset from the edge is also the distance to
        // the disc, so it can be compared with the extent directly.
        const uint32_t edge = p.pad_px + 300, cy = p.pad_px + 150;
        // Nothing beyond the extent along the axis.
        for (uint32_t X = edge + uint32_t(std::ceil(extent.extent)) + 1; X < rect.x0 + rect.width; ++X)
            ASSERT_EQ(at_work(out, rect, X, cy)[3], 0) << int(style) << " at " << X;
        // Something drawn just outside the subject.
        EXPECT_GT(at_work(out, rect, edge + 1, cy)[3], 0) << int(style);
    }
}

TEST(OutlineDashes, LayoutOfShortAndLongLoops) {
    // Defaults at refDim 1000: period target 46 px, duty 28 / 46.
    const float duty = 28.0f / 46.0f;
    // 100 / 46 = 2.17 would round to 2 dashes, but the loop gets 3. The pitch becomes 33.3 px, and
    // the dash 33.3 x 0.609 = 20.3 px.
    const DashLayout short_loop = dash_layout(100, 46, duty);
    EXPECT_EQ(short_loop.count, 3u);
    EXPECT_NEAR(short_loop.length, 20.3f, 0.05f);
    EXPECT_NEAR(duty, 0.609f, 0.001f);
    const DashLayout long_loop = dash_layout(460, 46, duty);
    EXPECT_EQ(long_loop.count, 10u);
    EXPECT_FLOAT_EQ(long_loop.pitch, 46.0f);
    // 200 / 46 = 4.35 gives 4, so the count goes to the nearest whole number, not up.
    EXPECT_EQ(dash_layout(200, 46, duty).count, 4u);
}

TEST(OutlineDashes, ArcLengthWrapsAndInterpolates) {
    const std::vector<std::array<float, 2>> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // There is one more length than there are points: the last entry is the full perimeter and
    // closes the side from (0, 10) back to (0, 0), where position 35 lies.
    const std::vector<float> lengths = {0, 10, 20, 30, 40};
    EXPECT_EQ(point_at_arc_length(square, lengths, 5), (std::array<float, 2>{5, 0}));
    EXPECT_EQ(point_at_arc_length(square, lengths, 25), (std::array<float, 2>{5, 10}));
    EXPECT_EQ(point_at_arc_length(square, lengths, 35), (std::array<float, 2>{0, 5}));
    // Positions wrap by the perimeter of 40 in both directions: 45 reads as 5, and -5 as 35.
    EXPECT_EQ(point_at_arc_length(square, lengths, 45), (std::array<float, 2>{5, 0}));
    EXPECT_EQ(point_at_arc_length(square, lengths, -5), (std::array<float, 2>{0, 5}));
}

TEST(OutlineDashes, MaskHoldsDashesOnTheContourAndNoneForAHairline) {
    const PreparedOutline& p = disc_prepared(300, 150);
    OutlineConfig c = plain();
    c.style = OutlineStyle::Dashed;
    const CanvasRect rect = outline_canvas_rect(p, c);
    const auto mask = render_dash_mask(p, c, rect.x0, rect.y0, rect.width, rect.height);
    const size_t covered = std::count_if(mask.begin(), mask.end(), [](float m) { return m > 0.5f; });
    // Contour at 3 + 6.6 = 9.6 px out (radius ~159.6), stroke 2.1 px, about 61 % of it dashed.
    const double expected = 2 * 3.14159 * 159.6 * 0.609 * 2.1;
    // The expected area is about 1280 pixels, so counts from about 770 to 2050 pass. The range is
    // wide because only pixels more than half covered are counted.
    EXPECT_GT(double(covered), expected * 0.6);
    EXPECT_LT(double(covered), expected * 1.6);
    // A 100-pixel subject at the smallest stroke: 0.1 px, no dashes.
    const PreparedOutline& small = disc_prepared(100, 50);
    c.dash_stroke_ratio = 0.001f;
    // The rectangle is computed again because both the subject and the stroke have changed.
    const CanvasRect r2 = outline_canvas_rect(small, c);
    const auto none = render_dash_mask(small, c, r2.x0, r2.y0, r2.width, r2.height);
    // The threshold is zero here, not 0.5, so even faint coverage would fail.
    EXPECT_EQ(std::count_if(none.begin(), none.end(), [](float m) { return m > 0; }), 0);
}

}  // namespace
}  // namespace morvane::outline
