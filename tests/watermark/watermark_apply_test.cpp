// The watermark on pictures in memory: the settings' checks, the premultiplication rules, where
// the stamps land (anchors, the tiled grid, very wide images), the compositor against cairo, and
// the picture stamp's sizes.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "watermark/stamp_compositor.hpp"
#include "watermark/watermark_apply.hpp"

namespace morvane::watermark {
namespace {

using imaging::RgbaImage;

// Checks the watermark from its settings down to single pixels. validate_watermark_config and
// load_watermark_image are tested through their exact messages, watermark_stamp_transforms through
// the boxes and centres its matrices produce, and draw_pixmap against a cairo rendering of the
// same premultiplied pixels. The remaining tests run apply_watermark as a whole and measure what
// changed in the picture. Stamps and canvases must be premultiplied before they reach the
// compositor, while RgbaImage pixels go into apply_watermark as they are.
WatermarkConfig picture_config(std::string path) {
    WatermarkConfig c;
    c.kind = WatermarkKind::Image;
    c.image_path = std::move(path);
    return c;
}

TEST(WatermarkValidation, ChecksInOrderWithExactTexts) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*edit)(WatermarkConfig&);
        const char* error;  // empty: accepted
    };
    // The values sit on and just beyond each limit. NaN has its own cases because it compares
    // false with everything, so a test like size < 4 would let it pass. -0.0 is not less than zero
    // and is accepted. The percent 101 case breaks two rules at once, to pin that size is reported
    // before opacity.
    const Case cases[] = {
        {"px 4", [](WatermarkConfig& c) { c.size = 4; }, ""},
        {"px 4096", [](WatermarkConfig& c) { c.size = 4096; }, ""},
        {"px 3.99", [](WatermarkConfig& c) { c.size = 3.99; }, "watermark size must be between 4 and 4096 px"},
        {"px 4096.5", [](WatermarkConfig& c) { c.size = 4096.5; }, "watermark size must be between 4 and 4096 px"},
        {"px NaN", [](WatermarkConfig& c) { c.size = std::numeric_limits<double>::quiet_NaN(); },
         "watermark size must be between 4 and 4096 px"},
        {"percent 1", [](WatermarkConfig& c) { c.size_mode = WatermarkSizeMode::Percent, c.size = 1; }, ""},
        {"percent 100", [](WatermarkConfig& c) { c.size_mode = WatermarkSizeMode::Percent, c.size = 100; }, ""},
        {"percent 0.5", [](WatermarkConfig& c) { c.size_mode = WatermarkSizeMode::Percent, c.size = 0.5; },
         "watermark size must be between 1 and 100%"},
        {"percent 101 before opacity", [](WatermarkConfig& c) { c.size_mode = WatermarkSizeMode::Percent, c.size = 101, c.opacity = -1; },
         "watermark size must be between 1 and 100%"},
        {"opacity 100.1", [](WatermarkConfig& c) { c.opacity = 100.1; }, "watermark opacity must be between 0 and 100"},
        {"opacity 0", [](WatermarkConfig& c) { c.opacity = 0; }, ""},
        {"rotation NaN", [](WatermarkConfig& c) { c.rotation = std::numeric_limits<double>::quiet_NaN(); },
         "watermark rotation must be a finite number"},
        {"rotation inf", [](WatermarkConfig& c) { c.rotation = std::numeric_limits<double>::infinity(); },
         "watermark rotation must be a finite number"},
        {"rotation -720", [](WatermarkConfig& c) { c.rotation = -720; }, ""},
        {"margin -0", [](WatermarkConfig& c) { c.margin = -0.0; }, ""},
        {"margin -1", [](WatermarkConfig& c) { c.margin = -1; }, "watermark margin cannot be negative"},
        {"gap -0", [](WatermarkConfig& c) { c.gap_x = -0.0, c.gap_y = -0.0; }, ""},
        {"gapY -0.1", [](WatermarkConfig& c) { c.gap_y = -0.1; }, "watermark spacing cannot be negative"},
        {"blank text", [](WatermarkConfig& c) { c.text = " \n\u3000 "; }, "watermark text cannot be empty"},
        {"bad colour", [](WatermarkConfig& c) { c.color = "#12"; },
         "invalid watermark color: invalid background color: #12"},
        {"colour without sign", [](WatermarkConfig& c) { c.color = "0a0B0c"; }, ""},
        {"image without path", [](WatermarkConfig& c) { c.kind = WatermarkKind::Image; },
         "please choose a watermark image"},
        {"image blank path", [](WatermarkConfig& c) { c.kind = WatermarkKind::Image, c.image_path = "  "; },
         "please choose a watermark image"},
        // The colour of an image kind is not drawn, so only apply_watermark looks at it.
        {"image with bad colour", [](WatermarkConfig& c) { c.kind = WatermarkKind::Image, c.image_path = "a.png", c.color = "red"; },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh defaults, so one edit cannot leak into the next. The text is
        // filled in because a blank one is an error by itself.
        WatermarkConfig config;
        config.text = "Morvane";
        c.edit(config);
        auto r = validate_watermark_config(config);
        if (*c.error) {
            // Reading error() needs a failed result, so this stops the test instead of going on.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
}

TEST(WatermarkValidation, ApplyReportsAPictureKindsBadColourAndKeepsOpacityZeroUnchanged) {
    const RgbaImage image = testing::test_pattern(20, 10);
    WatermarkConfig config = picture_config(testing::fixture_path("logo.png").string());
    // validate_watermark_config accepts this same setting for a picture, so the message has to
    // come from apply_watermark itself.
    config.color = "red";
    auto r = apply_watermark(image, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid watermark color: invalid background color: red");

    WatermarkConfig invisible;
    invisible.text = "x";
    invisible.opacity = 0;
    auto same = apply_watermark(image, invisible);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(*same, image);
    // Opacity 0 returns the picture unchanged, but only after validation: a negative margin is
    // still an error here.
    invisible.margin = -3;  // still checked first
    EXPECT_EQ(apply_watermark(image, invisible).error(), "watermark margin cannot be negative");

    WatermarkConfig text;
    text.text = "x";
    EXPECT_EQ(apply_watermark(RgbaImage{0, 5, {}}, text).error(), "invalid image dimensions (0x5)");
}

TEST(WatermarkPictures, LoadFailuresNameTheTrimmedPath) {
    testing::TempDir dir;
    // This file exists but is no picture, which separates the decoding message from the reading
    // one.
    testing::write_file(dir / "junk.png", {1, 2, 3});
    EXPECT_EQ(load_watermark_image(" \t").error(), "watermark image path is empty");
    const std::string missing = (dir / "none.png").string();
    EXPECT_EQ(load_watermark_image("  " + missing + " ").error(),
              "cannot read watermark image " + missing + ": No such file or directory");
    EXPECT_TRUE(load_watermark_image((dir / "junk.png").string()).error().starts_with("cannot decode watermark image: "));
    auto logo = load_watermark_image(" " + testing::fixture_path("logo.png").string() + "\n");
    ASSERT_TRUE(logo) << logo.error();
    EXPECT_EQ((*logo)->pixmap.width, 500u);
    EXPECT_EQ((*logo)->pixmap.height, 500u);
}

TEST(Premultiplication, FollowsTheIntegerRulesAtEveryAlphaClass) {
    // One row of the table: a colour value at alpha a, its premultiplied form and what comes back
    // from that.
    struct Case {
        uint8_t a;
        uint8_t c;
        uint8_t premultiplied;
        uint8_t back;  // unpremultiply of `premultiplied`
    };
    // The expected values round to nearest. Colour 200 at alpha 128 is 200 * 128 / 255 = 100.4,
    // stored as 100, and 100 * 255 / 128 = 199.2 comes back as 199. At alpha 1 the same colour
    // becomes 0.8, stored as 1, and returns as 255. The trip is therefore lossy, and more so the
    // lower the alpha.
    const Case cases[] = {
        {0, 200, 0, 0},        {1, 200, 1, 255},   {1, 0, 0, 0},         {128, 200, 100, 199},
        {128, 255, 128, 255},  {254, 200, 199, 200}, {254, 255, 254, 255}, {255, 200, 200, 200},
        {255, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "alpha " << int(c.a) << " colour " << int(c.c));
        const std::vector<uint8_t> pixel = {c.c, c.c, c.c, c.a};
        std::vector<uint8_t> p = premultiply_rgba(pixel);
        EXPECT_EQ(p, (std::vector<uint8_t>{c.premultiplied, c.premultiplied, c.premultiplied, c.a}));
        unpremultiply_rgba(p);
        EXPECT_EQ(p, (std::vector<uint8_t>{c.back, c.back, c.back, c.a}));
    }
    // Alpha 0 clears the colour on the way back too, even when a buffer holds some.
    std::vector<uint8_t> stray = {9, 9, 9, 0};
    unpremultiply_rgba(stray);
    EXPECT_EQ(stray, (std::vector<uint8_t>{0, 0, 0, 0}));
}

// --- Placement ------------------------------------------------------------------------------------

// Where a transform puts the stamp's corners.
struct Box {
    // Outer edges in canvas pixels with y pointing down, so right - left is the width with no one
    // to add.
    double left, top, right, bottom;
};
// Maps the pixmap's four corners through t and takes their extremes, which gives the upright box
// around a rotated stamp. pw and ph are the pixmap's own size, not the drawn size, because t
// already holds the scale between them.
Box box_of(const Affine& t, double pw, double ph) {
    // Starts inside out, so the first corner replaces all four edges.
    Box b{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (auto [x, y] : {std::pair{0.0, 0.0}, {pw, 0.0}, {0.0, ph}, {pw, ph}}) {
        const double cx = t.xx * x + t.xy * y + t.x0, cy = t.yx * x + t.yy * y + t.y0;
        b = {std::min(b.left, cx), std::min(b.top, cy), std::max(b.right, cx), std::max(b.bottom, cy)};
    }
    return b;
}

TEST(WatermarkPlacement, BottomRightKeepsTheMarginAtZeroAndFortyFiveDegrees) {
    for (double rotation : {0.0, 45.0, -45.0}) {
        SCOPED_TRACE(rotation);
        WatermarkConfig c;
        c.anchor = WatermarkAnchor::BottomRight;
        c.margin = 24;
        c.rotation = rotation;
        // A 50 x 20 pixmap drawn as a 100 x 40 stamp.
        auto t = watermark_stamp_transforms(1000, 800, 50, 20, 100, 40, c);
        ASSERT_TRUE(t) << t.error();
        ASSERT_EQ(t->size(), 1u);
        const Box b = box_of(t->front(), 50, 20);
        // The margin is kept by the box around the rotated stamp, not by the stamp's unrotated
        // rectangle.
        EXPECT_NEAR(1000 - b.right, 24, 1e-9);
        EXPECT_NEAR(800 - b.bottom, 24, 1e-9);
        if (rotation == 0) {
            EXPECT_NEAR(b.right - b.left, 100, 1e-9);
            EXPECT_NEAR(b.bottom - b.top, 40, 1e-9);
        } else {
            // At 45 degrees the box is 100 * cos 45 + 40 * sin 45 = 140 / sqrt(2), about 99 wide.
            EXPECT_NEAR(b.right - b.left, 140 / std::sqrt(2.0), 1e-9);
        }
    }
    WatermarkConfig top_left;
    top_left.anchor = WatermarkAnchor::TopLeft;
    top_left.margin = 10;
    const Box b = box_of(watermark_stamp_transforms(300, 200, 10, 10, 30, 20, top_left)->front(), 10, 10);
    EXPECT_NEAR(b.left, 10, 1e-9);
    EXPECT_NEAR(b.top, 10, 1e-9);
}

TEST(WatermarkPlacement, TileAtZeroDegreesIsCentredWithPeriodStampPlusGap) {
    WatermarkConfig c;
    c.position = WatermarkPosition::Tile;
    c.gap_x = 30;
    c.gap_y = 10;
    // A 100 x 50 stamp with gaps of 30 and 10 repeats every 130 x 60 pixels.
    auto t = watermark_stamp_transforms(1000, 600, 100, 50, 100, 50, c);
    ASSERT_TRUE(t) << t.error();
    std::vector<std::pair<double, double>> centres;
    // (50, 25) is the middle of the pixmap, so each pair is where a stamp's centre lands.
    for (const Affine& a : *t) centres.emplace_back(a.xx * 50 + a.xy * 25 + a.x0, a.yx * 50 + a.yy * 25 + a.y0);
    EXPECT_NE(std::find(centres.begin(), centres.end(), std::pair{500.0, 300.0}), centres.end());
    for (auto [x, y] : centres) {
        // fmod keeps the sign of its first argument, so 13000, a hundred periods, is added to keep
        // the value positive without changing the remainder. 6000 does the same for the rows.
        EXPECT_NEAR(std::fmod(x - 500 + 13000, 130), 0, 1e-9);
        EXPECT_NEAR(std::fmod(y - 300 + 6000, 60), 0, 1e-9);
        // 55.9 is half the stamp's diagonal, sqrt(50 * 50 + 25 * 25). A stamp whose centre lies
        // further than that outside the picture cannot touch it and must not be listed.
        EXPECT_FALSE(x + 55.9 < 0 || x - 55.9 > 1000 || y + 55.9 < 0 || y - 55.9 > 600);
    }
    // Every column of centres that can touch the image: -5..5 around 500 (reach 55.9).
    const auto [lo, hi] = std::minmax_element(centres.begin(), centres.end());
    // Pairs compare by x first, so lo and hi are the outermost columns. The fourth column left is
    // centred on -20 and reaches 35.9 pixels into the picture; a fifth, at -150, would miss it.
    EXPECT_EQ(lo->first, 500 - 4 * 130);
    EXPECT_EQ(hi->first, 500 + 4 * 130);
}

TEST(WatermarkPlacement, TilesAVeryWidePanoramaToBothEnds) {
    // Beyond 32767 pixels a side, and far beyond 400 columns of stamps.
    const RgbaImage image{40000, 10, std::vector<uint8_t>(size_t(40000) * 10 * 4, 0)};
    const std::string logo = testing::fixture_path("logo.png").string();
    WatermarkConfig c = picture_config(logo);
    c.position = WatermarkPosition::Tile;
    // With 8-pixel stamps and gaps of 2 the period is 10, which makes about 4000 columns over this
    // width.
    c.size = 8;
    c.gap_x = 2;
    c.gap_y = 2;
    c.opacity = 100;
    c.rotation = 30;
    auto out = apply_watermark(image, c);
    ASSERT_TRUE(out) << out.error();
    // The picture starts fully transparent, so any alpha above 0 was put there by a stamp.
    auto inked = [&](uint32_t x0, uint32_t x1) {
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t x = x0; x < x1; ++x)
                if (out->pixels[(size_t(y) * 40000 + x) * 4 + 3] > 0) return true;
        return false;
    };
    // Each window is 40 pixels wide, four periods, so an empty one means the pattern stopped short
    // of it.
    EXPECT_TRUE(inked(0, 40));
    EXPECT_TRUE(inked(39960, 40000));
    EXPECT_TRUE(inked(19980, 20020));
}

TEST(WatermarkPlacement, RefusesAPatternOfOverFourMillionStamps) {
    WatermarkConfig c;
    c.position = WatermarkPosition::Tile;
    c.gap_x = 0;
    c.gap_y = 0;
    // 9000 / 4 = 2250 columns by 9000 rows is about 20 million stamps. The 2000 x 2000 picture
    // below needs about one million and is accepted.
    auto t = watermark_stamp_transforms(9000, 9000, 4, 1, 4, 1, c);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().starts_with("watermark pattern is too dense (")) << t.error();
    EXPECT_TRUE(t.error().ends_with(" stamps)"));
    EXPECT_TRUE(watermark_stamp_transforms(2000, 2000, 4, 1, 4, 1, c));
}

// --- The compositor against cairo -----------------------------------------------------------------

// Cairo draws premultiplied ARGB32 (native-endian words); convert from and to our RGBA bytes.
std::vector<uint32_t> to_cairo(const Pixmap& p) {
    std::vector<uint32_t> out(size_t(p.width) * p.height);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t* s = &p.pixels[i * 4];
        // Builds 0xAARRGGBB: the bytes 10, 20, 30, 128 become 0x800A141E.
        out[i] = uint32_t(s[3]) << 24 | uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
    }
    return out;
}

// Draws the stamp with cairo under the same matrix and opacity and returns the result as RGBA
// bytes, for comparison with draw_pixmap. The canvas is copied first, so the caller's pixels stay
// as they were.
Pixmap cairo_reference(const Pixmap& canvas, const Pixmap& stamp, const Affine& t, double opacity) {
    std::vector<uint32_t> dst = to_cairo(canvas), src = to_cairo(stamp);
    // Cairo draws straight into dst and reads from src without taking copies, so both vectors must
    // outlive the surfaces and must not be resized meanwhile.
    cairo_surface_t* ds = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(dst.data()),
                                                              CAIRO_FORMAT_ARGB32, int(canvas.width),
                                                              int(canvas.height), int(canvas.width * 4));
    cairo_surface_t* ss = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(src.data()),
                                                              CAIRO_FORMAT_ARGB32, int(stamp.width), int(stamp.height),
                                                              int(stamp.width * 4));
    cairo_t* cr = cairo_create(ds);
    cairo_matrix_t m;
    // cairo_matrix_init takes the matrix column by column: yx comes before xy. Swapping them would
    // turn rotations the other way.
    cairo_matrix_init(&m, t.xx, t.yx, t.xy, t.yy, t.x0, t.y0);
    cairo_transform(cr, &m);
    // The source is set after the transform, because cairo ties a pattern to the user space in
    // force at that moment. Set earlier, the stamp would not be moved or scaled.
    cairo_set_source_surface(cr, ss, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint_with_alpha(cr, opacity);
    // The context goes first, then the surfaces. Destroying a surface's last reference finishes
    // it, so dst can be read afterwards.
    cairo_destroy(cr);
    cairo_surface_destroy(ss);
    cairo_surface_destroy(ds);
    Pixmap out{canvas.width, canvas.height, std::vector<uint8_t>(canvas.pixels.size())};
    for (size_t i = 0; i < dst.size(); ++i) {
        out.pixels[i * 4] = uint8_t(dst[i] >> 16);
        out.pixels[i * 4 + 1] = uint8_t(dst[i] >> 8);
        out.pixels[i * 4 + 2] = uint8_t(dst[i]);
        out.pixels[i * 4 + 3] = uint8_t(dst[i] >> 24);
    }
    return out;
}

// A text-like stamp: one colour, the alpha varying, inside a transparent margin of 3 pixels.
Pixmap one_colour_stamp(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
    // Written as y + 3 < h because h - 3 would wrap around for an unsigned height below 3.
    for (uint32_t y = 3; y + 3 < h; ++y)
        for (uint32_t x = 3; x + 3 < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            // The first inked row and column are opaque; elsewhere the alpha jumps from pixel to
            // pixel. At (5, 4) it is (185 + 364) % 256 = 37, and at (4, 4) it is 512 % 256 = 0, so
            // there are holes too.
            p[0] = 200, p[1] = 40, p[2] = 90, p[3] = uint8_t(x == 3 || y == 3 ? 255 : (x * 37 + y * 91) % 256);
        }
    return {w, h, premultiply_rgba(rgba)};
}

TEST(WatermarkCompositor, StaysWithinTwoOfCairoOnSmallCanvases) {
    const Pixmap canvas{37, 29, premultiply_rgba(testing::test_pattern(37, 29, true).pixels)};
    for (const Pixmap& stamp : {Pixmap{13, 9, premultiply_rgba(testing::test_pattern(13, 9, true).pixels)},
                                one_colour_stamp(13, 9)}) {
        // then() applies its steps in reading order. (-6.5, -4.5) moves the centre of the 13 x 9
        // stamp to the origin, so scaling and rotation turn about it before the last step places
        // it. The third and fourth transforms push the stamp over the canvas edges, which
        // exercises clipping.
        const Affine transforms[] = {
            Affine::translation(5, 4),
            Affine::translation(-6.5, -4.5).then(Affine::scaling(1.7, 2.3)).then(Affine::rotation_degrees(30)).then(
                Affine::translation(18.25, 14.5)),
            Affine::translation(-6.5, -4.5).then(Affine::scaling(0.6, 0.6)).then(Affine::rotation_degrees(-123)).then(
                Affine::translation(3, 26)),
            Affine::scaling(3, 3).then(Affine::translation(-10, 2.5)),
        };
        for (double opacity : {1.0, 0.4}) {
            for (const Affine& t : transforms) {
                Pixmap ours = canvas;
                draw_pixmap(ours, view_of(stamp), t, float(opacity));
                const Pixmap theirs = cairo_reference(canvas, stamp, t, opacity);
                // The largest difference in any channel of any pixel. Two levels are allowed
                // because the two renderers may round differently.
                int worst = 0;
                for (size_t i = 0; i < ours.pixels.size(); ++i)
                    worst = std::max(worst, std::abs(int(ours.pixels[i]) - int(theirs.pixels[i])));
                EXPECT_LE(worst, 2) << "opacity " << opacity << " transform x0 " << t.x0;
                // Guards against a draw that does nothing, which could pass as close enough where
                // the stamp is faint.
                EXPECT_NE(ours, canvas);
            }
        }
    }
}

TEST(WatermarkCompositor, AOneColourStampDrawsTheSameFromItsAlphaPlane) {
    const Pixmap stamp = one_colour_stamp(40, 17);
    const PreparedSource compact = prepare_source(view_of(stamp));
    // Without an alpha plane both sources below would be the same and the comparison would prove
    // nothing.
    ASSERT_FALSE(compact.alphas.empty());
    // The same source as full words, built from the alpha plane and its table.
    PreparedSource full = compact;
    // The palette is indexed by alpha, since in a one-colour stamp the alpha alone decides the
    // premultiplied word.
    for (uint8_t a : compact.alphas) full.words.push_back(compact.palette[a]);
    full.alphas.clear();
    // Two colours at one alpha: words.
    const std::vector<uint8_t> two{10, 20, 30, 128, 40, 20, 30, 128};
    EXPECT_TRUE(prepare_source(PixmapView{two, 2, 1}).alphas.empty());
    const Pixmap canvas{61, 47, premultiply_rgba(testing::test_pattern(61, 47, true).pixels)};
    for (double degrees : {0.0, 30.0, -75.0, 180.0})
        for (double scale : {0.37, 1.0, 2.6}) {
            // Turns the 40 x 17 stamp about its centre and puts that near the middle of the
            // canvas. The scales cover shrinking, natural size and enlarging; at 2.6 the stamp is
            // 104 pixels long and overruns the 61-pixel canvas.
            const Affine t = Affine::translation(-20, -8.5)
                                 .then(Affine::scaling(scale, scale))
                                 .then(Affine::rotation_degrees(degrees))
                                 .then(Affine::translation(30.3, 23.7));
            Pixmap a = canvas, b = canvas;
            draw_pixmap(a, compact, t, 0.55f, 0, canvas.height);
            draw_pixmap(b, full, t, 0.55f, 0, canvas.height);
            // Exact equality, unlike the cairo test: only the storage of the source differs, so
            // the arithmetic must give the same bytes.
            EXPECT_EQ(a, b) << degrees << " degrees at " << scale;
            EXPECT_NE(a, canvas);
        }
}

TEST(WatermarkCompositor, DrawsOnlyTheRowsItIsGiven) {
    const Pixmap stamp{4, 4, std::vector<uint8_t>(64, 255)};
    Pixmap canvas{8, 8, std::vector<uint8_t>(256, 0)};
    // Doubled, the opaque 4 x 4 stamp would cover the whole canvas, so blank rows can only come
    // from the limits. They are half-open: rows 2, 3 and 4 are drawn and row 5 is not.
    draw_pixmap(canvas, prepare_source(view_of(stamp)), Affine::scaling(2, 2), 1.0f, 2, 5);
    for (uint32_t y = 0; y < 8; ++y) EXPECT_EQ(canvas.pixels[(y * 8 + 1) * 4 + 3] != 0, y >= 2 && y < 5) << y;
}

// --- Picture stamps -------------------------------------------------------------------------------

// The alpha bounding box of what was drawn.
Box inked_box(const RgbaImage& image, const RgbaImage& before) {
    // If nothing was drawn the box stays inside out, and the size checks of the callers fail.
    Box b{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const size_t i = (size_t(y) * image.width + x) * 4;
            // Compares all four channels with the earlier picture, so a colour change at equal
            // alpha counts as drawn too.
            if (!std::equal(&image.pixels[i], &image.pixels[i] + 4, &before.pixels[i])) {
                b = {std::min(b.left, double(x)), std::min(b.top, double(y)), std::max(b.right, x + 1.0),
                     std::max(b.bottom, y + 1.0)};
            }
        }
    return b;
}

TEST(WatermarkPictures, KeepTheAspectRatioAndTheAnchorMargins) {
    testing::TempDir dir;
    const RgbaImage wide{200, 100, std::vector<uint8_t>(200 * 100 * 4, 255)};
    testing::write_file(dir / "wide.png", testing::make_png(wide));
    const RgbaImage line{1000, 1, std::vector<uint8_t>(4000, 255)};
    testing::write_file(dir / "line.png", testing::make_png(line));
    const RgbaImage target{400, 300, std::vector<uint8_t>(400 * 300 * 4, 0)};

    WatermarkConfig c = picture_config((dir / "wide.png").string());
    c.size = 50;
    c.opacity = 100;
    c.anchor = WatermarkAnchor::BottomRight;
    c.margin = 24;
    auto out = apply_watermark(target, c);
    ASSERT_TRUE(out) << out.error();
    const Box b = inked_box(*out, target);
    // The 200 x 100 picture at size 50 becomes 50 x 25 and fills columns 326 to 375, which makes
    // the right edge 376.
    EXPECT_EQ(b.right, 400 - 24);
    EXPECT_EQ(b.bottom, 300 - 24);
    EXPECT_EQ(b.right - b.left, 50);
    EXPECT_EQ(b.bottom - b.top, 25);

    // Percent of the shorter side; a 1000 x 1 picture at 4 px is one pixel high, not 0.004.
    c = picture_config((dir / "line.png").string());
    c.opacity = 100;
    c.size = 4;
    const Box thin = inked_box(*apply_watermark(target, c), target);
    EXPECT_EQ(thin.right - thin.left, 4);
    // A one-pixel stamp centred on 150 spans 149.5 to 150.5 and so inks rows 149 and 150.
    EXPECT_EQ(thin.bottom - thin.top, 2);  // one pixel high, straddling the centre row
    c.size_mode = WatermarkSizeMode::Percent;
    // Measured on the width of 400 this would give 40, so the 30 below shows that the height, the
    // shorter side, is used.
    c.size = 10;  // 10 % of 300
    const Box tenth = inked_box(*apply_watermark(target, c), target);
    EXPECT_EQ(tenth.right - tenth.left, 30);
}

TEST(WatermarkPictures, AShrunkLogoIsFilteredNotAliased) {
    // Stripes one pixel wide: sampled at a tenth, bilinear alone would pick stripes and show
    // black or white; filtered first, the stamp is an even grey.
    RgbaImage stripes{400, 400, std::vector<uint8_t>(400 * 400 * 4, 255)};
    // Blackens every even column. Three bytes are filled so that the alpha stays 255.
    for (uint32_t y = 0; y < 400; ++y)
        for (uint32_t x = 0; x < 400; x += 2) std::fill_n(&stripes.pixels[(size_t(y) * 400 + x) * 4], 3, 0);
    testing::TempDir dir;
    testing::write_file(dir / "stripes.png", testing::make_png(stripes));
    WatermarkConfig c = picture_config((dir / "stripes.png").string());
    // Each drawn pixel stands for ten source columns, five black and five white, whose mean is
    // 127.5.
    c.size = 40;
    c.opacity = 100;
    const RgbaImage target{100, 100, std::vector<uint8_t>(100 * 100 * 4, 255)};
    auto out = apply_watermark(target, c);
    ASSERT_TRUE(out) << out.error();
    // The stamp covers 30 to 70, and staying five pixels inside keeps its blended edges out of the
    // check.
    for (uint32_t y = 35; y < 65; ++y)
        for (uint32_t x = 35; x < 65; ++x) {
            const int v = out->pixels[(size_t(y) * 100 + x) * 4];
            EXPECT_NEAR(v, 128, 16) << x << "," << y;
        }
}

}  // namespace
}  // namespace morvane::watermark
