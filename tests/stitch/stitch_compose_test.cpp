// The composition on small made images: the order of the checks and their texts, the fits, the
// rounded corners, the draw formula against a float reference, and the warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "imaging/encoders/encoders.hpp"
#include "rotate/rotate_flip.hpp"
#include "stitch/slot_drawing.hpp"
#include "stitch/stitch_compose.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::stitch {
namespace {

namespace fs = std::filesystem;
using imaging::ConversionWarning;
using imaging::ConversionWarningCode;
using imaging::OutputFormat;
using imaging::RgbaImage;
using testing::TempDir;

// Alpha defaults to opaque. The 64-bit product keeps the pixel count from wrapping for large
// sides.
RgbaImage solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    RgbaImage image{width, height, {}};
    for (uint64_t i = 0; i < uint64_t{width} * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
    return image;
}

/// Writes `image` as a PNG in `dir` and gives its path.
std::string png_file(const TempDir& dir, const std::string& name, const RgbaImage& image) {
    // The file lives in dir, so the caller has to keep dir in scope until the last composition
    // that reads the path.
    testing::write_file(dir / name, testing::make_png(image));
    return (dir / name).string();
}

// Pan, zoom, rotation, flips and radius keep the defaults of StitchSlot; a test that needs them
// sets them on the returned slot.
StitchSlot slot_at(std::string input, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                   StitchFit fit = StitchFit::Cover) {
    StitchSlot slot;
    slot.input = std::move(input);
    slot.x = x;
    slot.y = y;
    slot.width = width;
    slot.height = height;
    slot.fit = fit;
    return slot;
}

// Points at the four bytes R, G, B, A of one pixel. On a canvas 110 wide, (60, 25) is at byte (25
// * 110 + 60) * 4 = 11240. There is no bounds check, and the pointer holds as long as the image's
// pixel vector is not resized.
const uint8_t* pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
    return image.pixels.data() + (uint64_t{y} * image.width + x) * 4;
}

// Copies the pixel into a vector so that one comparison covers all four channels and a failure
// prints them.
std::vector<uint8_t> rgba_at(const RgbaImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = pixel(image, x, y);
    return {p[0], p[1], p[2], p[3]};
}

// One refused composition. Most cases carry a second fault that belongs to a later check, often a
// missing file, so the error text tells which check came first.
struct Refusal {
    std::string name;
    // 10001 x 10000 is 100010000 pixels, over the limit although the text rounds it to 100.0MP.
    // With both sides at 4294967295 the area is about 1.8e19, which fits an unsigned 64-bit
    // integer but would wrap in 32 bits to a tiny canvas.
    uint32_t canvas_width;
    uint32_t canvas_height;
    // An absent colour and one made of blanks both pass the colour check and get as far as the
    // file read; "nope" is refused before it.
    std::optional<std::string> background;
    OutputFormat format;
    // The overflow cases would slip through 32-bit sums: 4294967295 + 2 wraps to 1, and so does
    // 4294967294 + 3. The bounds case misses by one, 90 + 11 = 101 on a canvas of 100. Rotation
    // 450 is refused and not reduced to 90.
    std::vector<StitchSlot> slots;
    // The whole text is compared, numbering included: geometry and rotation errors count slots
    // from 0, read and decode errors count from 1.
    std::string error;
};

TEST(ComposeStitch, RefusesInTheOrderOfItsChecksBeforeReadingAnyFile) {
    TempDir dir;
    const std::string absent = (dir / "absent.png").string();
    const std::string image = png_file(dir, "a.png", solid(4, 4, 1, 2, 3));
    // Works on a copy of the slot and accepts angles the composition refuses, which is what these
    // cases need.
    auto turned = [](StitchSlot slot, uint16_t rotate) {
        slot.rotate = rotate;
        return slot;
    };
    const std::vector<Refusal> cases = {
        {"no slots before the canvas", 0, 0, std::nullopt, OutputFormat::Png, {}, "at least one image is required to stitch"},
        {"canvas side 0", 0, 5, std::nullopt, OutputFormat::Png, {slot_at(absent, 0, 0, 1, 1)},
         "invalid canvas dimensions (0x5)"},
        {"area just above the limit", 10001, 10000, std::nullopt, OutputFormat::Png, {slot_at(absent, 0, 0, 1, 1)},
         "output canvas 10001x10000 (100.0MP) exceeds the 100MP safety limit"},
        {"area far beyond 32 bits", 4294967295u, 4294967295u, std::nullopt, OutputFormat::Png,
         {slot_at(absent, 0, 0, 1, 1)},
         "output canvas 4294967295x4294967295 (18446744065119.6MP) exceeds the 100MP safety limit"},
        {"the format's side limit", 20000, 10, std::nullopt, OutputFormat::Webp, {slot_at(absent, 0, 0, 1, 1)},
         imaging::check_output_dimensions(OutputFormat::Webp, 20000, 10).error()},
        // 10000 x 10000 passes the area check: the slot check after it is what refuses.
        {"exactly 100 MP passes, then the slot size", 10000, 10000, std::nullopt, OutputFormat::Png,
         {slot_at(absent, 0, 0, 0, 7)}, "slot #0 has invalid dimensions (0x7)"},
        {"x overflow", 100, 100, std::nullopt, OutputFormat::Png, {slot_at(absent, 4294967295u, 0, 2, 1)},
         "slot #0 x coordinate overflow"},
        {"y overflow", 100, 100, std::nullopt, OutputFormat::Png, {slot_at(absent, 0, 4294967294u, 1, 3)},
         "slot #0 y coordinate overflow"},
        {"beyond the canvas, the second slot", 100, 100, std::nullopt, OutputFormat::Png,
         {slot_at(image, 0, 0, 100, 100), slot_at(image, 90, 0, 11, 10)},
         "slot #1 (90, 0, 11x10) exceeds canvas bounds (100x100)"},
        {"rotation names slot #0 although its file is missing", 100, 100, std::nullopt, OutputFormat::Png,
         {turned(slot_at(absent, 0, 0, 10, 10), 45)},
         "slot #0 has unsupported rotation 45 (expected 0, 90, 180, or 270)"},
        {"a later slot's rotation before the first slot's read", 100, 100, std::nullopt, OutputFormat::Png,
         {slot_at(absent, 0, 0, 10, 10), turned(slot_at(image, 0, 0, 10, 10), 450)},
         "slot #1 has unsupported rotation 450 (expected 0, 90, 180, or 270)"},
        {"background before the read", 100, 100, std::string("nope"), OutputFormat::Png,
         {slot_at(absent, 0, 0, 10, 10)}, "invalid background color: nope"},
        {"unreadable first slot counts from 1", 100, 100, std::string("  "), OutputFormat::Png,
         {slot_at(absent, 0, 0, 10, 10)}, "cannot read slot #1 (" + absent + "): No such file or directory"},
        {"unreadable second slot", 100, 100, std::nullopt, OutputFormat::Png,
         {slot_at(image, 0, 0, 10, 10), slot_at(absent, 0, 0, 10, 10)},
         "cannot read slot #2 (" + absent + "): No such file or directory"},
        {"a folder", 100, 100, std::nullopt, OutputFormat::Png, {slot_at(dir.path().string(), 0, 0, 10, 10)},
         "cannot read slot #1 (" + dir.path().string() + "): Is a directory"},
    };
    for (const Refusal& c : cases) {
        // The transparent flag stays false throughout, so the expected colour and file errors do
        // not depend on it.
        auto composed = compose_stitch(c.canvas_width, c.canvas_height, c.background, false, c.format, c.slots);
        ASSERT_FALSE(composed) << c.name;
        EXPECT_EQ(composed.error(), c.error) << c.name;
    }

    // This file exists and can be read, so the failure moves on from reading to decoding. The
    // check covers the start of the text, because the rest is the decoder's own message.
    testing::write_file(dir / "notes.png", testing::Bytes{'h', 'i'});
    auto undecodable = compose_stitch(10, 10, std::nullopt, false, OutputFormat::Png,
                                      std::vector{slot_at((dir / "notes.png").string(), 0, 0, 10, 10)});
    ASSERT_FALSE(undecodable);
    EXPECT_TRUE(undecodable.error().starts_with("cannot decode slot #1 (" + (dir / "notes.png").string() + "): "))
        << undecodable.error();
}

TEST(ComposeStitch, SlotGeometry) {
    // The values are width, height, left and top. 400 x 200 into 100 x 100 scales by 0.25 to 100 x
    // 50, and the spare 50 rows are split into 25 above and 25 below. For 10000 x 1 the height of
    // 0.01 is raised to 1 and (100 - 1) / 2 gives 49. For 33 x 33 into 100 x 51 the side is 51 and
    // 24.5 becomes 24.
    EXPECT_EQ(contain_placement(400, 200, 100, 100), (ContainPlacement{100, 50, 0, 25}));
    EXPECT_EQ(contain_placement(200, 400, 100, 100), (ContainPlacement{50, 100, 25, 0}));
    EXPECT_EQ(contain_placement(10000, 1, 100, 100), (ContainPlacement{100, 1, 0, 49})) << "never below one pixel";
    EXPECT_EQ(contain_placement(33, 33, 100, 51), (ContainPlacement{51, 51, 24, 0})) << "offset halves round down";

    struct Cover {
        double pan_x, pan_y, zoom;
        imaging::CropBox crop;
    };
    const double nan = std::nan("");
    // The source is 400 x 200 and the slot square, so zoom 1 crops 200 x 200 and leaves 200
    // columns to pan over: pan -1, 0 and 1 start at 0, 100 and 200, and 0.5 at 150. Zoom 2 halves
    // the crop to 100. Zoom 9 gives 50, so it is held at 4, and the pan of 5 is held at 1, which
    // puts left at 400 - 50 = 350. Zoom 0.25 is raised to 1, and NaN counts as pan 0 and zoom 1.
    const std::vector<Cover> wide = {
        {0, 0, 1, {100, 0, 200, 200}},   {-1, 0, 1, {0, 0, 200, 200}},    {1, 0, 1, {200, 0, 200, 200}},
        {0, 0, 2, {150, 50, 100, 100}},  {5, -5, 9, {350, 0, 50, 50}},    {nan, nan, nan, {100, 0, 200, 200}},
        {0.5, 0, 0.25, {150, 0, 200, 200}},
    };
    for (const Cover& c : wide) {
        const imaging::CropBox got = cover_crop(400, 200, 100, 100, c.pan_x, c.pan_y, c.zoom);
        EXPECT_DOUBLE_EQ(got.left, c.crop.left) << c.pan_x << " " << c.zoom;
        EXPECT_DOUBLE_EQ(got.top, c.crop.top) << c.pan_y << " " << c.zoom;
        EXPECT_DOUBLE_EQ(got.width, c.crop.width) << c.zoom;
        EXPECT_DOUBLE_EQ(got.height, c.crop.height) << c.zoom;
    }
    // Here the width is the tight side: a 2:1 slot takes all 100 columns and 50 rows, and pan 1
    // moves the crop to the bottom, 300 - 50 = 250.
    const imaging::CropBox tall = cover_crop(100, 300, 200, 100, 0, 1, 1);
    EXPECT_DOUBLE_EQ(tall.width, 100);
    EXPECT_DOUBLE_EQ(tall.height, 50);
    EXPECT_DOUBLE_EQ(tall.top, 250);
    // The slot's 500:1 shape would ask for a crop 0.002 high, which is raised to 1.
    const imaging::CropBox tiny = cover_crop(1, 1, 500, 1, 0, 0, 1);
    EXPECT_DOUBLE_EQ(tiny.width, 1) << "a crop side never goes below one pixel";
    EXPECT_DOUBLE_EQ(tiny.height, 1);
}

TEST(ComposeStitch, ContainCentresThePictureOverTheBackground) {
    TempDir dir;
    const std::string wide = png_file(dir, "wide.png", solid(400, 200, 250, 10, 20));
    auto composed = compose_stitch(110, 100, std::string("#0000ff"), false, OutputFormat::Png,
                                   std::vector{slot_at(wide, 10, 0, 100, 100, StitchFit::Contain)});
    ASSERT_TRUE(composed) << composed.error();
    const RgbaImage& canvas = composed->canvas;
    ASSERT_EQ(canvas.width, 110u);
    ASSERT_EQ(canvas.height, 100u);
    EXPECT_EQ(composed->background, (imaging::RgbColor{0, 0, 255}));
    const std::vector<uint8_t> blue = {0, 0, 255, 255}, red = {250, 10, 20, 255};
    for (uint32_t y = 0; y < 100; ++y) {
        EXPECT_EQ(rgba_at(canvas, 5, y), blue) << y;
        // The slot starts at x 10, so column 60 runs through its middle and column 5 lies outside
        // it. The picture fits as 100 x 50 and covers rows 25 to 74.
        EXPECT_EQ(rgba_at(canvas, 60, y), (y >= 25 && y < 75) ? red : blue) << y;
    }
    EXPECT_TRUE(composed->warnings.empty());
}

TEST(ComposeStitch, CoverShowsThePannedAndZoomedPart) {
    TempDir dir;
    // Three bands: red 0..100, green 100..300, blue 300..400.
    RgbaImage bands = solid(400, 200, 0, 255, 0);
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 400; ++x) {
            uint8_t* p = bands.pixels.data() + (uint64_t{y} * 400 + x) * 4;
            // The comma joins both assignments into the one statement the condition governs. Green
            // has to be cleared as well, since the base image is green all over.
            if (x < 100) p[0] = 255, p[1] = 0;
            if (x >= 300) p[2] = 255, p[1] = 0;
        }
    const std::string file = png_file(dir, "bands.png", bands);
    // Composes one slot that fills the canvas, so canvas coordinates are slot coordinates. The
    // lambda returns a value and so cannot use the ASSERT macros; a failure is recorded and an
    // empty image returned.
    auto shown = [&](double pan_x, double zoom) {
        StitchSlot slot = slot_at(file, 0, 0, 100, 100);
        slot.pan_x = pan_x;
        slot.zoom = zoom;
        auto composed = compose_stitch(100, 100, std::nullopt, false, OutputFormat::Png, std::vector{slot});
        EXPECT_TRUE(composed) << composed.error();
        return composed ? composed->canvas : RgbaImage{};
    };
    const std::vector<uint8_t> red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255};
    // The crop covers source columns 100 to 300, exactly the green band, so even a pixel near the
    // left edge is green.
    const RgbaImage centre = shown(0, 1);
    EXPECT_EQ(rgba_at(centre, 50, 50), green);
    EXPECT_EQ(rgba_at(centre, 10, 50), green);
    // The crop is now columns 0 to 200 at half size: x 10 shows a column near 20, which is red,
    // and x 90 one near 180, which is green.
    const RgbaImage left = shown(-1, 1);
    EXPECT_EQ(rgba_at(left, 10, 50), red);
    EXPECT_EQ(rgba_at(left, 90, 50), green);
    // Columns 200 to 400: x 10 falls near column 220 in the green band, x 90 near 380 in the blue
    // one.
    const RgbaImage right = shown(1, 1);
    EXPECT_EQ(rgba_at(right, 10, 50), green);
    EXPECT_EQ(rgba_at(right, 90, 50), blue);
    const RgbaImage zoomed = shown(-1, 2);  // 100 x 100 from the left edge: all red
    EXPECT_EQ(rgba_at(zoomed, 90, 50), red);
}

TEST(ComposeStitch, TurnsAndMirrorsBeforeFittingAndCopiesAWholeImageOfTheSlotSize) {
    TempDir dir;
    const RgbaImage pattern = testing::test_pattern(6, 4);
    const std::string file = png_file(dir, "pattern.png", pattern);
    struct Case {
        uint16_t rotate;
        bool flip_h, flip_v;
    };
    for (const Case c : {Case{0, false, false}, Case{90, false, false}, Case{180, true, false}, Case{270, false, true}}) {
        // The expected picture comes from the rotate module itself, so this test checks that the
        // slot's turn and flips reach it unchanged and not what a turn means.
        auto expected = rotate::apply_rotate_flip(pattern, c.rotate, c.flip_h, c.flip_v);
        ASSERT_TRUE(expected);
        // The slot takes the size after the turn, 4 x 6 for 90 and 270 degrees. With the 6 x 4
        // size of the file, fitting would crop and scale, and the exact comparison below could not
        // hold.
        StitchSlot slot = slot_at(file, 0, 0, expected->width, expected->height);
        slot.rotate = c.rotate;
        slot.flip_h = c.flip_h;
        slot.flip_v = c.flip_v;
        auto composed =
            compose_stitch(expected->width, expected->height, std::nullopt, false, OutputFormat::Png, std::vector{slot});
        ASSERT_TRUE(composed) << composed.error();
        // Any filtering would blur the pattern: the picture must be the turned image itself.
        EXPECT_EQ(composed->canvas, *expected) << c.rotate;
    }
}

TEST(ComposeStitch, TransparentBackgroundStaysForPngAndIsFlattenedForJpeg) {
    TempDir dir;
    const std::string file = png_file(dir, "dot.png", solid(5, 5, 9, 9, 9));
    // The picture covers the top left 5 x 5, so (2, 2) samples the picture and (10, 5) the bare
    // canvas.
    const std::vector slots = {slot_at(file, 0, 0, 5, 5)};
    // For PNG the transparent flag wins over the given colour: the bare canvas is zero in all four
    // channels, not a see-through #336699.
    auto png = compose_stitch(20, 10, std::string("#336699"), true, OutputFormat::Png, slots);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(rgba_at(png->canvas, 10, 5), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(rgba_at(png->canvas, 2, 2), (std::vector<uint8_t>{9, 9, 9, 255}));
    EXPECT_TRUE(png->warnings.empty());

    // The same request as JPEG puts the colour to use, and the flattening is reported as a
    // warning, not as an error.
    auto jpeg = compose_stitch(20, 10, std::string("#336699"), true, OutputFormat::Jpeg, slots);
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(rgba_at(jpeg->canvas, 10, 5), (std::vector<uint8_t>{0x33, 0x66, 0x99, 255}));
    EXPECT_EQ(jpeg->warnings, (std::vector<ConversionWarning>{
                                  {ConversionWarningCode::AlphaFlattened,
                                   "JPEG does not support transparency; flattened onto background color"}}));

    auto plain = compose_stitch(20, 10, std::nullopt, false, OutputFormat::Webp, slots);
    ASSERT_TRUE(plain);
    EXPECT_EQ(rgba_at(plain->canvas, 10, 5), (std::vector<uint8_t>{255, 255, 255, 255})) << "white by default";
}

TEST(ComposeStitch, WarnsOncePerCodeForPagesAndBitDepth) {
    TempDir dir;
    const RgbaImage page = testing::test_pattern(8, 8);
    const auto tiff_page = testing::tiff_page_from(page, testing::TiffPage::Kind::Rgb);
    testing::write_file(dir / "a.tif", testing::make_tiff({tiff_page, tiff_page, tiff_page}));
    testing::write_file(dir / "b.tif", testing::make_tiff({tiff_page, tiff_page, tiff_page}));
    testing::PngFixture deep;
    // Colour type 2 is plain RGB in PNG, so the depth of 16 bits is the one thing here that calls
    // for a warning.
    deep.color_type = 2;
    deep.bit_depth = 16;
    testing::write_file(dir / "deep.png", testing::make_png(page, deep));
    // Each kind of source appears twice, with the kinds alternating, so a check against just the
    // previous warning would still let repeats through.
    const std::vector slots = {slot_at((dir / "a.tif").string(), 0, 0, 8, 8), slot_at((dir / "deep.png").string(), 8, 0, 8, 8),
                               slot_at((dir / "b.tif").string(), 16, 0, 8, 8),
                               slot_at((dir / "deep.png").string(), 0, 0, 8, 8)};
    auto composed = compose_stitch(24, 8, std::nullopt, false, OutputFormat::Png, slots);
    ASSERT_TRUE(composed) << composed.error();
    // The comparison includes the order: the first slot raises the page warning before the second
    // raises the one for bit depth.
    EXPECT_EQ(composed->warnings,
              (std::vector<ConversionWarning>{
                  {ConversionWarningCode::MultiPage, "multi-page image detected (3 pages); used first page"},
                  {ConversionWarningCode::BitDepth, "16-bit source converted to 8-bit sRGB"}}));
}

/// The alpha a single shading of the corner arc gives an opaque pixel.
uint8_t arc_alpha(uint32_t x, uint32_t y, uint32_t w, uint32_t h, double r) {
    // Gives how far a pixel centre lies beyond the arc's centre on one axis, and 0 between the two
    // arc centres. With r = 50 and side 100, the centre 0.5 gives 49.5 and so does 99.5.
    auto distance = [r](double c, uint32_t side) { return c < r ? r - c : c > side - r ? c - (side - r) : 0.0; };
    const double dx = distance(x + 0.5, w), dy = distance(y + 0.5, h);
    // The signed distance from the arc, negative inside. Alpha falls from 255 to 0 over the one
    // pixel around it: -0.5 is still opaque, 0.5 is gone, and a centre right on the arc gets
    // 127.5, rounded to 128.
    const double d = std::sqrt(dx * dx + dy * dy) - r;
    if (d <= -0.5) return 255;
    if (d >= 0.5) return 0;
    return uint8_t(std::lround(255 * (0.5 - d)));
}

TEST(RoundCorners, ADiscAndAPillShadeEveryPixelOnce) {
    struct Case {
        uint32_t w, h, radius;
        // The radius expected to take effect, which is at most half the short side in whole
        // pixels: 1000 on 100 x 60 becomes 30, and 2 on 7 x 3 becomes 3 / 2 = 1.
        double used;
    };
    for (const Case c : {Case{100, 100, 50, 50}, Case{100, 60, 1000, 30}, Case{7, 3, 2, 1}, Case{40, 30, 6, 6}}) {
        RgbaImage picture = solid(c.w, c.h, 1, 2, 3);
        round_corners(picture, c.radius);
        int faded = 0;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                const uint8_t expected = arc_alpha(x, y, c.w, c.h, c.used);
                ASSERT_EQ(pixel(picture, x, y)[3], expected) << c.w << "x" << c.h << " at " << x << "," << y;
                ASSERT_EQ(pixel(picture, x, y)[0], 1) << "colour is left alone";
                // Counts the partly transparent pixels, so that the check after the loops can tell
                // a smooth edge from a hard cut.
                faded += expected > 0 && expected < 255;
            }
        EXPECT_GT(faded, 0);
    }
    RgbaImage disc = solid(100, 100, 0, 0, 0);
    round_corners(disc, 50);
    // The centre of this pixel is 49.5 from the arc's centre on both axes, about 70 in all and 20
    // outside the arc.
    EXPECT_EQ(pixel(disc, 0, 0)[3], 0);
    EXPECT_EQ(pixel(disc, 50, 50)[3], 255);
    // At (0, 49) the distances are 49.5 and 0.5, about 49.5025 together, so the pixel is 0.4975
    // inside the arc and gets 254. Shading it a second time would lower it to 253.
    EXPECT_EQ(pixel(disc, 0, 49)[3], 254) << "where the two row bands meet: shaded once";

    RgbaImage one = solid(1, 5, 0, 0, 0);
    round_corners(one, 10);
    EXPECT_EQ(one, solid(1, 5, 0, 0, 0)) << "half of the short side is 0: nothing to round";
}

TEST(ComposeStitch, RoundsTheFittedPictureNotTheSlot) {
    TempDir dir;
    const std::string wide = png_file(dir, "wide.png", solid(400, 200, 200, 0, 0));
    StitchSlot slot = slot_at(wide, 0, 0, 100, 100, StitchFit::Contain);
    // The picture fits as 100 x 50 from row 25, so its corner is at (0, 25). Were the slot rounded
    // instead, that pixel would sit halfway down a straight side and stay opaque. The transparent
    // canvas lets the corner's alpha show.
    slot.radius = 10;
    auto composed = compose_stitch(100, 100, std::nullopt, true, OutputFormat::Png, std::vector{slot});
    ASSERT_TRUE(composed) << composed.error();
    EXPECT_EQ(pixel(composed->canvas, 0, 25)[3], 0) << "the picture's corner";
    EXPECT_EQ(pixel(composed->canvas, 50, 25)[3], 255) << "the picture's top edge";
    EXPECT_EQ(pixel(composed->canvas, 0, 10)[3], 0) << "outside the picture";
}

/// The straight-alpha "over" of the draw formula in floats, written out independently.
void reference_over(std::vector<double>& target, const RgbaImage& source, uint32_t left, uint32_t top,
                    uint32_t canvas_width) {
    for (uint32_t y = 0; y < source.height; ++y)
        for (uint32_t x = 0; x < source.width; ++x) {
            const uint8_t* s = pixel(source, x, y);
            double* t = target.data() + (uint64_t{top + y} * canvas_width + left + x) * 4;
            const double sa = s[3] / 255.0, da = t[3] / 255.0;
            // What the source leaves uncovered, 1 - sa, lets the target through. Two layers of
            // alpha 0.5 give 0.5 + 0.5 * 0.5 = 0.75.
            const double oa = sa + da * (1 - sa);
            // Colours are stored without alpha applied, so each is weighted by its share and
            // divided by the joint alpha: at 0.5 over 0.5 the source counts 0.5 / 0.75, two
            // thirds, and the target one third. The test for 0 avoids dividing by zero where both
            // are transparent.
            for (int c = 0; c < 3; ++c) t[c] = oa == 0 ? t[c] : (s[c] * sa + t[c] * da * (1 - sa)) / oa;
            t[3] = oa * 255;
        }
}

TEST(ComposeStitch, OverlappingHalfTransparentSlotsFollowTheDrawFormula) {
    TempDir dir;
    const RgbaImage first = testing::test_pattern(40, 30, true);
    RgbaImage second = testing::test_pattern(30, 20, true);
    // Brings every alpha into 40 to 167, as 255 / 2 + 40 is 167, so the second picture neither
    // hides nor skips a pixel and the full formula runs everywhere it lies.
    for (size_t i = 3; i < second.pixels.size(); i += 4) second.pixels[i] = uint8_t(second.pixels[i] / 2 + 40);
    const std::string a = png_file(dir, "a.png", first), b = png_file(dir, "b.png", second);
    // Each slot has exactly its picture's size, so the pictures are copied without filtering and
    // the differences left are those of the drawing.
    const std::vector slots = {slot_at(a, 5, 5, 40, 30), slot_at(b, 20, 15, 30, 20), slot_at(a, 0, 0, 40, 30)};

    for (const bool transparent : {true, false}) {
        auto composed = compose_stitch(60, 40, std::string("#804020"), transparent, OutputFormat::Png, slots);
        ASSERT_TRUE(composed) << composed.error();
        std::vector<double> reference;
        for (uint32_t i = 0; i < 60 * 40; ++i) {
            if (transparent) reference.insert(reference.end(), {0, 0, 0, 0});
            else reference.insert(reference.end(), {128, 64, 32, 255});
        }
        // The order must match that of the slots, because drawing one half-transparent layer over
        // another is not the same the other way round. The floats are not rounded between layers.
        reference_over(reference, first, 5, 5, 60);
        reference_over(reference, second, 20, 15, 60);
        reference_over(reference, first, 0, 0, 60);
        int worst = 0;
        // Setting the two low bits of an index leads to its pixel's alpha: bytes 4 to 7 all give
        // 7.
        for (size_t i = 0; i < reference.size(); ++i) {
            // A pixel left transparent keeps no meaningful colour.
            if (reference[i | 3] == 0) continue;
            // Adding 0.5 before the cut rounds to the nearest integer, so a difference of 1.4
            // counts as 1 and passes while 1.5 counts as 2 and fails. That leaves room for the
            // rounding of three layers drawn in 8 bits.
            worst = std::max(worst, int(std::abs(composed->canvas.pixels[i] - reference[i]) + 0.5));
        }
        EXPECT_LE(worst, 1) << (transparent ? "transparent canvas" : "filled canvas");
    }
}

TEST(ResampleRgba, CopiesAtTheSameSizeAndFiltersOtherwise) {
    const RgbaImage pattern = testing::test_pattern(16, 12, true);
    // One resampler serves all the calls below, with and without a crop and after a refusal.
    const SlotResampler resampler;
    auto same = resample_rgba(pattern, resampler, 16, 12, std::nullopt);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, pattern);
    auto cropped = resample_rgba(pattern, resampler, 8, 6, imaging::CropBox{4, 3, 8, 6});
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->width, 8u);
    EXPECT_EQ(cropped->pixels.size(), 8u * 6 * 4);
    auto half = resample_rgba(pattern, resampler, 8, 6, std::nullopt);
    ASSERT_TRUE(half);
    // Both results are 8 x 6, but one shows a part at full size and the other the whole picture at
    // half size; equal pixels would mean the crop was ignored.
    EXPECT_NE(*half, *cropped);

    // 4 x 4 pixels need 64 bytes and this buffer holds 10, so the call must refuse it before
    // reading past its end.
    const RgbaImage broken{4, 4, std::vector<uint8_t>(10)};
    auto refused = resample_rgba(broken, resampler, 2, 2, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid source buffer for resampling: ")) << refused.error();
    // The crop would end at column 10 + 10 = 20 of a picture 16 wide. This is an error; the box is
    // not cut down to fit.
    auto outside = resample_rgba(pattern, resampler, 2, 2, imaging::CropBox{10, 0, 10, 4});
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.error().starts_with("image resample failed: ")) << outside.error();
}

TEST(PushWarningOnce, KeepsTheFirstOfEachCode) {
    std::vector<ConversionWarning> warnings;
    push_warning_once(warnings, ConversionWarningCode::MultiPage, "first");
    push_warning_once(warnings, ConversionWarningCode::BitDepth, "depth");
    // The code decides, not the text: this message differs from the first, yet it is dropped, and
    // the earlier entry keeps its text and its place.
    push_warning_once(warnings, ConversionWarningCode::MultiPage, "second");
    EXPECT_EQ(warnings, (std::vector<ConversionWarning>{{ConversionWarningCode::MultiPage, "first"},
                                                        {ConversionWarningCode::BitDepth, "depth"}}));
}

}  // namespace
}  // namespace morvane::stitch
