// Mosaic stickers: the built-in table, the choice of picture, custom sticker loading and its
// failures, and the drawing pass (cover fit, roll, transparency, order).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <vector>

#include "face_mosaic/mosaic_fixture.hpp"
#include "face_mosaic/mosaic_renderer.hpp"
#include "face_mosaic/mosaic_stickers.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::face_mosaic {
namespace {

using imaging::RgbaImage;
using fixture::at;
using fixture::filled;
using fixture::Rgba;

// Arguments run x, y, width, height, so region(200, 220, 100, 60) spans columns 200 to 299 and
// rows 220 to 279.
constexpr auto region = fixture::box;

// Padding is 0 because the drawing tests work out pixel positions straight from the region;
// padding would enlarge the box and shift the expected edges and centres.
MosaicGlobalStyle sticker_style() {
    MosaicGlobalStyle style;
    style.style = MosaicStyle::Sticker;
    style.padding_ratio = 0;
    return style;
}

TEST(MosaicStickerTable, HoldsTheSixteenPicturesInTableOrder) {
    const std::span<const BuiltinSticker> table = builtin_sticker_table();
    ASSERT_EQ(table.size(), 16u);
    // The size assertion above must stay fatal: the loop indexes this list by table position, so a
    // longer table would read past its end.
    const char* ids[] = {"smile", "grin", "sunglasses", "wink", "star-eyes", "giggle", "mask", "clown",
                         "cat",   "dog",  "bear",       "panda", "fox",      "flower", "star", "heart"};
    for (size_t i = 0; i < table.size(); ++i) {
        const BuiltinSticker& sticker = table[i];
        EXPECT_EQ(sticker.id, ids[i]);
        // Fatal as well, since the alpha checks below read pixel (128, 150), which a smaller
        // picture would not have.
        ASSERT_EQ(sticker.image.width, 256u) << sticker.id;
        ASSERT_EQ(sticker.image.height, 256u) << sticker.id;
        // A picture on a transparent ground: the corner is clear, the middle is drawn.
        EXPECT_EQ(at(sticker.image, 0, 0)[3], 0) << sticker.id;
        EXPECT_EQ(at(sticker.image, 128, 150)[3], 255) << sticker.id;
        // Comparing with the earlier entries covers each pair once, 120 comparisons for 16
        // pictures, and catches one picture entered under two ids.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(sticker.image, table[j].image) << sticker.id << " " << table[j].id;
        // This compares addresses: the lookup must hand out the table's own picture, not a copy.
        // The choice tests below rely on that to tell which picture was picked.
        EXPECT_EQ(find_builtin_sticker(sticker.id), &sticker.image);
    }
    // The lookup is case-sensitive and answers null for an id it does not know. Falling back to
    // smile belongs to sticker_picture, not to this function.
    EXPECT_EQ(find_builtin_sticker("Smile"), nullptr);
    EXPECT_EQ(builtin_sticker_table().data(), table.data());  // made once
}

TEST(MosaicStickerChoice, CustomPathFirstThenIdThenSmile) {
    const CustomStickerMap custom = {{"a.png", filled(4, 4, {1, 2, 3, 255})}, {" b.png", filled(2, 2, {9, 9, 9, 255})}};
    // Expected answers are pointers into the map, so the map has to stay alive and unmodified
    // while the cases run.
    const RgbaImage* a = &custom.at("a.png");
    const RgbaImage* smile = find_builtin_sticker("smile");
    const RgbaImage* cat = find_builtin_sticker("cat");
    const RgbaImage* dog = find_builtin_sticker("dog");
    // In the rows below, an empty brace pair means an absent optional. That is a different input
    // from blank text such as " ", and both must lead to the style's value.
    struct Case {
        const char* name;
        std::optional<std::string> style_path, region_path, region_id;
        std::string style_id;
        const RgbaImage* expected;
    };
    // Two lookups decide. The region's path, or the style's if that one is absent or blank, is
    // sought in the map exactly as written. If nothing is found, the region's id, or the style's
    // if blank, is sought in the table, with smile for an unknown id. So "missing.png" over
    // "a.png" ends at the id cat: the region's path was chosen, and its failure does not bring the
    // style's back.
    const Case cases[] = {
        {"style id", {}, {}, {}, "cat", cat},
        {"region id wins", {}, {}, "dog", "cat", dog},
        {"blank region id takes the style's", {}, {}, " ", "cat", cat},
        {"unknown id draws smile", {}, {}, "unknown", "cat", smile},
        {"unknown style id draws smile", {}, {}, {}, "unknown", smile},
        {"ids are not trimmed", {}, {}, " dog", "cat", smile},
        {"style path", "a.png", {}, "dog", "cat", a},
        {"region path", {}, "a.png", "dog", "cat", a},
        {"blank region path takes the style's", "a.png", "\t \n", {}, "cat", a},
        {"untrimmed path text", {}, " b.png", {}, "cat", &custom.at(" b.png")},
        {"a path not in the map falls back to the id", {}, "missing.png", "dog", "cat", dog},
        {"region path missing, style path present: no second try", "a.png", "missing.png", {}, "cat", cat},
    };
    for (const Case& c : cases) {
        MosaicGlobalStyle style = sticker_style();
        style.custom_sticker_path = c.style_path;
        style.sticker_id = c.style_id;
        MosaicRegion r = region(0, 0, 10, 10);
        r.custom_sticker_path = c.region_path;
        r.sticker_id = c.region_id;
        // Pointer equality shows which source was chosen, which comparing pixels could not do if
        // two pictures looked alike.
        EXPECT_EQ(sticker_picture(style, r, custom), c.expected) << c.name;
    }
}

TEST(MosaicStickerChoice, UnknownAndBlankIdsRenderTheirFallbacks) {
    const RgbaImage image = testing::test_pattern(120, 100);
    // Renders with an empty custom map, so just the ids can influence the result. Comparing whole
    // output images checks that the drawing pass follows the same fallbacks as sticker_picture.
    const auto with_id = [&](std::string style_id, std::optional<std::string> region_id) {
        MosaicGlobalStyle style = sticker_style();
        style.sticker_id = std::move(style_id);
        MosaicRegion r = region(20, 15, 70, 70);
        r.sticker_id = std::move(region_id);
        return render_mosaic(image, style, std::vector{r}, {});
    };
    EXPECT_EQ(with_id("unknown", {}), with_id("smile", {}));
    EXPECT_EQ(with_id("cat", " "), with_id("cat", {}));
    // Keeps the two equalities above meaningful: they would also hold if ids were ignored or no
    // sticker were drawn.
    EXPECT_NE(with_id("cat", {}), with_id("smile", {}));
}

TEST(MosaicCustomStickers, LoadEachDistinctPathOnce) {
    testing::TempDir dir;
    const std::string path = (dir / "sticker.png").string();
    // PNG is lossless, so the loaded picture can be compared exactly with the pattern written
    // here.
    testing::write_file(path, testing::make_png(testing::test_pattern(6, 4, true)));
    MosaicGlobalStyle style;
    // Nothing here would draw a sticker, yet the file must still be loaded: loading goes by the
    // paths, not by the style in use.
    style.style = MosaicStyle::Blur;
    style.custom_sticker_path = path;
    // The style and these three regions name one path four times, which must give a single map
    // entry.
    std::vector<MosaicRegion> regions(3, region(0, 0, 5, 5));
    for (MosaicRegion& r : regions) r.custom_sticker_path = path;
    regions.push_back(region(0, 0, 5, 5));
    regions.back().custom_sticker_path = "  ";  // blank: not a path
    auto map = load_custom_stickers(style, regions);
    ASSERT_TRUE(map.has_value()) << map.error();
    ASSERT_EQ(map->size(), 1u);
    EXPECT_EQ(map->at(path), testing::test_pattern(6, 4, true));

    // The same file under another spelling is another path.
    regions[0].custom_sticker_path = (dir.path() / "." / "sticker.png").string();
    // Joining with "." is not normalised, so the first region's text now differs while the style
    // and two regions keep the old one: two keys for one file.
    map = load_custom_stickers(style, regions);
    ASSERT_TRUE(map.has_value()) << map.error();
    EXPECT_EQ(map->size(), 2u);

    // Having no paths is a success with an empty map, not an error.
    EXPECT_EQ(load_custom_stickers(MosaicGlobalStyle{}, {}).value(), CustomStickerMap{});
}

TEST(MosaicCustomStickers, AnUnreadableOrUndecodableFileFailsTheRequest) {
    testing::TempDir dir;
    const std::string good = (dir / "good.png").string();
    testing::write_file(good, testing::make_png(testing::test_pattern(4, 4)));
    const std::string text = (dir / "notes.png").string();
    // Plain text under a .png name: the contents must decide whether it decodes, not the
    // extension.
    const testing::Bytes not_an_image = {'h', 'e', 'l', 'l', 'o', '\n'};
    testing::write_file(text, not_an_image);
    const std::string undecodable =
        "cannot decode custom sticker " + text + ": cannot decode image: unknown or unsupported image format";
    const std::string missing = (dir / "missing.png").string();
    const std::string folder = dir.path().string();

    struct Case {
        const char* name;
        std::optional<std::string> style_path, region_path;
        std::string expected;
    };
    // The style's path is tried before the region's. In the last row both files are bad, and the
    // message names the style's; in the second, a good style picture does not save the request.
    const Case cases[] = {
        {"missing style path", missing, {}, "cannot read custom sticker " + missing + ": No such file or directory"},
        {"missing region path after a good one", good, missing,
         "cannot read custom sticker " + missing + ": No such file or directory"},
        {"a folder", {}, folder, "cannot read custom sticker " + folder + ": Is a directory"},
        {"not an image", {}, text, undecodable},
        {"the first failure is the one reported", text, missing, undecodable},
    };
    for (const Case& c : cases) {
        MosaicGlobalStyle style;
        style.style = MosaicStyle::Blur;  // whatever the regions use
        style.custom_sticker_path = c.style_path;
        MosaicRegion r = region(0, 0, 5, 5);
        r.style = MosaicStyle::Blur;
        r.custom_sticker_path = c.region_path;
        const auto map = load_custom_stickers(style, std::vector{r});
        ASSERT_FALSE(map.has_value()) << c.name;
        EXPECT_EQ(map.error(), c.expected) << c.name;
    }
}

// A 100 x 60 box gets the 256 x 256 picture scaled by max(100 / 256, 60 / 256): 100 x 100 on
// screen, 20 pixels over the box above and below.
TEST(MosaicStickerDrawing, CoversTheBoxAndOverflowsAlongOneAxis) {
    const CustomStickerMap custom = {{"red", filled(256, 256, {255, 0, 0, 255})}};
    MosaicGlobalStyle style = sticker_style();
    // The key is not a file name. The renderer finds the picture by looking this text up in the
    // map it is given.
    style.custom_sticker_path = "red";
    const RgbaImage white = filled(400, 400, {255, 255, 255, 255});
    const RgbaImage out = render_mosaic(white, style, std::vector{region(200, 220, 100, 60)}, custom);
    // The bounds start inside out, so the first painted pixel sets them all. If nothing is
    // painted, left stays 400 and the checks below fail.
    uint32_t left = 400, right = 0, top = 400, bottom = 0;
    for (uint32_t y = 0; y < 400; ++y) {
        for (uint32_t x = 0; x < 400; ++x) {
            const Rgba p = at(out, x, y);
            if (p == Rgba{255, 255, 255, 255}) continue;
            // Pixels must be pure white or pure red: with the edges on whole pixels, no blended
            // border is allowed.
            ASSERT_EQ(p, (Rgba{255, 0, 0, 255})) << x << ", " << y;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    // The box centre is (250, 250), so the 100 x 100 drawing runs from 200 to 299 both ways,
    // although the box itself starts at row 220.
    EXPECT_EQ(left, 200u);
    EXPECT_EQ(right, 299u);
    EXPECT_EQ(top, 200u);
    EXPECT_EQ(bottom, 299u);
}

// The picture's top-right quarter is red, the rest blue. Where the red lands tells the turn: with
// the roll followed, rollDeg 30 turns it 30 degrees clockwise on screen.
TEST(MosaicStickerDrawing, TurnsClockwiseWithTheFaceRoll) {
    RgbaImage marked = filled(64, 64, {0, 0, 255, 255});
    // The temporary colour lives until the end of the full expression, so copying from its
    // iterator is valid.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 32; x < 64; ++x) std::copy_n(Rgba{255, 0, 0, 255}.begin(), 4, &marked.pixels[(y * 64 + x) * 4]);
    const CustomStickerMap custom = {{"marked", marked}};
    const RgbaImage white = filled(300, 300, {255, 255, 255, 255});
    struct Case {
        bool follow;
        double roll;
        double dx, dy;  // centre of the red quarter from the box centre
    };
    // The quarter's centre is (+32, -32) from the middle of the 128-pixel drawing. Turned by 30
    // degrees clockwise: (32 cos 30 + 32 sin 30, 32 sin 30 - 32 cos 30).
    const Case cases[] = {
        {true, 0, 32, -32},
        {false, 30, 32, -32},
        {true, 30, 43.71, -11.71},
        {true, -30, 11.71, -43.71},
        {true, 90, 32, 32},
    };
    for (const Case& c : cases) {
        MosaicGlobalStyle style = sticker_style();
        style.custom_sticker_path = "marked";
        style.follow_face_roll = c.follow;
        MosaicRegion r = region(86, 86, 128, 128);
        r.roll_deg = c.roll;
        const RgbaImage out = render_mosaic(white, style, std::vector{r}, custom);
        double sx = 0, sy = 0, n = 0;
        for (uint32_t y = 0; y < 300; ++y) {
            for (uint32_t x = 0; x < 300; ++x) {
                const Rgba p = at(out, x, y);
                // The limits skip edge pixels blended with blue or white. Adding 0.5 averages
                // pixel centres instead of their top-left corners.
                if (p[0] > 200 && p[1] < 50 && p[2] < 50) sx += x + 0.5, sy += y + 0.5, n += 1;
            }
        }
        // The red quarter covers 64 x 64 = 4096 pixels on screen, so 3000 leaves room for skipped
        // edges and also rules out dividing by zero.
        ASSERT_GT(n, 3000) << "roll " << c.roll;
        // 150 is the box centre, 86 + 128 / 2. For roll 30, dx is 27.71 + 16 = 43.71 and dy is 16
        // - 27.71 = -11.71.
        EXPECT_NEAR(sx / n - 150, c.dx, 1.0) << "roll " << c.roll << " follow " << c.follow;
        EXPECT_NEAR(sy / n - 150, c.dy, 1.0) << "roll " << c.roll << " follow " << c.follow;
    }
}

TEST(MosaicStickerDrawing, TransparentPixelsLeaveTheImageUnchanged) {
    // The hidden colour is a strong red, so a pass that ignored alpha would show at once.
    const CustomStickerMap custom = {{"clear", filled(32, 32, {200, 10, 10, 0})}};
    MosaicGlobalStyle style = sticker_style();
    style.custom_sticker_path = "clear";
    const RgbaImage image = testing::test_pattern(90, 70, true);
    MosaicRegion r = region(10, 10, 60, 40);
    r.roll_deg = 17;
    EXPECT_EQ(render_mosaic(image, style, std::vector{r}, custom), image);
    // The built-in pictures' clear corners too.
    style.custom_sticker_path.reset();
    // A square box puts the picture's corner on (10, 10). Pixel (40, 45) is 30 and 35 into the 60,
    // about (128, 149) in the picture, next to the point the table test requires to be opaque.
    const RgbaImage out = render_mosaic(image, style, std::vector{region(10, 10, 60, 60)}, custom);
    EXPECT_EQ(at(out, 10, 10), at(image, 10, 10));
    EXPECT_NE(at(out, 40, 45), at(image, 40, 45));
}

TEST(MosaicStickerDrawing, StickersLieOnTopInListOrder) {
    const CustomStickerMap custom = {{"red", filled(8, 8, {255, 0, 0, 255})}, {"green", filled(8, 8, {0, 255, 0, 255})}};
    MosaicGlobalStyle style = sticker_style();
    std::vector<MosaicRegion> regions = {region(10, 10, 40, 40), region(30, 30, 40, 40), region(0, 0, 80, 80)};
    // The first two regions set no style of their own and take Sticker from the global one; the
    // third overrides it.
    regions[0].custom_sticker_path = "red";
    regions[1].custom_sticker_path = "green";
    regions[2].style = MosaicStyle::Solid;  // listed last, drawn first
    regions[2].shape = MosaicShape::Rect;
    const RgbaImage out = render_mosaic(testing::test_pattern(80, 80), style, regions, custom);
    // Probe points: (20, 20) lies in red and the solid box, (40, 40) in all three regions, (75, 5)
    // in the solid box alone, which shows the default solid colour because none is set here.
    EXPECT_EQ(at(out, 20, 20), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(out, 40, 40), (Rgba{0, 255, 0, 255}));  // the later sticker over the earlier
    EXPECT_EQ(at(out, 75, 5), (Rgba{24, 24, 27, 255}));
}

}  // namespace
}  // namespace morvane::face_mosaic
