// Text stamps on the pinned test fonts: the layout metrics, lines, families and their fallback,
// stamps without ink, the supersampling factor, colour emoji and a very long text at the largest
// size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "test_fonts.hpp"
#include "watermark/text_stamp.hpp"

namespace morvane::watermark {
namespace {

constexpr imaging::RgbColor kRed{255, 0, 0};

WatermarkStamp stamp(const std::string& text, std::optional<std::string> family = std::nullopt, double size = 48,
                     float k = 1, imaging::RgbColor colour = kRed) {
    auto s = render_text_stamp(text, family, colour, size, k);
    EXPECT_TRUE(s) << s.error();
    return s ? std::move(*s) : WatermarkStamp{{1, 1, {0, 0, 0, 0}}, 1, 1};
}

uint64_t inked_pixels(const Pixmap& p) {
    uint64_t n = 0;
    for (size_t i = 3; i < p.pixels.size(); i += 4) n += p.pixels[i] != 0;
    return n;
}

bool fully_transparent(const Pixmap& p) {
    return std::all_of(p.pixels.begin(), p.pixels.end(), [](uint8_t v) { return v == 0; });
}

TEST(TextStampMetrics, PixelSizeAndLineHeight) {
    const auto m48 = text_stamp_metrics(48, 1);
    EXPECT_EQ(m48.pixel_size, 48.0f);
    EXPECT_EQ(m48.line_height, 60.0f);
    const auto m4 = text_stamp_metrics(4, 2);
    EXPECT_EQ(m4.pixel_size, 8.0f);
    EXPECT_EQ(m4.line_height, 10.0f);
    EXPECT_EQ(text_stamp_metrics(3000, 2).pixel_size, 4096.0f);
    EXPECT_EQ(text_stamp_metrics(1, 1).pixel_size, 4.0f);

    EXPECT_EQ(text_stamp_family(std::nullopt), "sans-serif");
    EXPECT_EQ(text_stamp_family(""), "sans-serif");
    EXPECT_EQ(text_stamp_family(" \t"), "sans-serif");
    EXPECT_EQ(text_stamp_family(".hidden"), "sans-serif");
    EXPECT_EQ(text_stamp_family("  DejaVu Serif "), "DejaVu Serif");
}

TEST(TextStamps, HoldTheInkPlusATransparentBorderInTheTextColour) {
    const WatermarkStamp s = stamp("Hi");
    const Pixmap& p = s.pixmap;
    ASSERT_GT(p.width, 4u);
    // The two-pixel border is empty; the ink touches the row and column just inside it.
    bool border_clear = true, inner_left = false, inner_top = false;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint8_t* px = &p.pixels[(size_t(y) * p.width + x) * 4];
            if ((x < 2 || y < 2 || x >= p.width - 2 || y >= p.height - 2) && px[3]) border_clear = false;
            if (x == 2 && px[3]) inner_left = true;
            if (y == 2 && px[3]) inner_top = true;
            EXPECT_EQ(px[1], 0);  // pure red, premultiplied: green and blue stay 0
            EXPECT_EQ(px[0], px[3]);
        }
    EXPECT_TRUE(border_clear);
    EXPECT_TRUE(inner_left);
    EXPECT_TRUE(inner_top);
    EXPECT_EQ(s.logical_width, p.width);
    EXPECT_EQ(s.logical_height, p.height);
}

TEST(TextStamps, BreakOnlyAtLineBreaks) {
    const WatermarkStamp one = stamp("Watermark");
    const WatermarkStamp two = stamp("Watermark\nWatermark");
    EXPECT_EQ(two.pixmap.width, one.pixmap.width);
    // The second line sits one line height (60) lower.
    EXPECT_EQ(two.pixmap.height, one.pixmap.height + 60);
    const std::string long_line(400, 'W');
    const WatermarkStamp wide = stamp(long_line, std::nullopt, 8);
    EXPECT_GT(wide.pixmap.width, 400u * 4);
    EXPECT_LT(wide.pixmap.height, 20u);
}

TEST(TextStamps, FamiliesPickTheirFontsAndUnknownOnesFallBack) {
    const WatermarkStamp sans = stamp("Rag");
    const WatermarkStamp serif = stamp("Rag", "DejaVu Serif");
    EXPECT_NE(sans.pixmap, serif.pixmap);
    // Unknown, hidden, blank: the default font, never a failure.
    for (const char* family : {"No Such Family 123", ".hidden", "", "  "}) {
        SCOPED_TRACE(family);
        EXPECT_EQ(stamp("Rag", family).pixmap, sans.pixmap);
    }
    // Characters the chosen font lacks come from a fallback font.
    const WatermarkStamp chinese = stamp("水印", "DejaVu Sans");
    EXPECT_GT(inked_pixels(chinese.pixmap), 200u);
}

TEST(TextStamps, WithoutInkAreTransparentLineSized) {
    const WatermarkStamp spaces = stamp("   ");
    EXPECT_TRUE(fully_transparent(spaces.pixmap));
    EXPECT_EQ(spaces.pixmap.height, 60u);  // ceil of the line height
    EXPECT_GE(spaces.pixmap.width, 30u);   // three spaces at 48 px
    EXPECT_EQ(spaces.logical_width, spaces.pixmap.width);
    const WatermarkStamp nothing = stamp("\u200B");
    EXPECT_TRUE(fully_transparent(nothing.pixmap));
    EXPECT_GE(nothing.pixmap.width, 1u);
    EXPECT_GE(nothing.pixmap.height, 1u);
}

TEST(TextStamps, SupersamplingHalvesTheLogicalSize) {
    const WatermarkStamp once = stamp("Morvane", std::nullopt, 24, 1);
    const WatermarkStamp twice = stamp("Morvane", std::nullopt, 24, 2);
    EXPECT_DOUBLE_EQ(twice.logical_width, twice.pixmap.width / 2.0);
    EXPECT_DOUBLE_EQ(twice.logical_height, twice.pixmap.height / 2.0);
    // The same ink (the 4-pixel border shrinks with the rest); hinting differs between 24 and 48
    // px, so only nearly the same.
    EXPECT_NEAR(twice.logical_width - 2, once.logical_width - 4, once.logical_width * 0.05);
    EXPECT_NEAR(twice.logical_height - 2, once.logical_height - 4, 1.5);
}

TEST(TextStamps, DrawEmojiInTheirOwnColours) {
    const WatermarkStamp face = stamp("😀", std::nullopt, 64, 1, {255, 255, 255});
    const Pixmap& p = face.pixmap;
    // Scaled from the font's bitmap strike to the size asked for.
    EXPECT_GT(p.width, 50u);
    EXPECT_LT(p.width, 90u);
    uint64_t yellow = 0;
    for (size_t i = 0; i < p.pixels.size(); i += 4) {
        const uint8_t* px = &p.pixels[i];
        if (px[3] == 255 && px[0] > 200 && px[1] > 150 && px[2] < 100) ++yellow;
    }
    EXPECT_GT(yellow, 500u);
}

TEST(TextStamps, AVeryLongTextAtTheLargestSizeStaysInBudget) {
    const std::string text(2000, 'M');
    const WatermarkStamp big = stamp(text, std::nullopt, 4096, 1);
    EXPECT_LE(uint64_t(big.pixmap.width) * big.pixmap.height, kMaxTextStampPixels);
    // Laid out smaller, but as large as asked: about 2000 letters of about 0.86 em.
    EXPECT_GT(big.logical_width, 2000 * 4096 * 0.7);
    EXPECT_LT(big.logical_width, 2000 * 4096 * 1.0);
    EXPECT_GT(big.logical_height, 4096 * 0.6);
    EXPECT_GT(inked_pixels(big.pixmap), big.pixmap.pixels.size() / 4 / 3);
}

}  // namespace
}  // namespace morvane::watermark
