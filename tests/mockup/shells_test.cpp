/*
 * Renders screenshots into browser windows and plain cards and checks the outcome down to single
 * pixels. The usual path is that canvas() and shell() make the inputs, build() runs
 * build_drawn_device on them, and the test compares the box with place_device, the content rows
 * with the screen fit functions and single pixels with hand-derived colours. Expected blends go
 * through blend_over, so both sides round alike. Smaller tests check the placement, the toolbar
 * height and the address text on their own. The tests share no mutable state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "mockup/placement.hpp"
#include "mockup/primitives.hpp"
#include "mockup/resize_blend.hpp"
#include "mockup/screen_compose.hpp"
#include "mockup/shells.hpp"
#include "support/fixtures.hpp"
#include "mockup/pixel_fixture.hpp"

namespace morvane::mockup {
namespace {

using imaging::RgbaImage;
using test_pixels::filled;
using test_pixels::Pixel;
using test_pixels::pixel_at;

// Copies `count` whole rows into a new image, at 4 bytes a pixel. The caller keeps first_row +
// count within the image height. For a 514-pixel-wide image, first_row 46 skips 46 * 514 * 4 =
// 94576 bytes. The products are taken in 64 bits so that they cannot wrap at 32.
RgbaImage rows_of(const RgbaImage& image, uint32_t first_row, uint32_t count) {
    const auto begin = image.pixels.begin() + std::ptrdiff_t(uint64_t{first_row} * image.width * 4);
    return {image.width, count, std::vector<uint8_t>(begin, begin + std::ptrdiff_t(uint64_t{count} * image.width * 4))};
}

/// `colour` with `grey` blended over it at `alpha`, as the primitives blend.
Pixel blended(Pixel colour, uint8_t grey, float alpha) {
    // The colour came in by value, so blending in place leaves the caller's pixel as it was.
    blend_over(colour.data(), grey, grey, grey, alpha);
    return colour;
}

// Like blended(), but with a separate value per channel. Only the first three channels of `top`
// are read; the strength comes from `alpha`, not from top[3].
Pixel over(Pixel colour, Pixel top, float alpha) {
    blend_over(colour.data(), top[0], top[1], top[2], alpha);
    return colour;
}

MockupConfig canvas(MockupCanvasPreset preset, uint8_t export_scale = 1, float device_scale = 0.8f) {
    MockupConfig settings;
    settings.canvas_preset = preset;
    settings.export_scale = export_scale;
    settings.device_scale = device_scale;
    return settings;
}

// The braces fill the selection by position, so the order here has to follow the order of its
// fields.
ProceduralDeviceSelection shell(BrowserShell kind, std::string text = "", float radius = 12, bool border = true) {
    return {kind, std::move(text), radius, border};
}

// ASSERT macros need a void function, so a failure is recorded with EXPECT and an empty device is
// returned. The calling test goes on, and its own size checks must stop it before it reads pixels.
DrawnDevice build(const RgbaImage& screenshot, const MockupConfig& settings, const ProceduralDeviceSelection& selection) {
    auto device = build_drawn_device(screenshot, settings, selection);
    EXPECT_TRUE(device) << device.error();
    return device ? std::move(*device) : DrawnDevice{};
}

constexpr BrowserShell kBrowserShells[] = {BrowserShell::SafariLight,  BrowserShell::SafariDark,
                                           BrowserShell::ChromeLight,  BrowserShell::ChromeDark,
                                           BrowserShell::MinimalLight, BrowserShell::MinimalDark};

// A DeviceBox lists canvas width, canvas height, x, y, width and height. In the first case 80 % of
// 1920 x 1440 is 1536 x 1152; a 1000 x 500 picture fits at 1.536, giving 1536 x 768, centred at
// (192, 336). Offsets are shares of the canvas: limited to 0.6 they move the 768-pixel box by
// 1152, from 576 to 1728 across and from 576 to -576 down. A box may therefore lie partly outside
// the canvas.
TEST(PlaceDevice, ScaleOffsetAndLimits) {
    const struct {
        const char* name;
        uint32_t width, height;
        MockupCanvasPreset preset;
        uint8_t export_scale;
        float scale, offset_x, offset_y;
        DeviceBox expected;
    } cases[] = {
        {"defaults", 1000, 500, MockupCanvasPreset::Ratio4x3, 1, 0.8f, 0, 0, {1920, 1440, 192, 336, 1536, 768}},
        {"export scale 3 acts as 2", 100, 100, MockupCanvasPreset::Ratio16x9, 3, 0.8f, 0, 0,
         {3840, 2160, 1056, 216, 1728, 1728}},
        {"export scale 0 acts as 1", 100, 100, MockupCanvasPreset::Ratio16x9, 0, 0.8f, 0, 0,
         {1920, 1080, 528, 108, 864, 864}},
        {"scale 2 acts as 1.3", 100, 100, MockupCanvasPreset::Ratio1x1, 1, 2, 0, 0, {1920, 1920, -288, -288, 2496, 2496}},
        {"scale 0.1 acts as 0.4, offsets as 0.6", 100, 100, MockupCanvasPreset::Ratio1x1, 1, 0.1f, 1, -1,
         {1920, 1920, 1728, -576, 768, 768}},
        {"sides at least 16", 10, 10000, MockupCanvasPreset::Ratio16x9, 1, 0.4f, 0, 0, {1920, 1080, 952, 324, 16, 432}},
        {"zero sides count as 1", 0, 0, MockupCanvasPreset::Ratio9x16, 1, 0.5f, 0, 0, {1080, 1920, 270, 690, 540, 540}},
    };
    for (const auto& c : cases) {
        MockupConfig settings = canvas(c.preset, c.export_scale, c.scale);
        settings.offset_x = c.offset_x;
        settings.offset_y = c.offset_y;
        EXPECT_EQ(place_device(c.width, c.height, settings), c.expected) << c.name;
    }
}

// The rows that meet no limit show the shares: 84 of 2000 is 4.2 % for Safari, 56 of 1000 is 5.6 %
// for Chrome and 32 of 1000 is 3.2 % for the minimal shells. The narrow and wide rows then hit the
// lower and upper limits, for example 3000 * 4.2 % = 126, cut to 92. A card has no toolbar at any
// width, so its height is 0.
TEST(BrowserToolbarHeight, ShareOfTheWidthWithinLimits) {
    const struct {
        BrowserShell shell;
        uint32_t width, expected;
    } cases[] = {
        {BrowserShell::SafariLight, 100, 36},   {BrowserShell::SafariDark, 2000, 84},
        {BrowserShell::SafariLight, 3000, 92},  {BrowserShell::ChromeLight, 100, 48},
        {BrowserShell::ChromeDark, 1000, 56},   {BrowserShell::ChromeLight, 3000, 120},
        {BrowserShell::MinimalLight, 0, 28},    {BrowserShell::MinimalDark, 1000, 32},
        {BrowserShell::MinimalLight, 3000, 72}, {BrowserShell::CardPlain, 1000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(browser_toolbar_height(c.shell, c.width), c.expected) << int(c.shell) << " at " << c.width;
    }
}

TEST(BuildDrawnDevice, BrowserShellIsToolbarAboveTheFittedContent) {
    // Square corners and no border leave the content rows exactly as the screen fit made them.
    const RgbaImage shot = testing::test_pattern(400, 300);
    // Each fit has to fill the same content area, so the box and the toolbar checks stay the same
    // and only the expected content changes.
    for (ScreenFit fit : {ScreenFit::Cover, ScreenFit::Contain, ScreenFit::Stretch, ScreenFit::Window}) {
        MockupConfig settings = canvas(MockupCanvasPreset::Ratio16x9, 1, 0.4f);
        settings.screen_fit = fit;
        settings.contain_fill_color = "#102030";
        settings.screen_pan_x = 1;
        const DrawnDevice device = build(shot, settings, shell(BrowserShell::SafariLight, "", 0, false));
        // 400 x (300 + 36) in 40 % of 1920 x 1080: 514 x 432, the toolbar 36 x 1.29 = 46 high.
        EXPECT_EQ(device.box, place_device(400, 336, settings));
        // The check above only shows agreement with place_device; this one pins the numbers. The
        // height 432 over 336 gives a scale of about 1.286, so 400 becomes 514, and centring gives
        // x = (1920 - 514) / 2 = 703 and y = (1080 - 432) / 2 = 324.
        EXPECT_EQ(device.box, (DeviceBox{1920, 1080, 703, 324, 514, 432}));
        // Later lines index rows and pixels by these sizes, so a wrong size has to end the test
        // here.
        ASSERT_EQ(device.image.width, 514u);
        ASSERT_EQ(device.image.height, 432u);
        // The content area is 432 - 46 = 386 rows high. Window has its own composing function,
        // which takes the whole settings; the other fits take the fill colour and the pan values
        // one by one.
        auto content = fit == ScreenFit::Window ? compose_window_screen(shot, 514, 386, settings, 0)
                                                : fit_screen_content(shot, 514, 386, fit, "#102030", 1, 0);
        ASSERT_TRUE(content) << content.error();
        EXPECT_EQ(rows_of(device.image, 46, 386), *content) << int(fit);
        // Above it the toolbar: base colour at the far right, the separator in its last row.
        EXPECT_EQ(pixel_at(device.image, 510, 2), (Pixel{0xF3, 0xF4, 0xF6, 255}));
        EXPECT_EQ(pixel_at(device.image, 510, 45), blended({0xF3, 0xF4, 0xF6, 255}, 0, 22.0f / 255));
        // A rounded box is described by its size and radius alone, so no alpha mask is carried
        // along.
        EXPECT_EQ(device.shadow, DrawnShadowKind::RoundedBox);
        EXPECT_TRUE(device.silhouette.empty());
    }
}

TEST(BuildDrawnDevice, CornerRadius) {
    const RgbaImage square = filled(100, 100, {90, 120, 150, 255});
    const RgbaImage elongated = filled(10, 1000, {90, 120, 150, 255});
    // Card radii stop at 48 and then grow with the canvas's longer side over 1920: 100 becomes 48,
    // or 96 on a doubled canvas. On 9:16 the longer side is 1920, so 30 stays 30. The elongated
    // picture would be 8.64 pixels wide but is held at 16, and half of that is 8. Browser radii
    // are in screenshot pixels and scale with the rounded box width, 635 / 100, so 5 becomes
    // 31.75.
    const struct {
        const char* name;
        // A reference, so the images have to outlive the table, as the two locals above do.
        const RgbaImage& screenshot;
        MockupConfig settings;
        BrowserShell kind;
        float radius;
        float expected;
    } cases[] = {
        {"card, 16:9", square, canvas(MockupCanvasPreset::Ratio16x9), BrowserShell::CardPlain, 100, 48},
        {"card, 16:9 doubled", square, canvas(MockupCanvasPreset::Ratio16x9, 2), BrowserShell::CardPlain, 100, 96},
        {"card, 9:16 counts the longer side", square, canvas(MockupCanvasPreset::Ratio9x16), BrowserShell::CardPlain,
         30, 30},
        {"card, negative", square, canvas(MockupCanvasPreset::Ratio16x9), BrowserShell::CardPlain, -5, 0},
        {"card, half the shorter side", elongated, canvas(MockupCanvasPreset::Ratio16x9), BrowserShell::CardPlain, 100,
         8},
        // 100 x 136 in 80 % of 1080 high: scale 6.35 of the screenshot's pixels.
        {"browser, scaled", square, canvas(MockupCanvasPreset::Ratio16x9), BrowserShell::SafariDark, 5, 5 * 635 / 100.0f},
        {"browser, at most 64", square, canvas(MockupCanvasPreset::Ratio16x9), BrowserShell::ChromeLight, 1000, 64},
        {"browser, negative", square, canvas(MockupCanvasPreset::Ratio16x9), BrowserShell::MinimalLight, -1, 0},
    };
    for (const auto& c : cases) {
        // The border is left out so that the corner pixel shows the rounding alone.
        const DrawnDevice device = build(c.screenshot, c.settings, shell(c.kind, "", c.radius, false));
        EXPECT_NEAR(device.corner_radius, c.expected, 0.01f) << c.name;
        // The corner pixel is cleared whenever there is a real radius; the centre is kept.
        const RgbaImage& image = device.image;
        EXPECT_EQ(pixel_at(image, 0, 0)[3], c.expected > 2 ? 0 : 255) << c.name;
        // The sample is in the middle column, three quarters of the way down, which is below the
        // toolbar and away from the corners.
        EXPECT_EQ(pixel_at(image, image.width / 2, image.height - 1 - image.height / 4)[3], 255) << c.name;
    }

    // No radius and no border: the card is the resized screenshot, untouched.
    const RgbaImage pattern = testing::test_pattern(64, 48, true);
    const MockupConfig settings = canvas(MockupCanvasPreset::Ratio4x3, 1, 0.4f);
    const DrawnDevice card = build(pattern, settings, shell(BrowserShell::CardPlain, "", 0, false));
    EXPECT_EQ(card.box, place_device(64, 48, settings));
    // The expected image comes from the same resize, so the comparison can be exact instead of
    // within a tolerance.
    EXPECT_EQ(card.image, *resize_rgba(pattern, std::nullopt, card.box.width, card.box.height));
}

TEST(BuildDrawnDevice, CardShadowFollowsTheOutlineOfTranslucentScreenshots) {
    const MockupConfig settings = canvas(MockupCanvasPreset::Ratio16x9, 1, 0.4f);
    const struct {
        const char* name;
        BrowserShell kind;
        uint8_t alpha;
        DrawnShadowKind expected;
    } cases[] = {
        {"card, alpha 249", BrowserShell::CardPlain, 249, DrawnShadowKind::Silhouette},
        {"card, alpha 250", BrowserShell::CardPlain, 250, DrawnShadowKind::RoundedBox},
        {"card, alpha 0", BrowserShell::CardPlain, 0, DrawnShadowKind::Silhouette},
        {"browser, alpha 0", BrowserShell::SafariLight, 0, DrawnShadowKind::RoundedBox},
    };
    for (const auto& c : cases) {
        RgbaImage shot = filled(40, 30, {10, 20, 30, 255});
        // Changes the alpha of one pixel only, at column 13 of row 7: index 7 * 40 + 13 = 293,
        // byte 293 * 4 + 3 = 1175. A single pixel below 250 is enough to turn a card's shadow into
        // a silhouette, while a browser shell keeps its box.
        shot.pixels[(7 * 40 + 13) * 4 + 3] = c.alpha;
        const DrawnDevice device = build(shot, settings, shell(c.kind));
        EXPECT_EQ(device.shadow, c.expected) << c.name;
        if (c.expected == DrawnShadowKind::Silhouette) {
            ASSERT_EQ(device.silhouette.size(), size_t{device.image.width} * device.image.height) << c.name;
            // The silhouette has one byte per drawn pixel and equals the alpha of the finished
            // image, thus after resizing, rounding and the border.
            for (size_t i = 0; i < device.silhouette.size(); ++i) {
                ASSERT_EQ(device.silhouette[i], device.image.pixels[i * 4 + 3]) << c.name << " at " << i;
            }
        } else {
            EXPECT_TRUE(device.silhouette.empty()) << c.name;
        }
    }
}

TEST(BuildDrawnDevice, NarrowSafariBarIsSixtyTwoPercent) {
    // 150 x (1116 + 36) fills 1152 of the 4:3 canvas's 1440 exactly: a 150-pixel shell, toolbar 36.
    const DrawnDevice device =
        build(filled(150, 1116, {51, 102, 153, 255}), canvas(MockupCanvasPreset::Ratio4x3), shell(BrowserShell::SafariLight));
    // The positions below hold only at a scale of exactly 1, so any other size ends the test.
    ASSERT_EQ(device.box.width, 150u);
    ASSERT_EQ(device.box.height, 1152u);
    // The bar spans 28.5 .. 121.5 (93 pixels), not 15 .. 135 (120): half-covered edge pixels.
    const Pixel base{0xF3, 0xF4, 0xF6, 255}, bar{0xE5, 0xE7, 0xEB, 255};
    const RgbaImage& image = device.image;
    // Row 18 is the middle of the 36-pixel toolbar. Pixels 27 and 122 lie just outside the
    // 93-pixel bar but would be inside a 120-pixel one, so the base colour there proves the narrow
    // width.
    EXPECT_EQ(pixel_at(image, 27, 18), base);
    // Half of this pixel is bar and half is base: (243 + 229) / 2 = 236. The tolerance of 1 leaves
    // room for rounding.
    EXPECT_NEAR(pixel_at(image, 28, 18)[0], 236, 1);
    EXPECT_EQ(pixel_at(image, 29, 18), bar);
    EXPECT_EQ(pixel_at(image, 120, 18), bar);
    EXPECT_NEAR(pixel_at(image, 121, 18)[0], 236, 1);
    EXPECT_EQ(pixel_at(image, 122, 18), base);
    // No text: the placeholder pill in the middle.
    EXPECT_EQ(pixel_at(image, 75, 18), (Pixel{0xB4, 0xBA, 0xC4, 255}));
}

TEST(BuildDrawnDevice, BlankAddressTextsDrawNoText) {
    const RgbaImage shot = filled(400, 300, {200, 200, 200, 255});
    const MockupConfig settings = canvas(MockupCanvasPreset::Ratio16x9, 1, 0.4f);
    // One shell of each browser family is enough here, as light and dark differ in colours and not
    // in how the text is treated in these checks.
    for (BrowserShell kind : {BrowserShell::ChromeLight, BrowserShell::SafariDark, BrowserShell::MinimalLight}) {
        const RgbaImage empty = build(shot, settings, shell(kind, "")).image;
        EXPECT_EQ(build(shot, settings, shell(kind, " 	 ")).image, empty) << int(kind);
        // Without this check a shell that never draws text would pass the other comparisons.
        EXPECT_NE(build(shot, settings, shell(kind, "example.com")).image, empty) << int(kind);
        // Surrounding white space is not drawn: the text is centred as without it.
        EXPECT_EQ(build(shot, settings, shell(kind, "  example.com  ")).image,
                  build(shot, settings, shell(kind, "example.com")).image)
            << int(kind);
    }
    // Chrome keeps its address bar (colour #F1F3F4 at its middle); safari shows the placeholder.
    const DrawnDevice chrome = build(shot, settings, shell(BrowserShell::ChromeLight, "  "));
    // The shell is 497 wide here, so its toolbar is 48 * 497 / 400, about 60 pixels high, and row
    // 45 is three quarters of the way down.
    EXPECT_EQ(pixel_at(chrome.image, chrome.image.width / 2, 45), (Pixel{0xF1, 0xF3, 0xF4, 255}));
    const DrawnDevice safari = build(shot, settings, shell(BrowserShell::SafariLight, "  "));
    // Row 23 is the middle of Safari's 46-pixel toolbar.
    EXPECT_EQ(pixel_at(safari.image, safari.image.width / 2, 23), (Pixel{0xB4, 0xBA, 0xC4, 255}));
}

TEST(BuildDrawnDevice, DarkShellsUseWhiteSeparatorsAndBorders) {
    // 400 x 300 in 40 % of 16:9; the toolbar row's colour at the far right and the line's grey.
    const Pixel content{100, 150, 200, 255};
    const RgbaImage shot = filled(400, 300, content);
    const MockupConfig settings = canvas(MockupCanvasPreset::Ratio16x9, 1, 0.4f);
    // Chrome's toolbar row ends on the separator row's lower edge, whose pixels it covers by
    // 1 - S(1/6) over the base colour.
    const float edge_cover = 1 - (1.0f / 36) * (3 - 2.0f / 6);
    // `toolbar` is the colour under the separator, `grey` is the line's value, black on light
    // shells and white on dark ones, and `border` is the border's strength out of 255. The card
    // has no toolbar, so its first colour is never compared.
    const struct {
        BrowserShell kind;
        Pixel toolbar;
        uint8_t grey;
        float border;
    } cases[] = {
        {BrowserShell::SafariLight, {0xF3, 0xF4, 0xF6, 255}, 0, 32},
        {BrowserShell::SafariDark, {0x26, 0x27, 0x2B, 255}, 255, 42},
        {BrowserShell::ChromeLight, over({0xDE, 0xE1, 0xE6, 255}, {0xFF, 0xFF, 0xFF, 255}, edge_cover), 0, 32},
        {BrowserShell::ChromeDark, over({0x20, 0x21, 0x24, 255}, {0x35, 0x36, 0x3A, 255}, edge_cover), 255, 42},
        {BrowserShell::MinimalLight, {0xF3, 0xF4, 0xF6, 255}, 0, 32},
        {BrowserShell::MinimalDark, {0x26, 0x27, 0x2B, 255}, 255, 42},
        {BrowserShell::CardPlain, content, 0, 32},
    };
    for (const auto& c : cases) {
        const DrawnDevice device = build(shot, settings, shell(c.kind, "", 12, true));
        const RgbaImage& image = device.image;
        // The toolbar height is worked out at the screenshot's width and then scaled to the drawn
        // width: for Safari 36 * 514 / 400 = 46.26, so 46 rows.
        const uint32_t t = c.kind == BrowserShell::CardPlain
                               ? 0
                               : uint32_t(std::lround(browser_toolbar_height(c.kind, 400) * double(image.width) / 400));
        // A card has t = 0, and t - 1 would wrap round in unsigned arithmetic.
        if (t > 0) {
            EXPECT_EQ(pixel_at(image, image.width - 4, t - 1), blended(c.toolbar, c.grey, 22.0f / 255)) << int(c.kind);
        }
        // The border's middle lies on the outermost pixels of the straight edges, which also fade
        // to 236 of 255 (their centres are half a pixel inside the outline).
        Pixel edge = blended(content, c.grey, c.border / 255);
        // Set after the blend, so that the fade replaces the alpha and leaves the blended colour
        // alone.
        edge[3] = 236;
        // Sixty rows above the bottom is well clear of the rounded corner, whose radius is about
        // 16 pixels at most here, so the edge is straight.
        EXPECT_EQ(pixel_at(image, 0, image.height - 60), edge) << int(c.kind);
        EXPECT_EQ(pixel_at(image, image.width - 1, image.height - 60), edge) << int(c.kind);
        EXPECT_EQ(pixel_at(image, image.width / 2, image.height - 1), edge) << int(c.kind);
        // One pixel further in nothing changes.
        EXPECT_EQ(pixel_at(image, 1, image.height - 60), content) << int(c.kind);
    }
}

// Trimming comes before cutting: the padded text at the limit has two characters too many, and
// cutting first would lose one `a`. The limit counts characters and not bytes, so the two-byte
// text keeps twice as many bytes and no character is split.
TEST(AddressTextForLayout, TrimmedAndCutToTheCharacterLimit) {
    const std::string a4096(kMaxAddressBarChars, 'a');
    std::string accented;
    for (size_t i = 0; i < kMaxAddressBarChars + 10; ++i) accented += "\xC3\xA9";  // é
    const struct {
        const char* name;
        std::string text, expected;
    } cases[] = {
        {"trimmed", "  example.com \t", "example.com"},
        {"at the limit", " " + a4096 + " ", a4096},
        {"one beyond", a4096 + "b", a4096},
        {"two-byte characters", accented, accented.substr(0, 2 * kMaxAddressBarChars)},
        {"blank", " \t ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(address_text_for_layout(c.text), c.expected) << c.name;

    // A megabyte of text draws the same toolbar as its first 4096 characters.
    const RgbaImage shot = filled(400, 300, {200, 200, 200, 255});
    const MockupConfig settings = canvas(MockupCanvasPreset::Ratio16x9, 1, 0.4f);
    // 1048576 characters, far beyond the limit. Comparing images shows that drawing applies the
    // same cut as the layout function.
    const std::string huge(1 << 20, 'w');
    EXPECT_EQ(build(shot, settings, shell(BrowserShell::ChromeDark, huge)).image,
              build(shot, settings, shell(BrowserShell::ChromeDark, huge.substr(0, kMaxAddressBarChars))).image);
}

TEST(BuildDrawnDevice, FailuresAreTheFitTexts) {
    // 40 x 30 pixels need 4800 bytes and the buffer holds 16, so the resize has to refuse it.
    // Cards and browser shells reach the resize by different ways but report the same text.
    const RgbaImage short_buffer{40, 30, std::vector<uint8_t>(16)};
    const MockupConfig settings = canvas(MockupCanvasPreset::Ratio16x9, 1, 0.4f);
    for (BrowserShell kind : {BrowserShell::CardPlain, BrowserShell::ChromeLight}) {
        auto device = build_drawn_device(short_buffer, settings, shell(kind));
        ASSERT_FALSE(device);
        EXPECT_TRUE(device.error().starts_with("resize src view failed: ")) << device.error();
    }
    // The screenshot used with these settings is complete, so the only thing that can fail is
    // reading the backdrop. Its message has to name the path; what follows the colon is left open.
    MockupConfig window = settings;
    window.screen_fit = ScreenFit::Window;
    window.screen_bg_source = ScreenBgSource::Custom;
    window.screen_background.mode = MockupBackgroundMode::Image;
    window.screen_background.image_path = "/nonexistent/backdrop.png";
    auto device = build_drawn_device(filled(40, 30, {0, 0, 0, 255}), window, shell(BrowserShell::SafariLight));
    ASSERT_FALSE(device);
    EXPECT_TRUE(device.error().starts_with("cannot read background image /nonexistent/backdrop.png: "))
        << device.error();
}

}  // namespace
}  // namespace morvane::mockup
