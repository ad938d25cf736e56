// First frames of GIF files for the GIF tools.
#include <gtest/gtest.h>

#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;

TEST(DecodeGifFrame, TakesTheFirstFrameWithTransparency) {
    RgbaImage img = test_pattern(10, 6, true);
    img.pixels[3] = 0;  // pixel (0, 0) transparent
    img.pixels[7] = 255;
    auto frame = decode_gif_frame(make_gif(img, 3));
    ASSERT_TRUE(frame.has_value()) << frame.error();
    ASSERT_EQ(frame->width, 10u);
    ASSERT_EQ(frame->height, 6u);
    EXPECT_EQ(frame->pixels[3], 0);
    // Pixel (1, 0) is opaque and carries the colour-cube value of the first frame, not the second.
    const uint8_t* p = &img.pixels[4];
    EXPECT_EQ(frame->pixels[4], uint8_t((p[0] >> 5) << 5));
    EXPECT_EQ(frame->pixels[5], uint8_t((p[1] >> 5) << 5));
    EXPECT_EQ(frame->pixels[6], uint8_t((p[2] >> 6) << 6));
    EXPECT_EQ(frame->pixels[7], 255);
}

TEST(DecodeGifFrame, ReadsTheRealAnimation) {
    auto frame = decode_gif_frame(read_file(fixture_path("no_time_for_that_tiny.gif")));
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->width, 14u);
    EXPECT_EQ(frame->height, 25u);
    // vips getpoint no_time_for_that_tiny.gif 5 5: 151 172 165 255
    const uint8_t* p = &frame->pixels[(5 * 14 + 5) * 4];
    EXPECT_EQ(p[0], 151);
    EXPECT_EQ(p[1], 172);
    EXPECT_EQ(p[2], 165);
    EXPECT_EQ(p[3], 255);
}

TEST(DecodeGifFrame, RefusesWhatIsNotAGif) {
    auto r = decode_gif_frame(make_png(test_pattern(2, 2)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("cannot decode GIF frame: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace morvane::imaging
