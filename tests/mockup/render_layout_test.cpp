// The render's layout rules: canvas sizes with the export scale, device placement with its clamps,
// the slot order, the per-slot settings and the masking of a screen into a raster frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mockup/render.hpp"

namespace morvane::mockup {
namespace {

using imaging::RgbaImage;

// Checks how a config becomes a layout: the canvas size, the device's box on it, the ordered slots
// with their settings, and a screen composed into a frame. The placement and slot tests start from
// card_config(), a drawn device, so they need no frame files. Slots follow the path of a render:
// render_slots() orders them, then slot_settings() merges one back with the request's config. The
// compositing tests use small_frame() and solid(), whose few pixels can be worked out by hand and
// are read with pixel().
MockupConfig card_config() {
    MockupConfig config;
    ProceduralDeviceSelection card;
    card.shell = BrowserShell::CardPlain;
    config.device = card;
    return config;
}

TEST(MockupCanvas, PresetSizesAndTheExportScale) {
    struct Case {
        MockupCanvasPreset preset;
        CanvasSize size;
    };
    // The longer side is 1920 in each preset and the other follows from the ratio, as in 1920 x 9
    // / 16 = 1080.
    const std::vector<Case> cases = {
        {MockupCanvasPreset::Ratio16x9, {1920, 1080}}, {MockupCanvasPreset::Ratio9x16, {1080, 1920}},
        {MockupCanvasPreset::Ratio3x2, {1920, 1280}},  {MockupCanvasPreset::Ratio2x3, {1280, 1920}},
        {MockupCanvasPreset::Ratio4x3, {1920, 1440}},  {MockupCanvasPreset::Ratio3x4, {1440, 1920}},
        {MockupCanvasPreset::Ratio5x4, {1920, 1536}},  {MockupCanvasPreset::Ratio4x5, {1536, 1920}},
        {MockupCanvasPreset::Ratio1x1, {1920, 1920}},
    };
    for (const Case& c : cases) {
        // A scale of 0 counts as 1 and does not give an empty canvas.
        EXPECT_EQ(canvas_size(c.preset, 0), c.size);
        EXPECT_EQ(canvas_size(c.preset, 1), c.size);
        const CanvasSize doubled{c.size.width * 2, c.size.height * 2};
        // There is no third size: 3 and 255 double like 2.
        for (uint8_t scale : {2, 3, 255}) EXPECT_EQ(canvas_size(c.preset, scale), doubled) << int(scale);
    }
}

TEST(MockupPlacement, FitsScalesAndOffsetsTheBox) {
    struct Case {
        const char* what;
        uint32_t width, height;
        // Offsets are fractions of the canvas, added to the centred position. In the case with 1
        // and -1, x = 672 + 0.6 x 1920 = 1824 and y = 144 - 0.6 x 1440 = -720, so the box may
        // leave the canvas.
        float scale, offset_x, offset_y;
        MockupCanvasPreset preset;
        uint8_t export_scale;
        DeviceBox box;
    };
    using P = MockupCanvasPreset;
    // The picture is fitted into the canvas times the scale and then centred. In the first case
    // that area is 1536 x 1152, the factor is min(1536 / 1000, 1152 / 2000) = 0.576, the size 576
    // x 1152, and x = (1920 - 576) / 2 = 672. In the 4000 x 10 case the height would be 3.84; it
    // is raised to 16 before centring, so y = (1440 - 16) / 2 = 712.
    const std::vector<Case> cases = {
        {"portrait on 4:3, height bound", 1000, 2000, 0.8f, 0, 0, P::Ratio4x3, 1, {1920, 1440, 672, 144, 576, 1152}},
        {"a turned frame is wider", 2000, 1000, 0.8f, 0, 0, P::Ratio4x3, 1, {1920, 1440, 192, 336, 1536, 768}},
        {"scale 2.0 acts as 1.3", 1000, 2000, 2.0f, 0, 0, P::Ratio4x3, 1, {1920, 1440, 492, -216, 936, 1872}},
        {"scale 0.1 acts as 0.4", 1000, 2000, 0.1f, 0, 0, P::Ratio4x3, 1, {1920, 1440, 816, 432, 288, 576}},
        {"offsets 1 and -1 act as 0.6 and -0.6", 1000, 2000, 0.8f, 1.0f, -1.0f, P::Ratio4x3, 1,
         {1920, 1440, 1824, -720, 576, 1152}},
        {"a side below 16 is drawn at 16", 4000, 10, 0.8f, 0, 0, P::Ratio4x3, 1, {1920, 1440, 192, 712, 1536, 16}},
        {"a picture of 0 x 0 counts as 1 x 1", 0, 0, 0.8f, 0, 0, P::Ratio4x3, 1, {1920, 1440, 384, 144, 1152, 1152}},
        {"export scale 2", 1000, 2000, 0.8f, 0, 0, P::Ratio16x9, 2, {3840, 2160, 1488, 216, 864, 1728}},
        {"export scale 3 is 2", 1000, 2000, 0.8f, 0, 0, P::Ratio16x9, 3, {3840, 2160, 1488, 216, 864, 1728}},
        {"export scale 0 is 1", 1000, 2000, 0.8f, 0, 0, P::Ratio16x9, 0, {1920, 1080, 744, 108, 432, 864}},
    };
    for (const Case& c : cases) {
        MockupConfig settings = card_config();
        settings.device_scale = c.scale;
        settings.offset_x = c.offset_x;
        settings.offset_y = c.offset_y;
        settings.canvas_preset = c.preset;
        settings.export_scale = c.export_scale;
        EXPECT_EQ(place_device(c.width, c.height, settings), c.box) << c.what;
    }
}

TEST(MockupSlots, WithoutSlotsTheConfigGivesOneDevice) {
    MockupConfig config = card_config();
    // The fields set here must survive the way from the config into a slot and back.
    config.screen_fit = ScreenFit::Contain;
    config.device_scale = 1.1f;
    config.rotation_deg = 7;
    config.offset_y = 0.2f;
    // An absent list and an empty one must mean the same: a single device showing the request's
    // own picture.
    for (const auto& slots : {std::optional<std::vector<MockupRenderSlot>>(),
                              std::optional<std::vector<MockupRenderSlot>>(std::vector<MockupRenderSlot>{})}) {
        const std::vector<MockupRenderSlot> order = render_slots("shot.png", config, slots);
        ASSERT_EQ(order.size(), 1u);
        EXPECT_EQ(order[0].input, "shot.png");
        EXPECT_EQ(order[0].z_index, 0);
        // Back to a config it is the request's own, field for field.
        EXPECT_EQ(slot_settings(order[0], config), config);
    }
}

TEST(MockupSlots, SortedByZIndexEqualOnesInRequestOrder) {
    std::vector<MockupRenderSlot> slots;
    // The pairs at 0 and at 2 are apart in the list, so an unstable sort could swap them. The
    // expected order is d at -1, then b and e at 0, then a and c at 2.
    for (auto [name, z] : std::vector<std::pair<const char*, int32_t>>{{"a", 2}, {"b", 0}, {"c", 2}, {"d", -1}, {"e", 0}}) {
        MockupRenderSlot slot;
        slot.input = name;
        slot.z_index = z;
        slots.push_back(slot);
    }
    // Once slots are given, the request's main picture adds no device of its own: "main.png" must
    // not turn up among the names.
    const auto order = render_slots("main.png", card_config(), slots);
    std::string names;
    for (const auto& slot : order) names += slot.input;
    EXPECT_EQ(names, "dbeac");
}

TEST(MockupSlots, CanvasSettingsComeFromTheRequest) {
    MockupConfig config = card_config();
    config.canvas_preset = MockupCanvasPreset::Ratio1x1;
    config.export_scale = 2;
    config.background.mode = MockupBackgroundMode::Solid;
    config.shadow.preset = MockupShadowPreset::Dramatic;
    // Differs from the slot's 1.2 on purpose, so the test shows which of the two wins.
    config.device_scale = 0.5f;
    MockupRenderSlot slot;
    slot.input = "x.png";
    slot.device = RasterDeviceSelection{"phone", "black", true};
    slot.screen_fit = ScreenFit::Window;
    slot.device_scale = 1.2f;
    slot.offset_x = -0.3f;
    slot.rotation_deg = 12;
    // The slot decides about its device, fit, scale, offset and turn. Canvas, export scale,
    // background and shadow exist once per picture and stay the request's.
    const MockupConfig settings = slot_settings(slot, config);
    EXPECT_EQ(settings.device, slot.device);
    EXPECT_EQ(settings.screen_fit, ScreenFit::Window);
    EXPECT_EQ(settings.device_scale, 1.2f);
    EXPECT_EQ(settings.offset_x, -0.3f);
    EXPECT_EQ(settings.rotation_deg, 12);
    EXPECT_EQ(settings.canvas_preset, MockupCanvasPreset::Ratio1x1);
    EXPECT_EQ(settings.export_scale, 2);
    EXPECT_EQ(settings.background, config.background);
    EXPECT_EQ(settings.shadow, config.shadow);
}

/// A 6 x 4 frame: opaque grey bezel, a clear hole at columns 1..4 of rows 1..2; the mask covers the
/// hole with the values given row by row.
FrameAssets small_frame(ScreenRect screen, std::vector<uint8_t> hole_mask) {
    FrameAssets assets;
    assets.frame = {6, 4, std::vector<uint8_t>(6 * 4 * 4)};
    // Outside the hole the mask is 0, so the screen cannot show there whatever the frame's alpha.
    assets.mask.assign(6 * 4, 0);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 6; ++x) {
            uint8_t* p = assets.frame.pixels.data() + (y * 6 + x) * 4;
            const bool hole = x >= 1 && x <= 4 && y >= 1 && y <= 2;
            // The clear hole keeps the bezel's grey under alpha 0, so a composition that lets a
            // transparent pixel's colour leak would be seen.
            p[0] = p[1] = p[2] = 50;
            p[3] = hole ? 0 : 255;
            // hole_mask must hold eight values, four per row; column 1 of row 1 reads index 0 and
            // column 4 of row 2 index 7.
            if (hole) assets.mask[y * 6 + x] = hole_mask[(y - 1) * 4 + (x - 1)];
        }
    }
    // The screen is given apart from the hole, so a test can let it reach past the frame.
    assets.screen = screen;
    return assets;
}

RgbaImage solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    RgbaImage image{width, height, {}};
    for (uint32_t i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
    return image;
}

std::vector<uint8_t> pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.pixels.data() + (size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(MockupRasterDevice, TheScreenShowsThroughTheMaskUnderTheFrame) {
    // The screen covers exactly the hole. Its first row takes a full, a half, an empty and a
    // barely open mask value; the second row is fully open.
    const FrameAssets assets = small_frame({1, 1, 4, 2}, {255, 128, 0, 1, 255, 255, 255, 255});
    const RgbaImage device = compose_raster_device(assets, solid(4, 2, 200, 100, 10, 200));
    ASSERT_EQ(device.width, 6u);
    ASSERT_EQ(device.height, 4u);
    using V = std::vector<uint8_t>;
    EXPECT_EQ(pixel(device, 0, 0), (V{50, 50, 50, 255})) << "bezel";
    EXPECT_EQ(pixel(device, 1, 1), (V{200, 100, 10, 200})) << "full mask keeps the screen's alpha";
    EXPECT_EQ(pixel(device, 2, 1), (V{200, 100, 10, 100})) << "floor((128 x 200 + 127) / 255)";
    // All four bytes are zero: neither the screen's colour nor the frame's hidden grey stays
    // behind.
    EXPECT_EQ(pixel(device, 3, 1), (V{0, 0, 0, 0})) << "mask 0 stays clear";
    // (1 x 200 + 127) / 255 = 1.28, rounded down to 1, so the faintest mask value still shows.
    EXPECT_EQ(pixel(device, 4, 1), (V{200, 100, 10, 1})) << "mask 1";
    EXPECT_EQ(pixel(device, 5, 2), (V{50, 50, 50, 255}));
}

TEST(MockupRasterDevice, AScreenRectangleReachingOutsideIsCut) {
    // Starting at (4, 2) only two columns and two rows lie in the frame; starting outside, none.
    FrameAssets assets = small_frame({4, 2, 4, 4}, std::vector<uint8_t>(8, 255));
    // With the mask open everywhere, only the frame's bounds can cut the screen.
    assets.mask.assign(6 * 4, 255);
    // The frame is made fully clear, so an opaque pixel in the result can only come from the
    // screen.
    std::fill(assets.frame.pixels.begin(), assets.frame.pixels.end(), 0);
    const RgbaImage device = compose_raster_device(assets, solid(4, 4, 9, 8, 7, 255));
    size_t shown = 0;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x) shown += pixel(device, x, y)[3] == 255;
    // Columns 4 and 5 of rows 2 and 3. Without the cut, the rest of the 4 x 4 screen would run
    // into the next rows or past the buffer.
    EXPECT_EQ(shown, 4u);
    EXPECT_EQ(pixel(device, 5, 3), (std::vector<uint8_t>{9, 8, 7, 255}));

    // Column 6 is the first one outside a frame 6 wide, the smallest start that must show nothing.
    assets.screen = {6, 0, 4, 4};
    const RgbaImage outside = compose_raster_device(assets, solid(4, 4, 9, 8, 7, 255));
    EXPECT_EQ(outside.pixels, std::vector<uint8_t>(6 * 4 * 4, 0));
}

}  // namespace
}  // namespace morvane::mockup
