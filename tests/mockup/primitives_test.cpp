// The mockup drawing primitives: the source-over blend, rounded rectangles and discs at their
// edges, the line of text (its early exits, centring and cut), the turned image draw, and the
// quarter turns of planes and frame assets.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "mockup/primitives.hpp"

namespace morvane::mockup {
namespace {

using imaging::RgbaImage;
using Pixel = std::array<uint8_t, 4>;

// Paints with the drawing primitives on small canvases from blank() and reads the pixels back with
// at(). Shapes and blends are compared with exact bytes, since their coverage can be worked out by
// hand. Text depends on the font's glyphs, so those tests compare one drawing with another or
// bound the inked area with inked_columns(). For the turned images, put() gives the source pixels
// telling colours, so each can be traced to where it came from.
RgbaImage blank(uint32_t w, uint32_t h, Pixel fill = {0, 0, 0, 0}) {
    RgbaImage image{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (size_t i = 0; i < image.pixels.size(); i += 4) std::copy(fill.begin(), fill.end(), image.pixels.begin() + i);
    return image;
}

// No range check: x and y must lie inside the image.
Pixel at(const RgbaImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.pixels.data() + (size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Overwrites all four bytes without blending, which lets a test place a half-transparent pixel
// exactly.
void put(RgbaImage& image, uint32_t x, uint32_t y, Pixel px) {
    std::copy(px.begin(), px.end(), image.pixels.begin() + (size_t(y) * image.width + x) * 4);
}

TEST(BlendOver, ExactValues) {
    struct Case {
        Pixel destination;
        Pixel colour;  // alpha unused
        float alpha;
        Pixel expected;
    };
    // Colours are not premultiplied. In the third row the alpha is 0.25 + 128/255 x 0.75 = 0.626,
    // stored as 160, and the colour is (200 x 0.25 + 100 x 0.376) / 0.626, about 140. The rows
    // with 0.001 and 0.002 stand on either side of the skip: 0.002 x 255 = 0.51 still rounds to an
    // alpha of 1.
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, {200, 100, 50, 0}, 0.5f, {200, 100, 50, 128}},
        {{255, 255, 255, 255}, {0, 0, 0, 0}, 0.5f, {128, 128, 128, 255}},  // 127.5 rounds up
        {{100, 100, 100, 128}, {200, 200, 200, 0}, 0.25f, {140, 140, 140, 160}},
        {{10, 20, 30, 40}, {255, 255, 255, 0}, 0.001f, {10, 20, 30, 40}},  // skipped
        {{0, 0, 0, 0}, {10, 20, 30, 0}, 0.002f, {10, 20, 30, 1}},
        {{255, 255, 255, 255}, {1, 2, 3, 0}, 1.5f, {1, 2, 3, 255}},  // limited to 1
        {{9, 9, 9, 0}, {1, 2, 3, 0}, 0.0f, {9, 9, 9, 0}},
    };
    for (const Case& c : cases) {
        // blend_over writes in place, so it works on a copy of the case's destination.
        Pixel px = c.destination;
        blend_over(px.data(), c.colour[0], c.colour[1], c.colour[2], c.alpha);
        EXPECT_EQ(px, c.expected) << "alpha " << c.alpha;
    }
}

TEST(FillRoundedRect, EdgesFadeOverOneAndAHalfPixelsCentredOnTheOutline) {
    RgbaImage image = blank(40, 40);
    // The left edge is at x = 10.5, the centre of column 10, which is therefore half covered:
    // 127.5, stored as 128. Columns 9 and 11 have their centres a whole pixel away, beyond the
    // 0.75 the fade reaches to either side.
    fill_rounded_rect(image, 10.5f, 10.0f, 20.0f, 20.0f, 0.0f, pack_colour(255, 255, 255, 0));
    EXPECT_EQ(at(image, 10, 20), (Pixel{255, 255, 255, 128})) << "pixel centre on the outline";
    EXPECT_EQ(at(image, 11, 20)[3], 255);
    EXPECT_EQ(at(image, 9, 20)[3], 0);
    EXPECT_EQ(at(image, 20, 20), (Pixel{255, 255, 255, 255})) << "the colour's alpha byte is ignored";
    // Half a pixel inside and outside the top edge (y = 10).
    EXPECT_EQ(at(image, 20, 10)[3], 236);
    // The fade is a smoothstep, not a straight ramp. Half a pixel outside, t = (0.75 - 0.5) / 1.5
    // = 1/6 and 3t² - 2t³ = 0.074, which gives 19 of 255, and the mirrored point inside gives 236.
    // A linear fade would give about 43 here.
    EXPECT_EQ(at(image, 20, 9)[3], 19);
    EXPECT_EQ(at(image, 20, 8)[3], 0);
}

TEST(FillRoundedRect, RadiusIsLimitedToHalfTheShorterSideAndNeverNegative) {
    const auto draw = [](float radius) {
        // The 100 x 20 rectangle leaves two pixels free on each side, so the outer half of the
        // fade fits into the picture.
        RgbaImage image = blank(104, 24);
        fill_rounded_rect(image, 2, 2, 100, 20, radius, pack_colour(0, 0, 0));
        return image;
    };
    EXPECT_EQ(draw(1000), draw(10)) << "a pill";
    EXPECT_EQ(draw(-5), draw(0)) << "square corners";
    // With radius 10 the corner's centre is (12, 12). This pixel's centre lies 9.5 x √2 = 13.4
    // away from it, well outside the curve.
    EXPECT_EQ(at(draw(10), 2, 2)[3], 0);
    // With square corners the same pixel is half a pixel inside both edges, and the nearer edge
    // alone decides: 236, not a product of two coverages.
    EXPECT_EQ(at(draw(0), 2, 2)[3], 236);
    // Clipped to the image on every side; nothing outside it is touched.
    RgbaImage image = blank(10, 10);
    // The rectangle runs from -50 to 150, so the whole image lies deep inside, away from the fade
    // and the corners.
    fill_rounded_rect(image, -50, -50, 200, 200, 4, pack_colour(1, 2, 3));
    EXPECT_EQ(image, blank(10, 10, {1, 2, 3, 255}));
    // Starts beyond the right and bottom sides, so there is no pixel to visit and the earlier
    // colour must remain.
    fill_rounded_rect(image, 30, 30, 5, 5, 1, pack_colour(9, 9, 9));
    EXPECT_EQ(image, blank(10, 10, {1, 2, 3, 255}));
}

TEST(FillCircle, CoverageTimesTheColoursAlpha) {
    RgbaImage image = blank(21, 21);
    // The centre is that of pixel (10, 10). Column 15 has its centre exactly 5 away and is half
    // covered; column 17 is 2 pixels outside the circle.
    fill_circle(image, 10.5f, 10.5f, 5.0f, pack_colour(0, 0, 255, 255));
    EXPECT_EQ(at(image, 10, 10), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(at(image, 15, 10), (Pixel{0, 0, 255, 128})) << "pixel centre on the circle";
    EXPECT_EQ(at(image, 17, 10)[3], 0);

    // At full coverage the colour's own alpha comes through unchanged. fill_rounded_rect, by
    // contrast, ignores that byte.
    RgbaImage half = blank(21, 21);
    fill_circle(half, 10.5f, 10.5f, 5.0f, pack_colour(0, 0, 255, 128));
    EXPECT_EQ(at(half, 10, 10), (Pixel{0, 0, 255, 128}));

    RgbaImage none = blank(21, 21, {5, 6, 7, 8});
    // With alpha 0 even a faint, nearly transparent canvas must keep its bytes.
    fill_circle(none, 10.5f, 10.5f, 5.0f, pack_colour(255, 255, 255, 0));
    EXPECT_EQ(none, blank(21, 21, {5, 6, 7, 8}));
}

// Columns holding any ink, as [first, last]; {-1, -1} when none.
std::pair<int, int> inked_columns(const RgbaImage& image) {
    int first = -1, last = -1;
    for (uint32_t x = 0; x < image.width; ++x)
        for (uint32_t y = 0; y < image.height; ++y)
            if (at(image, x, y)[3] != 0) {
                // Columns are scanned from left to right, so the first hit stays and `last` moves
                // along with each later one. One inked pixel settles a column.
                if (first < 0) first = int(x);
                last = int(x);
                break;
            }
    return {first, last};
}

TEST(DrawTextLine, DrawsNothingForTinySizesNarrowLimitsAndBlankTexts) {
    struct Case {
        const char* text;
        float max_width;
        float font_size;
    };
    // The first two cases sit just under the limits, font size 6 and width 12; the drawing after
    // the loop uses exactly those and must leave ink. The blank texts have nothing left once their
    // spaces are trimmed.
    const std::vector<Case> cases = {
        {"Address", 200, 5.9f}, {"Address", 11.5f, 14}, {"   \t ", 200, 14}, {"", 200, 14},
    };
    for (const Case& c : cases) {
        RgbaImage image = blank(240, 40);
        draw_text_line(image, c.text, 120, 20, c.max_width, c.font_size, pack_colour(0, 0, 0));
        EXPECT_EQ(image, blank(240, 40)) << "'" << c.text << "' " << c.max_width << " " << c.font_size;
    }
    RgbaImage image = blank(240, 40);
    draw_text_line(image, "Address", 120, 20, 12, 6, pack_colour(0, 0, 0, 0));
    EXPECT_NE(image, blank(240, 40)) << "size 6 and width 12 draw, whatever the colour's alpha";
}

TEST(DrawTextLine, ANarrowTextIsCentredAndItsSurroundingSpaceTrimmed) {
    const auto draw = [](std::string_view text, float cx) {
        RgbaImage image = blank(300, 40);
        draw_text_line(image, text, cx, 20, 200, 16, pack_colour(20, 30, 40));
        return image;
    };
    const RgbaImage at_100 = draw("example.com", 100);
    const auto [first, last] = inked_columns(at_100);
    ASSERT_GE(first, 0);
    // The last column's right side is last + 1, hence the + 1 in the midpoint. The three pixels of
    // slack allow for ink that does not fill the glyphs' full widths evenly.
    EXPECT_NEAR((first + last + 1) / 2.0, 100.0, 3.0);
    EXPECT_EQ(draw("  example.com \n", 100), at_100);
    // A whole-pixel move of the centre moves every pixel with it.
    const RgbaImage at_140 = draw("example.com", 140);
    // Moving by whole pixels keeps the glyphs' position within a pixel, so their smoothed edges
    // must match byte for byte. The bound on x + 40 keeps the read inside the 300 columns.
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x + 40 < 300; ++x) ASSERT_EQ(at(at_140, x + 40, y), at(at_100, x, y)) << x << "," << y;
    // The line box's top is cy - 0.55 x size: the ink sits around cy.
    int top = -1, bottom = -1;
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 300; ++x)
            if (at(at_100, x, y)[3] != 0) {
                if (top < 0) top = int(y);
                bottom = int(y);
            }
    // For size 16 the line box starts at 20 - 8.8 = 11.2, so a row of 10 leaves about one pixel of
    // slack.
    EXPECT_GE(top, 20 - 10);
    EXPECT_LE(bottom, 20 + 10);
}

TEST(DrawTextLine, AWiderTextStartsAtTheLeftLimitAndIsCutAtM) {
    const std::string text = "https://www.example.com/a/rather/long/address/for/a/small/bar";
    const auto draw = [&](float cx, float max_width) {
        RgbaImage image = blank(600, 40);
        draw_text_line(image, text, cx, 20, max_width, 16, pack_colour(0, 0, 0));
        return image;
    };
    // M = 100 at cx = 200: columns 150 ..= 250. M = 200 at cx = 250 starts at the same place.
    const RgbaImage cut = draw(200, 100), wider = draw(250, 200);
    const auto [first, last] = inked_columns(cut);
    ASSERT_GE(first, 0);
    // Centred, this long text would start far left of column 150; too wide for the limit, it is
    // pinned to cx - M / 2.
    EXPECT_GE(first, 150);
    EXPECT_LE(first, 153) << "the text starts at the left limit";
    EXPECT_LE(last, 250);
    EXPECT_GE(last, 240) << "and runs to the right limit";
    // Up to column 250 the cut text equals the wider one and beyond it is clear, so cutting
    // neither shrinks nor moves the glyphs and adds no mark for the missing part.
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 600; ++x)
            ASSERT_EQ(at(cut, x, y), x <= 250 ? at(wider, x, y) : (Pixel{0, 0, 0, 0})) << x << "," << y;
    // A start left of the image: the glyphs are clipped at its side, where they are.
    RgbaImage edge = blank(50, 40);
    // The left limit is 0 - 400 / 2 = -200, while the drawing below starts at 200 - 200 = 0.
    // Column x here is therefore column x + 200 there.
    draw_text_line(edge, text, 0, 20, 400, 16, pack_colour(0, 0, 0));
    const RgbaImage whole = draw(200, 400);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 50; ++x) ASSERT_EQ(at(edge, x, y), at(whole, x + 200, y)) << x << "," << y;
    // Two blank strips would also compare equal, so this makes sure there is ink in view.
    EXPECT_GE(inked_columns(edge).first, 0);
}

TEST(DrawImageRotated, ZeroDegreesAtHalfPixelCentresReproducesTheSource) {
    RgbaImage source = blank(3, 3);
    // Red gives the column and green the row, so a mirrored or shifted copy cannot match.
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 3; ++x) put(source, x, y, {uint8_t(10 + 40 * x), uint8_t(20 + 50 * y), 99, 255});
    // The half-transparent centre must arrive with colour and alpha intact when it is drawn on a
    // clear canvas.
    put(source, 1, 1, {200, 0, 0, 100});
    RgbaImage image = blank(20, 20);
    // A side of 3 around 10.5 covers pixels 9 to 11, so the centres of source and target coincide
    // and no neighbours are mixed in.
    draw_image_rotated(image, source, 10.5f, 10.5f, 0.0f);
    RgbaImage expected = blank(20, 20);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 3; ++x) put(expected, 9 + x, 9 + y, at(source, x, y));
    EXPECT_EQ(image, expected);
}

TEST(DrawImageRotated, TurnsClockwiseOnTheScreen) {
    RgbaImage source = blank(3, 1);
    put(source, 0, 0, {255, 0, 0, 255});
    put(source, 1, 0, {0, 255, 0, 255});
    put(source, 2, 0, {0, 0, 255, 255});
    RgbaImage image = blank(20, 20);
    // With y pointing down, the pixel one left of the centre goes to one above it, from (9, 10) to
    // (10, 9).
    draw_image_rotated(image, source, 10.5f, 10.5f, 90.0f);
    EXPECT_EQ(at(image, 10, 9), (Pixel{255, 0, 0, 255})) << "the left end turns up";
    EXPECT_EQ(at(image, 10, 10), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(at(image, 10, 11), (Pixel{0, 0, 255, 255}));
    // The cosine of 90 degrees is not exactly zero in floating point; what remains must not tint
    // the columns beside the line.
    EXPECT_EQ(at(image, 9, 10)[3], 0);
    EXPECT_EQ(at(image, 11, 10)[3], 0);

    // Over an opaque canvas a turned square keeps the canvas where the source is transparent.
    RgbaImage canvas = blank(20, 20, {50, 50, 50, 255});
    draw_image_rotated(canvas, blank(4, 4, {0, 0, 0, 0}), 10, 10, 30);
    EXPECT_EQ(canvas, blank(20, 20, {50, 50, 50, 255}));
    // A source with a side of 0 draws nothing.
    draw_image_rotated(canvas, RgbaImage{0, 5, {}}, 10, 10, 30);
    EXPECT_EQ(canvas, blank(20, 20, {50, 50, 50, 255}));
}

TEST(RotatePlaneCcw, AFourByTwoPlaneBecomesTwoByFour) {
    const std::vector<uint8_t> plane = {0, 1, 2, 3,
                                        4, 5, 6, 7};
    // Two wide and four high: row r, column c takes the value at row c, column 3 - r. The old
    // right column, 3 and 7, becomes the top row.
    EXPECT_EQ(rotate_plane_ccw(plane, 4, 2), (std::vector<uint8_t>{3, 7,
                                                                   2, 6,
                                                                   1, 5,
                                                                   0, 4}));
    EXPECT_EQ(rotate_plane_ccw({}, 0, 0), std::vector<uint8_t>{});
}

TEST(RotateFrameAssets, TurnsPicturesScreenAndInsets) {
    FrameAssets assets;
    assets.frame = blank(3, 2);
    // Each pixel holds its own column and row, so the turned picture shows where a pixel came
    // from.
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x) put(assets.frame, x, y, {uint8_t(x), uint8_t(y), 7, 255});
    assets.mask = {1, 2, 3, 4, 5, 6};
    // Values unlike the mask's, so swapping the two planes would show.
    assets.silhouette = {10, 20, 30, 40, 50, 60};
    assets.screen = {1, 0, 2, 2};
    assets.safe_insets = {1, 2, 3, 4};
    const FrameAssets turned = rotate_frame_assets(assets);
    ASSERT_EQ(turned.frame.width, 2u);
    ASSERT_EQ(turned.frame.height, 3u);
    EXPECT_EQ(at(turned.frame, 0, 0), (Pixel{2, 0, 7, 255})) << "the top-right corner becomes the top-left";
    // The bottom-right pixel of the turned picture comes from the old bottom-left one.
    EXPECT_EQ(at(turned.frame, 1, 2), (Pixel{0, 1, 7, 255}));
    EXPECT_EQ(turned.mask, (std::vector<uint8_t>{3, 6, 2, 5, 1, 4}));
    EXPECT_EQ(turned.silhouette, (std::vector<uint8_t>{30, 60, 20, 50, 10, 40}));
    // The four values move up one place and the first goes to the end.
    EXPECT_EQ(turned.safe_insets, (ScreenSafeInsets{2, 3, 4, 1}));

    struct Case {
        ScreenRect before;
        ScreenRect after;
    };
    // The turned rectangle is {y, 300 - x - width, height, width}: 300 - 10 - 100 = 190 in the
    // first case. In the second, 300 - 350 stops at 0. In the third, a wrapping sum would come to
    // 94 and give 206 in place of 0.
    const std::vector<Case> screens = {
        {{10, 20, 100, 200}, {20, 190, 200, 100}},
        {{250, 5, 100, 40}, {5, 0, 40, 100}},                 // reaching past the right edge
        {{UINT32_MAX - 5, 5, 100, 40}, {5, 0, 40, 100}},     // x + width saturates
    };
    FrameAssets wide;
    // Only the frame's width enters the turned position, so a single row is enough.
    wide.frame = blank(300, 1);
    for (const Case& c : screens) {
        wide.screen = c.before;
        EXPECT_EQ(rotate_frame_assets(wide).screen, c.after) << c.before.x;
    }
}

}  // namespace
}  // namespace morvane::mockup
