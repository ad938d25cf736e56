#include <gtest/gtest.h>

#include <array>
#include <string>

#include "mockup/background.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "mockup/pixel_fixture.hpp"

namespace morvane::mockup {
namespace {

using imaging::RgbaImage;
using test_pixels::filled;
using test_pixels::Pixel;
using test_pixels::pixel_at;

MockupBackgroundConfig with_mode(MockupBackgroundMode mode) {
    MockupBackgroundConfig config;
    config.mode = mode;
    return config;
}

MockupBackgroundConfig two_colour(std::string from, std::string to, float angle) {
    MockupBackgroundConfig config = with_mode(MockupBackgroundMode::Gradient);
    config.gradient_from = std::move(from);
    config.gradient_to = std::move(to);
    config.gradient_angle_deg = angle;
    return config;
}

RgbaImage render(uint32_t width, uint32_t height, const MockupBackgroundConfig& config) {
    auto image = render_background(width, height, config);
    EXPECT_TRUE(image) << image.error();
    return image ? *image : RgbaImage{};
}

TEST(RenderBackground, FlatModes) {
    MockupBackgroundConfig short_hex = with_mode(MockupBackgroundMode::Solid);
    short_hex.solid_color = "#abc";
    MockupBackgroundConfig bad = with_mode(MockupBackgroundMode::Solid);
    bad.solid_color = "tomato";
    MockupBackgroundConfig blank_path = with_mode(MockupBackgroundMode::Image);
    blank_path.image_path = " \t ";
    blank_path.solid_color = "#010203";
    MockupBackgroundConfig no_path = with_mode(MockupBackgroundMode::Image);
    MockupBackgroundConfig transparent = with_mode(MockupBackgroundMode::Transparent);
    transparent.solid_color = "#ffffff";
    const struct {
        const char* name;
        MockupBackgroundConfig config;
        Pixel expected;
    } cases[] = {
        {"solid #abc", short_hex, {170, 187, 204, 255}},
        {"solid, not a colour", bad, {229, 231, 235, 255}},
        {"image with a blank path", blank_path, {1, 2, 3, 255}},
        {"image without a path", no_path, {229, 231, 235, 255}},
        {"transparent", transparent, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(render(7, 5, c.config), filled(7, 5, c.expected)) << c.name;
}

TEST(RenderBackground, TwoColourGradientLine) {
    // 90 degrees runs left to right: on 2 x 1, t = 0.25 and 0.75, so 63.75 and 191.25 before the
    // dither (-0.5 at the first pixel, +0.056 at the second).
    EXPECT_EQ(render(2, 1, two_colour("#000", "#fff", 90)),
              (RgbaImage{2, 1, {63, 63, 63, 255, 191, 191, 191, 255}}));
    // 270 degrees runs the other way; 180 top to bottom; 0 bottom to top.
    EXPECT_EQ(render(2, 1, two_colour("#000", "#fff", 270)),
              (RgbaImage{2, 1, {191, 191, 191, 255, 64, 64, 64, 255}}));
    EXPECT_EQ(render(1, 2, two_colour("#000", "#fff", 180)),
              (RgbaImage{1, 2, {63, 63, 63, 255, 191, 191, 191, 255}}));
    EXPECT_EQ(render(1, 2, two_colour("#000", "#fff", 0)),
              (RgbaImage{1, 2, {191, 191, 191, 255, 64, 64, 64, 255}}));
    // The dither follows the pixel's column and row: 31.875, 95.625, 159.375 and 223.125 along
    // either axis, moved by -0.5, 0.056, -0.389, 0.167 along a row and -0.5, -0.191, 0.119, 0.428
    // down a column.
    EXPECT_EQ(render(4, 1, two_colour("#000", "#fff", 90)),
              (RgbaImage{4, 1, {31, 31, 31, 255, 96, 96, 96, 255, 159, 159, 159, 255, 223, 223, 223, 255}}));
    EXPECT_EQ(render(1, 4, two_colour("#000", "#fff", 180)),
              (RgbaImage{1, 4, {31, 31, 31, 255, 95, 95, 95, 255, 159, 159, 159, 255, 224, 224, 224, 255}}));
    // The dither stays below half a level: one colour at both ends paints that colour.
    EXPECT_EQ(render(50, 30, two_colour("#808080", "#808080", 135)), filled(50, 30, {128, 128, 128, 255}));
    // A 1 x 1 canvas sits at t = 0.5 whatever the angle: 127.5 - 0.5.
    for (float angle : {0.0f, 45.0f, 135.0f, 200.0f, -30.0f, 1000.0f})
        EXPECT_EQ(render(1, 1, two_colour("#000", "#fff", angle)), filled(1, 1, {127, 127, 127, 255})) << angle;
    // Refused texts take (226, 232, 240) and (248, 250, 252): the middle is 237, 241, 246.
    EXPECT_EQ(render(1, 1, two_colour("", "no", 135)), filled(1, 1, {237, 241, 246, 255}));
}

TEST(RenderBackground, GradientCornersReachBothEnds) {
    // Whatever the angle and aspect, the corner pixels lie near t = 0 and t = 1.
    const RgbaImage image = render(300, 100, two_colour("#000000", "#ff0000", 135));
    EXPECT_LE(pixel_at(image, 0, 0)[0], 3);
    EXPECT_GE(pixel_at(image, 299, 99)[0], 252);
    EXPECT_EQ(pixel_at(image, 0, 0)[1], 0);
}

TEST(RenderBackground, PresetsByExactId) {
    MockupBackgroundConfig blossom = two_colour("#000", "#fff", 90);
    blossom.preset_id = "gradient-blossom";
    // Its middle stop (0.5, #E28AC4) at t = 0.5, dithered by -0.5 (halves round away from zero).
    EXPECT_EQ(render(1, 1, blossom), filled(1, 1, {226, 138, 196, 255}));

    MockupBackgroundConfig aurora = two_colour("#000", "#fff", 90);
    aurora.preset_id = "cosmic-aurora";
    MockupBackgroundConfig aurora_other = two_colour("#123456", "#fedcba", 10);
    aurora_other.preset_id = "cosmic-aurora";
    const RgbaImage painted = render(64, 48, aurora);
    EXPECT_EQ(painted, render(64, 48, aurora_other));
    EXPECT_NE(painted, render(64, 48, two_colour("#000", "#fff", 90)));
    // The glow sits near the bottom-right corner of a near-black base.
    EXPECT_LT(pixel_at(painted, 0, 0)[0], 40);
    EXPECT_GT(pixel_at(painted, 54, 45)[0], 150);

    for (const char* id : {"Cosmic-Aurora", "cosmic-aurora ", "", "no-such-preset"}) {
        MockupBackgroundConfig unknown = two_colour("#000", "#fff", 90);
        unknown.preset_id = id;
        EXPECT_EQ(render(64, 48, unknown), render(64, 48, two_colour("#000", "#fff", 90))) << id;
    }
}

class PictureBackground : public ::testing::Test {
protected:
    testing::TempDir dir;

    std::string write_png(const std::string& name, const RgbaImage& image) {
        const auto path = dir / name;
        testing::write_file(path, testing::make_png(image));
        return path.string();
    }
    static MockupBackgroundConfig picture(const std::string& path, float blur) {
        MockupBackgroundConfig config = with_mode(MockupBackgroundMode::Image);
        config.image_path = path;
        config.image_blur = blur;
        return config;
    }
};

TEST_F(PictureBackground, CoverCropIsCentred) {
    // Thirds red, green, blue along the long side: a square canvas shows only the green third.
    RgbaImage wide = filled(60, 20, {255, 0, 0, 255});
    RgbaImage tall = filled(20, 60, {255, 0, 0, 255});
    for (uint32_t a = 0; a < 20; ++a)
        for (uint32_t b = 20; b < 60; ++b) {
            const Pixel p = b < 40 ? Pixel{0, 255, 0, 255} : Pixel{0, 0, 255, 255};
            std::copy(p.begin(), p.end(), &wide.pixels[(a * 60 + b) * 4]);
            std::copy(p.begin(), p.end(), &tall.pixels[(b * 20 + a) * 4]);
        }
    for (const auto& [name, image] : {std::pair{"wide.png", wide}, std::pair{"tall.png", tall}}) {
        // Padded with white space: the path is trimmed.
        EXPECT_EQ(render(20, 20, picture("  " + write_png(name, image) + "\n", 0)), filled(20, 20, {0, 255, 0, 255}))
            << name;
    }
    // Scaled to the canvas: the middle of a 40 x 40 canvas of the wide picture is green too (its
    // borders take a little of the neighbouring thirds through the filter's taps).
    const RgbaImage scaled = render(40, 40, picture(write_png("wide.png", wide), 0));
    ASSERT_EQ(scaled.width, 40u);
    EXPECT_EQ(pixel_at(scaled, 20, 20), (Pixel{0, 255, 0, 255}));
}

TEST_F(PictureBackground, BlurRangeAndOpacity) {
    // A picture with transparent regions on a 128 x 128 canvas (blur 5 is sigma 0.73 there).
    const std::string path = write_png("alpha.png", testing::test_pattern(128, 128, true));
    RgbaImage transparent_quarter = testing::test_pattern(128, 128, true);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) transparent_quarter.pixels[(y * 128 + x) * 4 + 3] = 0;
    const std::string holed = write_png("holed.png", transparent_quarter);

    const RgbaImage plain = render(128, 128, picture(holed, 0));
    EXPECT_EQ(pixel_at(plain, 10, 10)[3], 0);
    // 0.1 is not above 0.1: not blurred.
    EXPECT_EQ(render(128, 128, picture(holed, 0.1f)), plain);
    const RgbaImage blurred = render(128, 128, picture(holed, 5));
    EXPECT_NE(blurred, plain);
    for (size_t i = 3; i < blurred.pixels.size(); i += 4) ASSERT_EQ(blurred.pixels[i], 255);
    // 100 acts as 24; 24 blurs more than 5.
    const RgbaImage strongest = render(128, 128, picture(path, 24));
    EXPECT_EQ(render(128, 128, picture(path, 100)), strongest);
    EXPECT_NE(strongest, render(128, 128, picture(path, 5)));
    // A negative blur acts as 0.
    EXPECT_EQ(render(128, 128, picture(holed, -3)), plain);
}

TEST_F(PictureBackground, Failures) {
    const std::string missing = (dir / "missing.png").string();
    auto absent = render_background(10, 10, picture(missing, 0));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "cannot read background image " + missing + ": No such file or directory");

    auto folder = render_background(10, 10, picture(dir.path().string(), 0));
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("cannot read background image " + dir.path().string() + ": "))
        << folder.error();

    // Not a picture: the loader's own text, with no prefix of ours.
    const auto junk = dir / "junk.png";
    testing::write_file(junk, testing::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    auto undecodable = render_background(10, 10, picture(junk.string(), 0));
    ASSERT_FALSE(undecodable);
    EXPECT_FALSE(undecodable.error().empty());
    EXPECT_FALSE(undecodable.error().starts_with("cannot read background image")) << undecodable.error();
}

TEST(RenderBackground, SizeEdges) {
    EXPECT_EQ(render(0, 5, two_colour("#000", "#fff", 90)), (RgbaImage{0, 5, {}}));
    auto huge = render_background(20000, 20000, with_mode(MockupBackgroundMode::Solid));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "background size 20000x20000 exceeds 100000000 pixels");
}

}  // namespace
}  // namespace morvane::mockup
