// The mosaic renderer: padding, effect sizes, cell grid, feathering, solid covers on transparency,
// the conversion back to 8 bits, skipped and huge regions, bytes outside the covered bounds, and
// equality with a whole-image rendering of the same formulas.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "face_mosaic/mosaic_fixture.hpp"
#include "face_mosaic/mosaic_reference.hpp"
#include "face_mosaic/mosaic_renderer.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::face_mosaic {
namespace {

using imaging::RgbaImage;
using fixture::at;
using fixture::filled;
using fixture::Rgba;

using fixture::box;

MosaicGlobalStyle solid_style(MosaicShape shape = MosaicShape::Rect) {
    MosaicGlobalStyle style;
    style.style = MosaicStyle::Solid;
    style.shape = shape;
    style.color = "#FFFFFF";
    style.padding_ratio = 0;
    return style;
}

RgbaImage render(const RgbaImage& image, const MosaicGlobalStyle& style, const std::vector<MosaicRegion>& regions,
                 const CustomStickerMap& custom = {}) {
    return render_mosaic(image, style, regions, custom);
}

// The renderer's bytes equal the whole-image formulas inside every region's bounds and the input
// everywhere else.
void expect_matches_reference(const RgbaImage& source, const MosaicGlobalStyle& style,
                              const std::vector<MosaicRegion>& regions, const CustomStickerMap& custom = {}) {
    const RgbaImage got = render(source, style, regions, custom);
    const reference::Rendered want = reference::render(source, style, regions, custom);
    ASSERT_EQ(got.width, source.width);
    ASSERT_EQ(got.pixels.size(), source.pixels.size());
    RgbaImage expected = source;
    size_t covered = 0;
    for (size_t i = 0; i < want.in_bounds.size(); ++i) {
        if (!want.in_bounds[i]) continue;
        ++covered;
        std::copy_n(&want.image.pixels[i * 4], 4, &expected.pixels[i * 4]);
    }
    EXPECT_GT(covered, 0u);
    EXPECT_TRUE(testing::images_match(expected, got));
}

TEST(MosaicRenderer, EmptyRegionListReturnsTheInputBytes) {
    RgbaImage image = testing::test_pattern(37, 23, true);
    image.pixels[0] = 99, image.pixels[3] = 0;  // a transparent pixel with a colour keeps it
    EXPECT_EQ(render(image, MosaicGlobalStyle{}, {}), image);
}

TEST(MosaicRenderer, SkipsRegionsWithBadNumbersOrOutsideTheImage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const MosaicRegion cases[] = {
        box(nan, 10, 20, 20),    box(10, nan, 20, 20), box(10, 10, nan, 20), box(10, 10, 20, inf),
        box(-inf, 10, 20, 20),   box(10, 10, 0.5, 20), box(10, 10, 20, 0.99), box(10, 10, -30, 20),
        box(-200, 10, 100, 20),  box(10, 65, 20, 20),  box(1e300, 10, 20, 20), box(10, -1e300, 20, 20),
    };
    RgbaImage image = testing::test_pattern(64, 48, true);
    image.pixels[4 * 100 + 3] = 0;  // transparent with a colour: a visited pixel would lose it
    for (const MosaicStyle effect : {MosaicStyle::Mosaic, MosaicStyle::Blur, MosaicStyle::Solid, MosaicStyle::Sticker}) {
        MosaicGlobalStyle style;
        style.style = effect;
        for (const MosaicRegion& region : cases) {
            EXPECT_EQ(render(image, style, {region}), image)
                << "style " << int(effect) << " region " << region.x << ", " << region.y << ", " << region.width
                << " x " << region.height;
        }
    }
}

TEST(MosaicRenderer, PaddingGrowsTheBoxAboutTheFaceCentre) {
    struct Case {
        double ratio;
        uint32_t side;  // expanded box of a 100 x 100 face
    };
    const Case cases[] = {{0.15, 130}, {1.0, 200}, {-0.5, 80}, {0.0, 100}, {0.5, 200}, {-0.1, 80}};
    const RgbaImage black = filled(300, 300, {0, 0, 0, 255});
    for (const Case& c : cases) {
        MosaicGlobalStyle style = solid_style();
        style.padding_ratio = c.ratio;
        const RgbaImage out = render(black, style, {box(100, 100, 100, 100)});
        uint32_t first = 300, count = 0, first_row = 300, rows = 0;
        for (uint32_t x = 0; x < 300; ++x) {
            if (at(out, x, 150)[0] == 255) first = std::min(first, x), ++count;
            if (at(out, 150, x)[0] == 255) first_row = std::min(first_row, x), ++rows;
        }
        EXPECT_EQ(count, c.side) << "ratio " << c.ratio;
        EXPECT_EQ(rows, c.side) << "ratio " << c.ratio;
        EXPECT_EQ(first, 150 - c.side / 2) << "ratio " << c.ratio;
        EXPECT_EQ(first_row, 150 - c.side / 2) << "ratio " << c.ratio;
    }
}

TEST(MosaicEffectStrength, BlockSizeAndSigmaFollowIntensityAndFaceSize) {
    struct Case {
        double face_size, intensity;
        bool adaptive;
        uint32_t block;
        double sigma;
    };
    const Case cases[] = {
        {500, 0.45, false, 31, 19.1},   // 60 x 0.45 + 4; 38 x 0.45 + 2: the face size does not matter
        {40, 0.45, true, 5, 2.96},      // round(40 x 0.121); 40 x 0.074
        {1000, 0.45, true, 121, 74.0},
        {10, 0.45, true, 4, 2.0},       // both at their lower limits
        {1e300, 1.0, true, 160, 96.0},  // both at their upper limits
        {1e300, 1.0, false, 64, 40.0},
        {1e300, 0.0, false, 4, 2.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mosaic_block_size(c.face_size, c.intensity, c.adaptive), c.block) << c.face_size << " " << c.intensity;
        EXPECT_NEAR(blur_sigma(c.face_size, c.intensity, c.adaptive), c.sigma, 1e-9) << c.face_size << " " << c.intensity;
    }
    // w = 37, m = 1: box widths 37, 39, 39. w = 5, m = 2: widths 5, 5, 7.
    EXPECT_EQ(box_blur_plan(19.1), (BoxBlurPlan{58, {18, 19, 19}}));
    EXPECT_EQ(box_blur_plan(2.96), (BoxBlurPlan{9, {2, 2, 3}}));
    EXPECT_EQ(box_blur_plan(96.0), (BoxBlurPlan{256, {95, 95, 96}}));  // m = 1.5 rounds to 2
}

// Cells are B x B squares of the image grid: equal inside, different across a cell border, and
// the mean of the whole cell, also where it reaches outside the region.
TEST(MosaicRenderer, MosaicCellsFollowTheImageGrid) {
    struct Case {
        bool adaptive;
        MosaicRegion region;
        uint32_t block;
    };
    const Case cases[] = {
        {false, box(40, 35, 120, 100), 31},  // intensity 0.45, adaptive scaling off
        {true, box(50, 50, 40, 40), 5},      // S = 40 (no padding)
    };
    RgbaImage image{200, 160, {}};  // a gradient: neighbouring cells never share a mean
    for (uint32_t y = 0; y < 160; ++y)
        for (uint32_t x = 0; x < 200; ++x) image.pixels.insert(image.pixels.end(), {uint8_t(x), uint8_t(y), 128, 255});
    for (const Case& c : cases) {
        MosaicGlobalStyle style;
        style.shape = MosaicShape::Rect;
        style.padding_ratio = 0;
        style.adaptive_scale = c.adaptive;
        const RgbaImage out = render(image, style, {c.region});
        const uint32_t b = c.block;
        const uint32_t x0 = uint32_t(c.region.x), y0 = uint32_t(c.region.y);
        const uint32_t x1 = x0 + uint32_t(c.region.width), y1 = y0 + uint32_t(c.region.height);
        for (uint32_t y = y0; y < y1; ++y) {
            for (uint32_t x = x0; x < x1; ++x) {
                const uint32_t cell_x = std::max(x0, x / b * b), cell_y = std::max(y0, y / b * b);
                ASSERT_EQ(at(out, x, y), at(out, cell_x, cell_y)) << "block " << b << " at " << x << ", " << y;
            }
        }
        const uint32_t line = (x0 / b + 1) * b;
        EXPECT_NE(at(out, line - 1, y0 + 1), at(out, line, y0 + 1)) << "block " << b;
        // The same region two pixels further on: the cell of (x0 + 3, y0 + 3) reaches outside it,
        // and its value does not change.
        MosaicRegion shifted = c.region;
        shifted.x += 2, shifted.y += 2;
        EXPECT_EQ(at(render(image, style, {shifted}), x0 + 3, y0 + 3), at(out, x0 + 3, y0 + 3)) << "block " << b;
    }
}

TEST(MosaicRenderer, FeatherZeroGivesAOnePixelEdge) {
    const RgbaImage black = filled(200, 40, {0, 0, 0, 255});
    // Box from 50.25 to 150.25: pixel 50 is 75 % covered, pixel 150 is 25 %.
    const RgbaImage out = render(black, solid_style(), {box(50.25, 5, 100, 30)});
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < 200; ++x) row.push_back(at(out, x, 20)[0]);
    EXPECT_EQ(row[49], 0);
    EXPECT_EQ(row[50], 191);  // round(0.75 x 255)
    for (uint32_t x = 51; x < 150; ++x) ASSERT_EQ(row[x], 255) << x;
    EXPECT_EQ(row[150], 64);  // round(0.25 x 255)
    EXPECT_EQ(row[151], 0);
}

TEST(MosaicRenderer, FeatherFadesInsideTheShape) {
    // A 100-pixel box with ratio 0.45: F = 50 x 0.45 = 22.5 pixels, all inside the edge.
    MosaicGlobalStyle style = solid_style();
    style.feather_ratio = 0.45;
    const RgbaImage black = filled(300, 300, {0, 0, 0, 255});
    const RgbaImage out = render(black, style, {box(100, 100, 100, 100)});
    EXPECT_EQ(at(out, 99, 150), (Rgba{0, 0, 0, 255}));
    uint8_t previous = 0;
    for (uint32_t x = 100; x < 122; ++x) {  // pixel centres less than 22.5 inside
        const uint8_t v = at(out, x, 150)[0];
        EXPECT_LT(v, 255) << x;
        EXPECT_GE(v, previous) << x;
        previous = v;
    }
    EXPECT_GT(at(out, 110, 150)[0], 60);
    EXPECT_LT(at(out, 110, 150)[0], 200);
    for (uint32_t x = 122; x < 178; ++x) ASSERT_EQ(at(out, x, 150)[0], 255) << x;
    EXPECT_LT(at(out, 178, 150)[0], 255);
    EXPECT_EQ(at(out, 200, 150), (Rgba{0, 0, 0, 255}));
    // Ratios above 0.45 are limited to it.
    style.feather_ratio = 3;
    EXPECT_EQ(render(black, style, {box(100, 100, 100, 100)}), out);
}

TEST(MosaicRenderer, SolidCoverKeepsTheSourceAlpha) {
    struct Case {
        const char* color;
        Rgba source, expected;
    };
    const Case cases[] = {
        {"#18181B", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"#18181B", {200, 100, 50, 0}, {0, 0, 0, 0}},       // transparent stays transparent
        {"#18181B", {10, 20, 30, 128}, {24, 24, 27, 128}},
        {"#18181B", {1, 2, 3, 255}, {24, 24, 27, 255}},
        {" #f00 ", {1, 2, 3, 255}, {255, 0, 0, 255}},
        {"not a colour", {1, 2, 3, 255}, {24, 24, 27, 255}},  // invalid: (24, 24, 27)
        {"", {1, 2, 3, 77}, {24, 24, 27, 77}},
    };
    for (const Case& c : cases) {
        MosaicGlobalStyle style = solid_style();
        style.color = c.color;
        const RgbaImage out = render(filled(8, 8, c.source), style, {box(0, 0, 8, 8)});
        EXPECT_EQ(at(out, 4, 4), c.expected) << "colour \"" << c.color << "\" on alpha " << int(c.source[3]);
    }
}

TEST(MosaicRenderer, OutputBackToEightBits) {
    struct Case {
        Premultiplied in;
        Rgba out;
    };
    const Case cases[] = {
        {{0.4f, 0.4f, 0.4f, 0.4f}, {0, 0, 0, 0}},        // alpha 0.4: transparent black
        {{9, 9, 9, 0.5f}, {0, 0, 0, 0}},
        {{0.25f, 0.0f, 0.75f, 0.75f}, {85, 0, 255, 1}},
        {{100, 50, 0, 200}, {128, 64, 0, 200}},           // 127.5 rounds away from zero, 63.75 up
        {{300, -5, 12.5f, 254.5f}, {255, 0, 13, 255}},    // opaque: colours as they are, kept in 0..255
        {{10, 20, 30, 254.4f}, {10, 20, 30, 254}},
        {{10, 20, 30, 900}, {10, 20, 30, 255}},           // alpha above 255 counts as 255
        {{10, 20, 30, -1}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unpremultiply(c.in), c.out) << c.in[0] << " " << c.in[1] << " " << c.in[2] << " " << c.in[3];
    }
}

TEST(MosaicRenderer, AMeanAlphaBelowHalfBecomesTransparentBlack) {
    // Adaptive scaling off and intensity 1/60: 5-pixel cells. One pixel of alpha 10 in the cell
    // [5, 10) x [5, 10) gives it a mean alpha of 0.4; alpha 15 gives 0.6.
    MosaicGlobalStyle style;
    style.adaptive_scale = false;
    style.intensity = 1.0 / 60;
    style.shape = MosaicShape::Rect;
    style.padding_ratio = 0;
    for (const auto& [alpha, expected] : {std::pair<uint8_t, Rgba>{10, {0, 0, 0, 0}}, {15, {255, 255, 255, 1}}}) {
        RgbaImage image = filled(20, 20, {0, 0, 0, 0});
        std::copy_n(Rgba{255, 255, 255, alpha}.begin(), 4, &image.pixels[(7 * 20 + 7) * 4]);
        const RgbaImage out = render(image, style, {box(5, 5, 5, 5)});
        EXPECT_EQ(at(out, 5, 5), expected) << int(alpha);
        EXPECT_EQ(at(out, 9, 9), expected) << int(alpha);
    }
}

TEST(MosaicRenderer, HugeRegionsClipToTheImageWithoutOverflow) {
    RgbaImage image = testing::test_pattern(48, 40, true);
    const MosaicRegion huge = box(-5e299, -5e299, 1e300, 1e300);
    for (const MosaicStyle effect : {MosaicStyle::Mosaic, MosaicStyle::Blur, MosaicStyle::Solid, MosaicStyle::Sticker}) {
        MosaicGlobalStyle style;
        style.style = effect;
        style.shape = MosaicShape::RoundedRect;
        style.feather_ratio = 0.45;
        const RgbaImage out = render(image, style, {huge});
        ASSERT_EQ(out.pixels.size(), image.pixels.size());
        if (effect == MosaicStyle::Mosaic) {
            // One 160-pixel cell covers the whole image.
            for (uint32_t y = 0; y < 40; ++y)
                for (uint32_t x = 0; x < 48; ++x) ASSERT_EQ(at(out, x, y), at(out, 0, 0));
        } else if (effect == MosaicStyle::Solid) {
            EXPECT_EQ(at(out, 47, 39), (Rgba{24, 24, 27, at(image, 47, 39)[3]}));
        } else {
            EXPECT_NE(out, image) << int(effect);
        }
    }
    // A side so large that the padded box overflows a double, and a roll that has no angle.
    MosaicGlobalStyle style;
    style.padding_ratio = 0.5;
    EXPECT_EQ(render(image, style, {box(0, 0, 1.7e308, 1.7e308)}).pixels.size(), image.pixels.size());
    style.style = MosaicStyle::Sticker;
    MosaicRegion turned = box(4, 4, 30, 30);
    turned.roll_deg = std::numeric_limits<double>::infinity();
    EXPECT_EQ(render(image, style, {turned}), image);
    turned.roll_deg = 1e300;
    EXPECT_NE(render(image, style, {turned}), image);
}

// A real photo with transparent, coloured pixels added: after rendering and a PNG round trip, every
// pixel outside the regions' bounds has its source bytes.
TEST(MosaicRenderer, OutsideTheCoveredBoundsThePngKeepsTheSourceBytes) {
    auto loaded = imaging::load_image_rgba(testing::read_file(testing::fixture_path("astronaut.png")), false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    RgbaImage source = std::move(loaded->image);
    for (uint32_t y = 0; y < source.height; ++y)
        for (uint32_t x = 0; x < source.width; ++x)
            if ((x + y) % 7 == 0) source.pixels[(size_t(y) * source.width + x) * 4 + 3] = 0;

    MosaicGlobalStyle style;
    style.feather_ratio = 0.2;
    std::vector<MosaicRegion> regions = {box(170, 60, 160, 190), box(20, 300, 90, 80), box(400, 400, 150, 150),
                                         box(300, -20, 60, 60)};
    regions[1].style = MosaicStyle::Blur;
    regions[2].style = MosaicStyle::Solid;
    regions[2].shape = MosaicShape::RoundedRect;
    regions[3].style = MosaicStyle::Sticker;
    regions[3].roll_deg = 20;

    const RgbaImage out = render(source, style, regions);
    auto png = imaging::encode_png(out);
    ASSERT_TRUE(png.has_value()) << png.error();
    auto decoded = imaging::load_image_rgba(*png, false);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_EQ(decoded->image, out);

    const reference::Rendered bounds = reference::render(source, style, regions);
    size_t outside = 0, changed_inside = 0;
    for (size_t i = 0; i < bounds.in_bounds.size(); ++i) {
        const bool same = std::equal(&out.pixels[i * 4], &out.pixels[i * 4 + 4], &source.pixels[i * 4]);
        if (bounds.in_bounds[i]) {
            changed_inside += same ? 0 : 1;
        } else {
            ++outside;
            ASSERT_TRUE(same) << "pixel " << i % source.width << ", " << i / source.width;
        }
    }
    EXPECT_GT(outside, source.width * source.height / 2);
    EXPECT_GT(changed_inside, 20'000u);
}

TEST(MosaicRenderer, MatchesTheWholeImageFormulas) {
    RgbaImage source = testing::test_pattern(150, 110, true);
    // Transparent pixels with colours, and a nearly transparent stripe.
    for (uint32_t y = 0; y < source.height; ++y) {
        for (uint32_t x = 0; x < source.width; ++x) {
            uint8_t* p = &source.pixels[(size_t(y) * source.width + x) * 4];
            if ((x * 3 + y) % 11 == 0) p[3] = 0;
            if (y >= 60 && y < 64) p[3] = uint8_t(x % 3);
        }
    }
    RgbaImage marked = filled(16, 12, {0, 0, 255, 255});
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 12; x < 16; ++x) std::copy_n(Rgba{255, 0, 0, 200}.begin(), 4, &marked.pixels[(y * 16 + x) * 4]);
    const CustomStickerMap custom = {{"marked.png", marked}};

    struct Scenario {
        const char* name;
        MosaicGlobalStyle style;
        std::vector<MosaicRegion> regions;
    };
    std::vector<Scenario> scenarios;
    {
        Scenario s{"overlapping effects and shapes", {}, {box(10, 10, 60, 50), box(40, 30, 70, 60), box(90, 5, 50, 40)}};
        s.regions[1].style = MosaicStyle::Blur;
        s.regions[1].shape = MosaicShape::RoundedRect;
        s.regions[2].style = MosaicStyle::Solid;
        s.regions[2].shape = MosaicShape::Rect;
        s.style.feather_ratio = 0.3;
        scenarios.push_back(s);
    }
    {
        Scenario s{"fixed sizes, regions over the edges", {}, {box(-20, -15, 60, 50), box(120, 80, 70, 60)}};
        s.style.adaptive_scale = false;
        s.style.intensity = 0.8;
        s.style.padding_ratio = 0.5;
        s.regions[1].style = MosaicStyle::Blur;
        scenarios.push_back(s);
    }
    {
        Scenario s{"blur with a wide margin", {}, {box(30.25, 20.5, 90.5, 70.75)}};
        s.style.style = MosaicStyle::Blur;
        s.style.intensity = 1;
        s.style.shape = MosaicShape::RoundedRect;
        s.style.feather_ratio = 0.45;
        scenarios.push_back(s);
    }
    {
        Scenario s{"stickers over covers, turned", {}, {box(20, 20, 60, 40), box(30, 25, 40, 40), box(70, 40, 50, 50)}};
        s.style.style = MosaicStyle::Sticker;
        s.style.sticker_id = "panda";
        s.regions[0].style = MosaicStyle::Mosaic;
        s.regions[1].roll_deg = 30;
        s.regions[2].roll_deg = -75;
        s.regions[2].custom_sticker_path = "marked.png";
        scenarios.push_back(s);
    }
    {
        Scenario s{"sticker upright, tiny regions", {}, {box(5, 5, 1, 1), box(100, 70, 1.5, 3), box(60, 60, 45, 30)}};
        s.style.follow_face_roll = false;
        s.style.padding_ratio = -0.1;
        s.regions[2].style = MosaicStyle::Sticker;
        s.regions[2].roll_deg = 45;
        scenarios.push_back(s);
    }
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        expect_matches_reference(source, s.style, s.regions, custom);
    }
}

// The output is made and written back in bands of 512 rows. A cover whose first row of cells, or
// whose blur margin, starts in an earlier band than its bounds must read those rows before that
// band is written back: here another cover changes them first.
TEST(MosaicRenderer, MatchesTheWholeImageFormulasAcrossBands) {
    RgbaImage source = testing::test_pattern(90, 1300, true);
    for (uint32_t y = 0; y < source.height; y += 7) source.pixels[(size_t(y) * source.width + y % 90) * 4 + 3] = 0;

    struct Scenario {
        const char* name;
        MosaicGlobalStyle style;
        std::vector<MosaicRegion> regions;
    };
    MosaicGlobalStyle fixed;
    fixed.adaptive_scale = false;
    fixed.intensity = 0.6;  // 40-pixel cells; blur sigma 24.8, a 75-pixel margin
    fixed.padding_ratio = 0;
    std::vector<Scenario> scenarios;
    {
        // The second region's first row of cells is rows 480..519, which the first one covers.
        Scenario s{"a row of cells that starts a band early", fixed, {box(0, 440, 90, 76), box(10, 515, 70, 60)}};
        scenarios.push_back(s);
    }
    {
        // The blur's work area starts at row 465, under the solid cover of rows 400..511.
        Scenario s{"a blur margin that starts a band early", fixed, {box(0, 400, 90, 112), box(5, 540, 80, 60)}};
        s.style.style = MosaicStyle::Blur;
        s.regions[0].style = MosaicStyle::Solid;
        scenarios.push_back(s);
    }
    {
        Scenario s{"covers through every band, to the bottom edge", fixed,
                   {box(20, 100, 50, 1100), box(0, 500, 90, 30), box(0, 1250, 90, 80), box(30, 1000, 40, 60)}};
        s.style.style = MosaicStyle::Blur;
        s.style.feather_ratio = 0.3;
        s.regions[1].style = MosaicStyle::Mosaic;
        s.regions[1].shape = MosaicShape::Rect;
        s.regions[2].style = MosaicStyle::Mosaic;
        s.regions[3].style = MosaicStyle::Sticker;
        scenarios.push_back(s);
    }
    {
        // Adaptive: a tall region's sigma reaches the largest radii.
        Scenario s{"the widest blur down the whole picture", {}, {box(-50, -50, 190, 1400), box(10, 490, 60, 50)}};
        s.style.style = MosaicStyle::Blur;
        s.style.intensity = 1;
        s.regions[1].style = MosaicStyle::Sticker;
        s.regions[1].roll_deg = 20;
        scenarios.push_back(s);
    }
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        expect_matches_reference(source, s.style, s.regions);
    }
}

TEST(MosaicRenderer, MatchesTheWholeImageFormulasOnAPhoto) {
    auto loaded = imaging::load_image_rgba(testing::read_file(testing::fixture_path("astronaut.png")), false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    std::vector<MosaicRegion> regions = {box(180, 70, 140, 170), box(0, 0, 120, 90), box(380, 300, 200, 260)};
    regions[1].style = MosaicStyle::Blur;
    regions[2].style = MosaicStyle::Sticker;
    regions[2].roll_deg = 12;
    MosaicGlobalStyle style;
    style.feather_ratio = 0.1;
    expect_matches_reference(loaded->image, style, regions);
    style.style = MosaicStyle::Blur;
    expect_matches_reference(loaded->image, style, regions);
}

}  // namespace
}  // namespace morvane::face_mosaic
