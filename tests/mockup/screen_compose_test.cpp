/*
 * Checks what goes into a device's screen: fitting a screenshot by cover, contain or stretch, and
 * composing it as a scaled window with backdrop, shadow and rounded corners. Small helpers build
 * flat or patterned images, unwrap results and cut out rows, columns or bounds. Expected pictures
 * are then made from the source itself or from the same shadow and blend functions, so most
 * comparisons are exact. The window tests start from settings with shadow and rounding off and
 * turn on one feature at a time.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "mockup/background.hpp"
#include "mockup/blur_shadow.hpp"
#include "mockup/resize_blend.hpp"
#include "mockup/screen_compose.hpp"
#include "support/fixtures.hpp"
#include "mockup/pixel_fixture.hpp"

namespace morvane::mockup {
namespace {

using imaging::RgbaImage;
using test_pixels::filled;
using test_pixels::Pixel;
using test_pixels::pixel_at;

// Overwrites the pixel, alpha included, without blending. The index is computed in 64 bits and not
// checked against the image.
void set_pixel(RgbaImage& image, uint32_t x, uint32_t y, Pixel colour) {
    std::copy(colour.begin(), colour.end(), &image.pixels[(uint64_t{y} * image.width + x) * 4]);
}

// Rows lie one after another in the buffer, so one range copy is enough. first_row + count must
// not exceed the height.
RgbaImage rows_of(const RgbaImage& image, uint32_t first_row, uint32_t count) {
    const auto begin = image.pixels.begin() + std::ptrdiff_t(uint64_t{first_row} * image.width * 4);
    return {image.width, count, std::vector<uint8_t>(begin, begin + std::ptrdiff_t(uint64_t{count} * image.width * 4))};
}

// Columns are not contiguous, so pixels are appended one by one in row order, which is the order
// the buffer needs.
RgbaImage columns_of(const RgbaImage& image, uint32_t first_column, uint32_t count) {
    RgbaImage out{count, image.height, {}};
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = first_column; x < first_column + count; ++x) {
            const Pixel p = pixel_at(image, x, y);
            out.pixels.insert(out.pixels.end(), p.begin(), p.end());
        }
    return out;
}

// Records a failure and returns an empty image, so the caller's comparison fails as well instead
// of reading a missing value.
RgbaImage fit(const RgbaImage& screenshot, uint32_t width, uint32_t height, ScreenFit mode,
              std::string_view fill = "#000000", float pan_x = 0, float pan_y = 0) {
    auto image = fit_screen_content(screenshot, width, height, mode, fill, pan_x, pan_y);
    EXPECT_TRUE(image) << image.error();
    return image ? *image : RgbaImage{};
}

TEST(FitScreenContent, CoverCropFollowsThePan) {
    // Same width, four times the height of a 2:1 screen: the crop is 20 x 10 and can move 30 rows
    // down; each position is a plain copy of those rows. The horizontal pan has nothing to move.
    const RgbaImage tall = testing::test_pattern(20, 40);
    // The scale is 1, so the top row is 30 x (pan + 1) / 2: pan 0 gives 15 and pan 1 gives 30.
    // Pans are clamped to -1 and 1, so 5 acts as 1 and -7 as -1.
    const struct {
        float pan_x, pan_y;
        uint32_t top;
    } cases[] = {{0, -1, 0}, {0, 0, 15}, {0, 1, 30}, {0, 5, 30}, {0, -7, 0}, {1, -1, 0}, {-1, 1, 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(fit(tall, 20, 10, ScreenFit::Cover, "", c.pan_x, c.pan_y), rows_of(tall, c.top, 10))
            << "pan " << c.pan_x << ", " << c.pan_y;
    }

    // A wide screenshot in a square screen moves across instead.
    const RgbaImage wide = testing::test_pattern(40, 10);
    EXPECT_EQ(fit(wide, 10, 10, ScreenFit::Cover, "", -1, 0), columns_of(wide, 0, 10));
    EXPECT_EQ(fit(wide, 10, 10, ScreenFit::Cover, "", 0, 0), columns_of(wide, 15, 10));
    EXPECT_EQ(fit(wide, 10, 10, ScreenFit::Cover, "", 1, 1), columns_of(wide, 30, 10));

    // The screen's own aspect ratio: the whole screenshot, whatever the pan.
    const RgbaImage same = testing::test_pattern(20, 10);
    // With equal shapes cover has nothing to cut, so it must give the same pixels as stretch.
    const RgbaImage whole = fit(same, 40, 20, ScreenFit::Stretch);
    EXPECT_EQ(fit(same, 40, 20, ScreenFit::Cover, "", 1, -1), whole);
    EXPECT_EQ(fit(same, 40, 20, ScreenFit::Cover, "", -1, 1), whole);
}

TEST(FitScreenContent, ContainAutoFillIsTheMeanOfSampledBorderPixels) {
    // 10 x 10: every border pixel is sampled, corners twice (40 samples). Corners have red 255,
    // the rest of the border green 100, the inside blue (never sampled).
    RgbaImage framed = filled(10, 10, {0, 0, 255, 255});
    for (uint32_t i = 0; i < 10; ++i) {
        // Visits the four edges in full, so the corners are written twice, just as the sampling
        // counts them twice.
        for (auto [x, y] : {std::pair{i, 0u}, {i, 9u}, {0u, i}, {9u, i}}) set_pixel(framed, x, y, {0, 100, 0, 255});
    }
    // Has to follow the loop above, which would paint the corners green only.
    for (auto [x, y] : {std::pair{0u, 0u}, {9u, 0u}, {0u, 9u}, {9u, 9u}}) set_pixel(framed, x, y, {255, 100, 0, 255});
    // Alpha 16 does not count, 17 does.
    RgbaImage faint = framed;
    // Drops one of the 40 samples. The eight corner samples still add 8 x 255 = 2040 of red, now
    // over 39, which is 52.3 instead of 51.
    set_pixel(faint, 4, 0, {0, 100, 0, 16});
    RgbaImage counted = framed;
    // A pixel that counts does so in full: weighted by its alpha of 17, it would leave the red
    // mean at 52, not 51.
    set_pixel(counted, 4, 0, {0, 100, 0, 17});
    // Nothing on the border counts: black.
    RgbaImage clear_border = filled(10, 10, {0, 0, 0, 0});
    for (uint32_t y = 1; y < 9; ++y)
        for (uint32_t x = 1; x < 9; ++x) set_pixel(clear_border, x, y, {255, 255, 255, 255});
    // 130 wide: a step of 2 samples only the even columns of the rows (plus the last column).
    RgbaImage striped = filled(130, 2, {0, 0, 0, 255});
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 1; x < 130; x += 2) set_pixel(striped, x, y, {255, 0, 0, 255});

    // The table holds references to the images above, so they must stay alive and unmoved until
    // the loop ends. Fill names are matched without regard to case or outer blanks; "#abc" doubles
    // its digits to aa, bb, cc; text that is not a colour gives black.
    const struct {
        const char* name;
        const RgbaImage& screenshot;
        const char* fill;
        Pixel expected;
    } cases[] = {
        {"corners twice", framed, "auto", {51, 100, 0, 255}},  // 8 x 255 / 40
        {"alpha 16 skipped", faint, "auto", {52, 100, 0, 255}},  // 2040 / 39
        {"alpha 17 counted", counted, "auto", {51, 100, 0, 255}},
        {"AUTO between spaces, clear border", clear_border, "  AUTO \t", {0, 0, 0, 255}},
        {"every 2nd column", striped, "Auto", {3, 0, 0, 255}},  // 2 x 255 / 134, not 127
        {"a colour", framed, " #abc ", {170, 187, 204, 255}},
        {"no colour", framed, "#ghijkl", {0, 0, 0, 255}},
        {"empty", framed, "", {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        // A screen twice the screenshot's width leaves its first column to the fill.
        const RgbaImage out = fit(c.screenshot, c.screenshot.width * 2, c.screenshot.height, ScreenFit::Contain, c.fill);
        // At scale 1 a 10-wide screenshot sits centred in 20 columns, so columns 0 to 4 are fill.
        EXPECT_EQ(pixel_at(out, 0, 0), c.expected) << c.name;
    }
}

TEST(FitScreenContent, ContainCentresTheWholeScreenshot) {
    // 3 x 2 into 10 x 10: scale 10/3, fitted 10 x 7 (6.67 rounded), top at (10 - 7) / 2 = 1.
    const Pixel red{200, 10, 10, 255}, fill{1, 2, 3, 255};
    // The spare 3 rows split into 1 above and 2 below, as the halving drops the remainder. The
    // pans of 1 passed below do not move a contained picture.
    RgbaImage expected = filled(10, 10, fill);
    for (uint32_t y = 1; y < 8; ++y)
        for (uint32_t x = 0; x < 10; ++x) set_pixel(expected, x, y, red);
    EXPECT_EQ(fit(filled(3, 2, red), 10, 10, ScreenFit::Contain, "#010203", 1, 1), expected);

    // A half-transparent screenshot lies over the opaque fill: nothing stays transparent.
    const RgbaImage over = fit(filled(4, 4, {255, 255, 255, 128}), 8, 4, ScreenFit::Contain, "#000");
    EXPECT_EQ(pixel_at(over, 0, 0), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixel_at(over, 4, 2)[3], 255);
    EXPECT_EQ(pixel_at(over, 4, 2)[0], 128);

    // Stretch fills the screen without a border and without keeping the aspect ratio.
    EXPECT_EQ(fit(filled(3, 2, red), 10, 10, ScreenFit::Stretch), filled(10, 10, red));
}

TEST(FitScreenContent, FailuresAreTheResizeTexts) {
    // 8 bytes hold two pixels of the 16 claimed. With an "auto" fill the border has to be sampled
    // too, and most of it lies past the buffer, yet contain must report the same resize error as
    // the other modes.
    const RgbaImage short_buffer{4, 4, std::vector<uint8_t>(8)};
    for (ScreenFit mode : {ScreenFit::Cover, ScreenFit::Contain, ScreenFit::Stretch}) {
        auto out = fit_screen_content(short_buffer, 8, 8, mode, "auto", 0, 0);
        ASSERT_FALSE(out);
        EXPECT_TRUE(out.error().starts_with("resize src view failed: ")) << out.error();
    }
    // The contain fill is refused before anything that large is allocated.
    auto huge = fit_screen_content(filled(2, 2, {1, 1, 1, 255}), 20000, 20000, ScreenFit::Contain, "#fff", 0, 0);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "resize failed: target size 20000x20000 exceeds 100000000 pixels");
}

// Also sets the mode to Solid, so a test that wants another mode must change it after this call.
MockupBackgroundConfig solid(std::string colour) {
    MockupBackgroundConfig config;
    config.mode = MockupBackgroundMode::Solid;
    config.solid_color = std::move(colour);
    return config;
}

/// Window settings on a solid #102030 canvas, without shadow or rounding so the window's
/// rectangle can be read back exactly.
MockupConfig window_settings() {
    MockupConfig settings;
    settings.screen_fit = ScreenFit::Window;
    settings.background = solid("#102030");
    settings.screen_window_shadow = false;
    settings.screen_window_radius = 0;
    settings.screen_window_scale = 1;
    return settings;
}

// Unwraps compose_window_screen() as fit() does for the plain modes. `top_inset` is the height of
// the notch in screen pixels.
RgbaImage window(const RgbaImage& screenshot, uint32_t width, uint32_t height, const MockupConfig& settings,
                 uint32_t top_inset = 0) {
    auto image = compose_window_screen(screenshot, width, height, settings, top_inset);
    EXPECT_TRUE(image) << image.error();
    return image ? *image : RgbaImage{};
}

// Equality and the stream operator let gtest compare rectangles and print them in a failure.
struct Rect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

/// Bounds of the pixels of colour `colour`.
Rect bounds_of(const RgbaImage& image, Pixel colour) {
    uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            if (pixel_at(image, x, y) != colour) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        }
    return x0 == UINT32_MAX ? Rect{} : Rect{x0, y0, x1 - x0, y1 - y0};
}

TEST(ComposeWindowScreen, WindowSizeAndPlace) {
    // A 400 x 1000 screen and a screenshot of 400 x 750's shape.
    const Pixel white{255, 255, 255, 255};
    const RgbaImage shot = filled(8, 15, white);
    // At scale 1 the window is 400 x 750 and leaves 250 rows, so it starts at 125. An avoided
    // inset is capped at 1000 / 4 = 250; an inset of 100 leaves 900 rows and gives 100 + 150 / 2 =
    // 175. Scale stays within 0.4 and 1: at 0.4 the window is 160 x 300. Pans place it in the free
    // space, so in the last case -1 means row 250, the top of the area below the notch, not row 0.
    const struct {
        const char* name;
        bool avoid_notch;
        uint32_t inset;
        float scale, pan_x, pan_y;
        Rect expected;
    } cases[] = {
        {"notch is a quarter of the height", true, 500, 1, 0, 0, {0, 250, 400, 750}},
        {"notch not avoided", false, 500, 1, 0, 0, {0, 125, 400, 750}},
        {"notch below the quarter", true, 100, 1, 0, 0, {0, 175, 400, 750}},
        {"scale 2 acts as 1", false, 0, 2, 0, 0, {0, 125, 400, 750}},
        {"top left", false, 0, 0.5f, -1, -1, {0, 0, 200, 375}},
        {"bottom right", false, 0, 0.5f, 1, 1, {200, 625, 200, 375}},
        {"pans clamped", false, 0, 0.5f, 5, -3, {200, 0, 200, 375}},
        {"scale 0.1 acts as 0.4", false, 0, 0.1f, 0, 0, {120, 350, 160, 300}},
        {"pan within the notch-free area", true, 500, 0.5f, 0, -1, {100, 250, 200, 375}},
    };
    for (const auto& c : cases) {
        MockupConfig settings = window_settings();
        settings.screen_avoid_notch = c.avoid_notch;
        settings.screen_window_scale = c.scale;
        settings.screen_pan_x = c.pan_x;
        settings.screen_pan_y = c.pan_y;
        const RgbaImage out = window(shot, 400, 1000, settings, c.inset);
        EXPECT_EQ(bounds_of(out, white), c.expected) << c.name;
    }
}

TEST(ComposeWindowScreen, BackdropChoice) {
    const RgbaImage cosmic = *render_background(40, 40, default_screen_background());
    // The choice falls through in steps: a transparent canvas gives way to the screen's own
    // background, and if that is transparent too, the default screen background is painted.
    const struct {
        const char* name;
        ScreenBgSource source;
        MockupBackgroundMode canvas_mode, screen_mode;
        Pixel expected;
    } cases[] = {
        {"canvas", ScreenBgSource::MatchCanvas, MockupBackgroundMode::Solid, MockupBackgroundMode::Solid,
         {16, 32, 48, 255}},
        {"custom", ScreenBgSource::Custom, MockupBackgroundMode::Solid, MockupBackgroundMode::Solid, {64, 80, 96, 255}},
        {"transparent canvas", ScreenBgSource::MatchCanvas, MockupBackgroundMode::Transparent,
         MockupBackgroundMode::Solid, {64, 80, 96, 255}},
        {"both transparent", ScreenBgSource::MatchCanvas, MockupBackgroundMode::Transparent,
         MockupBackgroundMode::Transparent, pixel_at(cosmic, 39, 39)},
        {"custom transparent", ScreenBgSource::Custom, MockupBackgroundMode::Solid, MockupBackgroundMode::Transparent,
         pixel_at(cosmic, 39, 39)},
    };
    for (const auto& c : cases) {
        MockupConfig settings = window_settings();
        settings.screen_bg_source = c.source;
        settings.background.mode = c.canvas_mode;
        settings.screen_background = solid("#405060");
        // Comes after solid(), which resets the mode.
        settings.screen_background.mode = c.screen_mode;
        // A window of 0.4 x 40 = 16 pixels pushed to the top left leaves (39, 39) to the backdrop,
        // while (0, 0) still shows the window.
        settings.screen_window_scale = 0.4f;
        settings.screen_pan_x = settings.screen_pan_y = -1;
        const RgbaImage out = window(filled(4, 4, {255, 255, 255, 255}), 40, 40, settings);
        EXPECT_EQ(pixel_at(out, 39, 39), c.expected) << c.name;
        EXPECT_EQ(pixel_at(out, 0, 0), (Pixel{255, 255, 255, 255})) << c.name;
    }
    // The backdrop is repainted at the screen's size, not cut from the canvas.
    MockupConfig settings = window_settings();
    settings.background.mode = MockupBackgroundMode::Transparent;
    settings.screen_background.mode = MockupBackgroundMode::Transparent;
    settings.screen_window_scale = 0.4f;
    settings.screen_pan_x = settings.screen_pan_y = -1;
    const RgbaImage out = window(filled(4, 4, {255, 255, 255, 255}), 40, 40, settings);
    // Rows 20 to 39 lie below the 16-row window, so they must equal the background rendered
    // directly at 40 x 40.
    EXPECT_EQ(rows_of(out, 20, 20), rows_of(cosmic, 20, 20));
}

TEST(ComposeWindowScreen, RoundedCornersFadeOnlyAlongTheOutline) {
    // 480 x 480 screen, radius 24 of 1920: r = 6. A white window over black shows its alpha.
    MockupConfig settings = window_settings();
    settings.background = solid("#000");
    settings.screen_window_radius = 24;
    const RgbaImage white = filled(4, 4, {255, 255, 255, 255});
    const RgbaImage out = window(white, 480, 480, settings);
    // Goes through composite_over() itself, so the expected grey has the same rounding as the
    // window's blend.
    const auto grey_over_black = [](uint8_t alpha) {
        RgbaImage expected = filled(1, 1, {0, 0, 0, 255});
        composite_over(expected, filled(1, 1, {255, 255, 255, alpha}), 0, 0);
        return pixel_at(expected, 0, 0);
    };
    // d is the distance from the pixel's centre to the outline, negative inside. At (1, 1) the
    // centre is 4.5 away from the corner's circle centre (6, 6) on both axes: 6.36 - 6 = 0.36. The
    // alphas follow a smoothstep from 0 at d = 0.75 to 255 at d = -0.75; for d = -0.5 that is
    // 0.926 x 255 = 236, so straight edges are softened slightly too.
    const struct {
        uint32_t x, y;
        uint8_t alpha;
    } cases[] = {
        {0, 0, 0},        // d = 1.78: cleared
        {479, 479, 0},
        {1, 1, 42},       // d = 0.36
        {2, 1, 200},      // d = -0.30
        {5, 0, 233},      // d = -0.48
        {240, 0, 236},    // straight edge: d = -0.5
        {0, 240, 236},
        {479, 240, 236},
        {240, 1, 255},    // d = -1.5
        {6, 6, 255},
        {240, 240, 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pixel_at(out, c.x, c.y), grey_over_black(c.alpha)) << c.x << ", " << c.y;
    }

    // On a 40-pixel screen radius 12 gives 0.25 pixel, which cuts nothing; 13 gives 0.27.
    settings.screen_window_radius = 12;
    EXPECT_EQ(window(white, 40, 40, settings), filled(40, 40, {255, 255, 255, 255}));
    settings.screen_window_radius = 0;
    EXPECT_EQ(window(white, 40, 40, settings), filled(40, 40, {255, 255, 255, 255}));
    settings.screen_window_radius = 13;
    // With r = 0.27 the centre of the corner pixel already lies past the curve, so it fades like a
    // straight edge, d = -0.5.
    EXPECT_EQ(pixel_at(window(white, 40, 40, settings), 0, 0), grey_over_black(236));
    // Out of range radii are clamped to 24.
    settings.screen_window_radius = 300;
    EXPECT_EQ(pixel_at(window(white, 480, 480, settings), 1, 1), grey_over_black(42));
}

TEST(ComposeWindowScreen, ShadowIsTheFixedSoftShadowOfTheWindowBox) {
    MockupConfig settings = window_settings();
    settings.background = solid("#c8c8c8");
    settings.screen_window_scale = 0.5f;
    settings.screen_window_shadow = true;
    const RgbaImage white = filled(4, 4, {255, 255, 255, 255});
    const RgbaImage out = window(white, 200, 200, settings);

    // Rebuilds the picture in the drawing order: backdrop, shadow, then the window over it. Scale
    // 0.5 of a 200-pixel screen puts a 100 x 100 window at (50, 50).
    RgbaImage expected = filled(200, 200, {200, 200, 200, 255});
    MockupShadowConfig shadow;
    // The window's shadow uses these three fixed values and the defaults for the rest. It does not
    // follow the shadow settings of the device.
    shadow.opacity = 0.34f;
    shadow.blur_ratio = 0.032f;
    shadow.offset_y_ratio = 0.018f;
    draw_box_shadow(expected, 50, 50, 100, 100, 0, 0, shadow);
    composite_over(expected, filled(100, 100, {255, 255, 255, 255}), 50, 50);
    EXPECT_EQ(out, expected);
    // The window ends with row 149, so row 152 lies just under it. Equality alone would also hold
    // if neither picture had a shadow.
    EXPECT_LT(pixel_at(out, 100, 152)[0], 200);  // darker just below the window

    settings.screen_window_shadow = false;
    EXPECT_EQ(pixel_at(window(white, 200, 200, settings), 100, 152), (Pixel{200, 200, 200, 255}));
}

TEST(ComposeWindowScreen, FailuresAreTheBackdropAndResizeTexts) {
    MockupConfig settings = window_settings();
    settings.screen_bg_source = ScreenBgSource::Custom;
    settings.screen_background.mode = MockupBackgroundMode::Image;
    settings.screen_background.image_path = "/nonexistent/backdrop.png";
    auto missing = compose_window_screen(filled(4, 4, {0, 0, 0, 255}), 20, 20, settings, 0);
    ASSERT_FALSE(missing);
    // The text after the path comes from the system and is left open.
    EXPECT_TRUE(missing.error().starts_with("cannot read background image /nonexistent/backdrop.png: "))
        << missing.error();

    // Uses fresh settings with a solid backdrop, as the ones above would already fail on the
    // missing image before the screenshot is resized.
    auto short_buffer = compose_window_screen(RgbaImage{4, 4, std::vector<uint8_t>(8)}, 20, 20, window_settings(), 0);
    ASSERT_FALSE(short_buffer);
    EXPECT_TRUE(short_buffer.error().starts_with("resize src view failed: ")) << short_buffer.error();
}

}  // namespace
}  // namespace morvane::mockup
