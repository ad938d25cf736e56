// The whole render on photos in small made device frames (a 300 x 600 lossless WebP bezel with a
// transparent screen hole, and its mask): the screenshot inside the screen, the bezel over it,
// the shadow under the box, the stacking order, the clamps that make two requests draw the same
// canvas, a turned frame, the source screenshot noted and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/image_loader.hpp"
#include "mockup/render.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::mockup {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;
using morvane::testing::fixture_path;
using V = std::vector<int>;

// In a 300 x 600 frame this leaves a bezel 30 pixels wide at each side and 40 high at the top and
// bottom: the hole covers columns 30 to 269 and rows 40 to 559. The points that the tests read as
// bezel, such as column 10 or rows 20 and 580, depend on these margins.
constexpr ScreenRect kScreen{30, 40, 240, 520};

// GoogleTest builds a new fixture for each test, so `devices` starts empty and a test has to call
// add_device() for a variant before it renders with it. render() then hands the manager and the
// map to render_mockup() and unwraps the result.
class MockupRender : public ::testing::Test {
protected:
    // The paths stored in `devices` point into this directory. Declared first, it is destroyed
    // last, so it outlives them.
    morvane::testing::TempDir dir;
    MockupManager manager;
    // Keyed by device id and variant. A key that is absent is a case of its own: Failures asks for
    // "white", which is not added there.
    PreparedRasterDevices devices;

    /// A frame of one opaque colour with a clear hole at `screen`, and its mask, as a prepared variant.
    void add_device(const std::string& variant, uint32_t width, uint32_t height, ScreenRect screen,
                    std::array<uint8_t, 3> bezel) {
        // The cast comes before the multiplication so that the byte count is computed in size_t
        // and not in 32 bits.
        RgbaImage frame{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
        RgbaImage mask{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Both ranges are half open, so a hole at x 30 with width 240 ends with column
                // 269, and column 270 is bezel again.
                const bool hole = x >= screen.x && x < screen.x + screen.width && y >= screen.y && y < screen.y + screen.height;
                uint8_t* f = frame.pixels.data() + (size_t(y) * width + x) * 4;
                uint8_t* m = mask.pixels.data() + (size_t(y) * width + x) * 4;
                // Only the alpha differs between hole and bezel; the colour is written in both.
                f[0] = bezel[0], f[1] = bezel[1], f[2] = bezel[2], f[3] = hole ? 0 : 255;
                // The mask carries the screen's shape in its colour, white inside and black
                // outside, and stays opaque throughout.
                m[0] = m[1] = m[2] = hole ? 255 : 0;
                m[3] = 255;
            }
        }
        PreparedRasterDevice device;
        device.frame_path = dir / (variant + "_frame.webp");
        device.mask_path = dir / (variant + "_mask.webp");
        // Lossless coding keeps the flat bezel colour exact, so what little the tests tolerate in
        // it is left to the scaling of the render itself.
        morvane::testing::write_file(device.frame_path, morvane::testing::make_webp(frame, {.lossless = true, .alpha = true}));
        morvane::testing::write_file(device.mask_path, morvane::testing::make_webp(mask, {.lossless = true}));
        device.variant.id = variant;
        device.variant.frame_size = {width, height};
        device.variant.screen = screen;
        device.variant.safe_insets = ScreenSafeInsets{};
        // Plain labels, not digests of the files written above. They differ between variants and
        // between frame and mask, so two pictures in one test do not carry the same one.
        device.variant.frame.sha256 = variant + "-frame";
        device.variant.mask.sha256 = variant + "-mask";
        devices[{"phone", variant}] = device;
    }

    // The solid colour is left at its default, which the first test reads back as 229, 231, 235.
    // The third value of the selection is the turn to landscape, which only the turned frame test
    // sets.
    static MockupConfig phone_config(const std::string& variant = "green") {
        MockupConfig config;
        config.device = RasterDeviceSelection{"phone", variant, false};
        config.canvas_preset = MockupCanvasPreset::Ratio9x16;
        config.background.mode = MockupBackgroundMode::Solid;
        config.background.preset_id.reset();
        return config;
    }

    // Without slots the device in `config` shows `input`; with slots each one brings its own
    // screenshot and device.
    RgbaImage render(const MockupConfig& config, const std::optional<std::vector<MockupRenderSlot>>& slots = {},
                     const std::string& input = fixture_path("rocket.jpg").string()) {
        auto result = render_mockup(manager, input, config, slots, devices);
        // An ASSERT needs a function that returns void, so a failure is recorded here and an empty
        // image goes back. Tests that go on to read pixels can assert the canvas size first.
        EXPECT_TRUE(result.has_value()) << result.error();
        return result ? std::move(result->canvas) : RgbaImage{};
    }
};

// Returns ints so that gtest prints numbers and a caller can subtract without wrapping. The
// coordinates are not checked and must lie in the image.
V pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.pixels.data() + (size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

/// The mean colour of the square of side 2r + 1 around (x, y).
std::array<double, 3> mean_around(const RgbaImage& image, double cx, double cy, int r) {
    std::array<double, 3> sum{};
    // Counts the pixels in the inner loop's step: r = 30 gives 61 x 61 = 3721. The whole square
    // has to lie inside the image, as nothing clips it.
    int n = 0;
    for (int y = int(std::lround(cy)) - r; y <= int(std::lround(cy)) + r; ++y) {
        for (int x = int(std::lround(cx)) - r; x <= int(std::lround(cx)) + r; ++x, ++n) {
            const uint8_t* p = image.pixels.data() + (size_t(y) * image.width + size_t(x)) * 4;
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
    }
    for (double& s : sum) s /= n;
    return sum;
}

// Compares red, green and blue only; alpha is left out.
void expect_near_colour(const V& got, std::array<int, 3> want, int tolerance, const char* what) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

TEST_F(MockupRender, TheScreenshotShowsInsideTheScreenUnderTheBezelAboveItsShadow) {
    add_device("green", 300, 600, kScreen, {30, 160, 60});
    const RgbaImage canvas = render(phone_config());
    // Asserted, not expected: the fixed coordinates below would be out of bounds on a smaller
    // canvas.
    ASSERT_EQ(canvas.width, 1080u);
    ASSERT_EQ(canvas.height, 1920u);
    // 300 x 600 at 0.8 of a 1080 x 1920 canvas: scale 2.56, box (156, 192) 768 x 1536.
    const double k = 2.56, bx = 156, by = 192;

    // The middle of the screen shows the middle of the photo, scaled to cover the screen.
    auto photo = imaging::load_image_rgba(morvane::testing::read_file(fixture_path("rocket.jpg")), false);
    ASSERT_TRUE(photo);
    // Photo pixels to canvas pixels. The 240 x 520 screen is narrower in shape than the photo, so
    // cover scales by height, 520 / 427 = 1.218 in frame pixels, and the frame's own 2.56 makes it
    // 3.118.
    const double photo_to_canvas = 520.0 / 427.0 * k;
    // Frame point (150, 300) is the middle of the hole, 30 + 240 / 2 and 40 + 520 / 2, which lands
    // at (540, 960) on the canvas.
    const auto shown = mean_around(canvas, bx + 150 * k, by + 300 * k, 30);
    // The radius shrinks with the photo's scale so that both means cover the same part of the
    // picture: 30 / 3.118 = 9.6, rounded to 10.
    const auto source = mean_around(photo->image, 320, 213.5, int(std::lround(30 / photo_to_canvas)));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(shown[c], source[c], 10) << "channel " << c;
    // And a point off the middle: a quarter up the screen.
    const auto upper = mean_around(canvas, bx + 150 * k, by + (40 + 130) * k, 20);
    const auto upper_source = mean_around(photo->image, 320, 213.5 - 130 / (520.0 / 427.0), 6);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(upper[c], upper_source[c], 14) << "channel " << c;

    // The bezel lies over the screen's edge rows and around it.
    expect_near_colour(pixel(canvas, uint32_t(bx + 10 * k), uint32_t(by + 300 * k)), {30, 160, 60}, 3, "side bezel");
    expect_near_colour(pixel(canvas, uint32_t(bx + 150 * k), uint32_t(by + 20 * k)), {30, 160, 60}, 3, "top bezel");
    expect_near_colour(pixel(canvas, uint32_t(bx + 150 * k), uint32_t(by + 580 * k)), {30, 160, 60}, 3, "chin");

    // The shadow falls below the box; far from it the background is untouched.
    const V below = pixel(canvas, 540, uint32_t(by + 1536 + 12));
    const V background = {229, 231, 235, 255};
    for (int c = 0; c < 3; ++c) EXPECT_LT(below[c], background[c] - 4) << "channel " << c;
    // Exact equality, unlike the bezel checks: near the corners neither device nor shadow may
    // change a single channel.
    EXPECT_EQ(pixel(canvas, 4, 4), background);
    EXPECT_EQ(pixel(canvas, 1075, 1915), background);
}

// Both devices have the same frame size and so the same box. Their bezels cover each other
// completely, and one bezel pixel tells which was drawn last.
TEST_F(MockupRender, HigherZIndexIsDrawnOverLowerWhateverTheOrder) {
    add_device("green", 300, 600, kScreen, {30, 160, 60});
    add_device("red", 300, 600, kScreen, {200, 30, 30});
    const auto slot = [](const std::string& variant, int32_t z) {
        MockupRenderSlot s;
        s.input = fixture_path("rocket.jpg").string();
        s.device = RasterDeviceSelection{"phone", variant, false};
        s.z_index = z;
        return s;
    };
    const auto bezel_at_side = [&](std::vector<MockupRenderSlot> slots) {
        const RgbaImage canvas = render(phone_config(), slots);
        // The side bezel point of the first test again: frame column 10 at half the height of the
        // canvas.
        return pixel(canvas, uint32_t(156 + 10 * 2.56), 960);
    };
    // Red comes first in the request, so drawing in request order would leave green on top.
    expect_near_colour(bezel_at_side({slot("red", 5), slot("green", 1)}), {200, 30, 30}, 3, "red over green");
    // Negative values sort below positive ones; they are not cut to zero or taken as unsigned.
    expect_near_colour(bezel_at_side({slot("red", -3), slot("green", 1)}), {30, 160, 60}, 3, "green over red");
    // A tie keeps the request order, so the later slot ends on top. The sort by zIndex therefore
    // has to be stable.
    expect_near_colour(bezel_at_side({slot("green", 0), slot("red", 0)}), {200, 30, 30}, 3, "equal: request order");
}

TEST_F(MockupRender, ClampedSettingsDrawTheSameCanvas) {
    add_device("green", 300, 600, kScreen, {30, 160, 60});
    // Each case sets one field twice, past its limit and at it. Lambdas without captures convert
    // to the plain function pointers used here.
    struct Case {
        const char* what;
        void (*beyond)(MockupConfig&);
        void (*limit)(MockupConfig&);
    };
    const std::vector<Case> cases = {
        {"deviceScale 2.0 is 1.3", [](MockupConfig& c) { c.device_scale = 2.0f; }, [](MockupConfig& c) { c.device_scale = 1.3f; }},
        {"deviceScale 0.1 is 0.4", [](MockupConfig& c) { c.device_scale = 0.1f; }, [](MockupConfig& c) { c.device_scale = 0.4f; }},
        {"offsetX 1.0 is 0.6", [](MockupConfig& c) { c.offset_x = 1.0f; }, [](MockupConfig& c) { c.offset_x = 0.6f; }},
        {"offsetY -5 is -0.6", [](MockupConfig& c) { c.offset_y = -5.0f; }, [](MockupConfig& c) { c.offset_y = -0.6f; }},
        {"rotationDeg 90 is 45", [](MockupConfig& c) { c.rotation_deg = 90; }, [](MockupConfig& c) { c.rotation_deg = 45; }},
        {"exportScale 3 is 2", [](MockupConfig& c) { c.export_scale = 3; }, [](MockupConfig& c) { c.export_scale = 2; }},
        {"exportScale 0 is 1", [](MockupConfig& c) { c.export_scale = 0; }, [](MockupConfig& c) { c.export_scale = 1; }},
        // Below a thousandth of a degree the device is blended at its integer box, not resampled.
        {"rotationDeg 0.0005 is 0",
         [](MockupConfig& c) { c.rotation_deg = 0.0005f, c.shadow.preset = MockupShadowPreset::None; },
         [](MockupConfig& c) { c.rotation_deg = 0, c.shadow.preset = MockupShadowPreset::None; }},
    };
    for (const Case& c : cases) {
        MockupConfig beyond = phone_config(), limit = phone_config();
        c.beyond(beyond);
        c.limit(limit);
        // The two canvases must match byte for byte, so a value has to be clamped before anything
        // is computed from it.
        const RgbaImage a = render(beyond), b = render(limit);
        EXPECT_EQ(a.width, b.width) << c.what;
        EXPECT_TRUE(a == b) << c.what;
    }
    // Equal canvases alone do not show which scale was used. The size does: 1080 x 1920 doubled is
    // 2160 x 3840.
    const RgbaImage doubled = render([] {
        MockupConfig c = phone_config();
        c.export_scale = 3;
        return c;
    }());
    EXPECT_EQ(doubled.width, 2160u);
    EXPECT_EQ(doubled.height, 3840u);
    // A turn of 0.002 degree does resample: the guard above is not vacuous.
    MockupConfig turned = phone_config(), straight = phone_config();
    // Just above the limit of 0.001 degree, as 0.0005 in the table is just below it. With the
    // shadow off, a difference can only come from the device.
    turned.rotation_deg = 0.002f;
    turned.shadow.preset = straight.shadow.preset = MockupShadowPreset::None;
    EXPECT_FALSE(render(turned) == render(straight));
}

// The turned frame counts as 2000 x 1000. Now the width limits the fit: 0.8 x 1920 = 1536 gives a
// scale of 0.768 and a height of 768, well under 0.8 x 1440 = 1152.
TEST_F(MockupRender, ATurnedFrameIsPlacedLandscape) {
    add_device("tall", 1000, 2000, {100, 100, 800, 1800}, {90, 90, 90});
    MockupConfig config = phone_config("tall");
    config.device = RasterDeviceSelection{"phone", "tall", true};
    config.canvas_preset = MockupCanvasPreset::Ratio4x3;
    // With a clear background and no shadow, a pixel with alpha above zero belongs to the device,
    // which is what the bounds below rely on.
    config.background.mode = MockupBackgroundMode::Transparent;
    config.shadow.preset = MockupShadowPreset::None;
    const RgbaImage canvas = render(config);
    ASSERT_EQ(canvas.width, 1920u);
    // The bounds start inside out, so the first drawn pixel sets all four.
    uint32_t left = canvas.width, right = 0, top = canvas.height, bottom = 0;
    for (uint32_t y = 0; y < canvas.height; ++y) {
        for (uint32_t x = 0; x < canvas.width; ++x) {
            if (canvas.pixels[(size_t(y) * canvas.width + x) * 4 + 3] == 0) continue;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    // As a 2000 x 1000 picture: 1536 x 768 at (192, 336) on 1920 x 1440.
    EXPECT_EQ(left, 192u);
    EXPECT_EQ(top, 336u);
    // `right` and `bottom` are the last drawn column and row, hence the + 1.
    EXPECT_EQ(right - left + 1, 1536u);
    EXPECT_EQ(bottom - top + 1, 768u);
}

// Uses a procedural card, which needs no prepared frame, so the device map passed in is empty
// throughout.
TEST_F(MockupRender, TheSourceScreenshotIsTheRequestsInputWhenDrawnElseTheFirstDecoded) {
    ProceduralDeviceSelection card;
    card.shell = BrowserShell::CardPlain;
    MockupConfig config;
    config.device = card;
    config.canvas_preset = MockupCanvasPreset::Ratio1x1;
    const auto slot = [&](const char* name, int32_t z) {
        MockupRenderSlot s;
        s.input = fixture_path(name).string();
        s.device = card;
        s.z_index = z;
        return s;
    };
    const std::string main = fixture_path("astronaut.png").string();
    // Not drawn: the lowest zIndex, decoded first (coffee.png), whatever the request order.
    auto other = render_mockup(manager, main, config, std::vector{slot("rocket.jpg", 1), slot("coffee.png", 0)}, {});
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->source_format, imaging::SourceFormat::Png);
    EXPECT_EQ(other->bytes_in, fs::file_size(fixture_path("coffee.png")));
    // Drawn last, and its path also in a second slot: still the request's input.
    auto own = render_mockup(manager, fixture_path("rocket.jpg").string(), config,
                             std::vector{slot("coffee.png", 0), slot("rocket.jpg", 9), slot("rocket.jpg", 9)}, {});
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(own->source_format, imaging::SourceFormat::Jpeg);
    EXPECT_EQ(own->bytes_in, fs::file_size(fixture_path("rocket.jpg")));
    // Without slots, the one device shows the request's input.
    auto single = render_mockup(manager, main, config, std::nullopt, {});
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(single->bytes_in, fs::file_size(fixture_path("astronaut.png")));
}

TEST_F(MockupRender, Failures) {
    add_device("green", 300, 600, kScreen, {30, 160, 60});
    const std::string rocket = fixture_path("rocket.jpg").string();
    const auto slot = [&](const std::string& input, const std::string& variant) {
        MockupRenderSlot s;
        s.input = input;
        s.device = RasterDeviceSelection{"phone", variant, false};
        return s;
    };
    // A path in the temporary directory that no step creates, so reading it fails with the
    // system's own text.
    const std::string missing = (dir / "missing.png").string();
    struct Case {
        std::vector<MockupRenderSlot> slots;
        std::string error;
    };
    // A screenshot path of blanks counts as none and refuses the whole request, although the first
    // slot is complete. In the last row the first slot is valid and the second has both faults;
    // the unreadable file is the one reported.
    const std::vector<Case> cases = {
        {{slot(rocket, "green"), slot("   ", "green")}, "All device slots must have a screenshot before exporting"},
        {{slot(rocket, "white")}, "Device assets not resolved for phone/white"},
        {{slot(missing, "green")}, "cannot read " + missing + ": No such file or directory"},
        // A slot's screenshot fails before its device, for the first slot and for later ones.
        {{slot(missing, "white")}, "cannot read " + missing + ": No such file or directory"},
        {{slot(rocket, "green"), slot(missing, "white")}, "cannot read " + missing + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        auto result = render_mockup(manager, rocket, phone_config(), c.slots, devices);
        ASSERT_FALSE(result.has_value()) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
    // The background fails before the first screenshot.
    MockupConfig pictured = phone_config();
    pictured.background.mode = MockupBackgroundMode::Image;
    pictured.background.image_path = missing;
    // The screenshot is the same missing file, so both steps would fail and the text shows which
    // ran first.
    auto unpainted = render_mockup(manager, missing, pictured, std::nullopt, devices);
    ASSERT_FALSE(unpainted);
    EXPECT_EQ(unpainted.error(), "cannot read background image " + missing + ": No such file or directory");
    // No prepared devices at all.
    auto none = render_mockup(manager, rocket, phone_config(), std::nullopt, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Device assets not resolved for phone/green");
}

}  // namespace
}  // namespace morvane::mockup
