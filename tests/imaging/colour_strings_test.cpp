// Colour texts and alpha flattening: the accepted spellings, the refusals (echoing the text as it
// came), and the rounding of the compositing formula at its edges.
#include "imaging/colour_strings.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace morvane::imaging {
namespace {

TEST(ParseHexColor, Accepted) {
    struct Case {
        std::string text;
        RgbColor colour;
    };
    const Case cases[] = {
        {" #FFF ", {255, 255, 255}},
        {"0a0B0c", {10, 11, 12}},
        {"#abc", {170, 187, 204}},
        {"888", {136, 136, 136}},
        {"#000000", {0, 0, 0}},
        {"\t\n#E5E7EB\r\n", {0xE5, 0xE7, 0xEB}},
        // Unicode white space: no-break space, ideographic space, line separator, NEL.
        {"\u00a0#fff\u3000", {255, 255, 255}},
        {"\u2028\u0085123", {0x11, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        const auto got = parse_hex_color(c.text);
        // The error text is read only when parsing failed, and the assertion ends the test before
        // the next line could dereference a missing colour.
        ASSERT_TRUE(got) << c.text << ": " << got.error();
        EXPECT_EQ(*got, c.colour) << c.text;
    }
}

TEST(ParseHexColor, RefusedWithTheTextAsReceived) {
    // White space is trimmed only at the ends, so "# fff" fails. "+f+f+f" has the right length,
    // and a number parser that accepts signs would read each pair as 15. The two entries with é
    // are three bytes long, so a check of the byte length alone would take them for the short
    // form.
    const std::string cases[] = {
        "#",       "##fff", "# fff", "fffff",  "#ggg", "+f+f+f", "", "   ", "#ffff", "fffffff",
        "\u00e9f",                 // three bytes, two characters: "é" and "f"
        "f\u00e9",                 // non-ASCII inside
        " #12345g ",               // the message keeps the blanks
        "0x123",                   // no "0x" prefix
        "\u200b#fff",              // zero-width space is not white space
        "#fff\u200b",
    };
    for (const std::string& text : cases) {
        const auto got = parse_hex_color(text);
        ASSERT_FALSE(got) << text;
        // The text is appended untrimmed, so for "   " the message must end in those three blanks
        // as well.
        EXPECT_EQ(got.error(), "invalid background color: " + text);
    }
}

TEST(RgbColor, FromRgb24) {
    EXPECT_EQ(RgbColor::from_rgb24(0x123456), (RgbColor{0x12, 0x34, 0x56}));
    // Bits above the low 24 are ignored: 0xFFFFFFFF gives the same white as 0xFFFFFF.
    EXPECT_EQ(RgbColor::from_rgb24(0xFF000000u | 0xFFFFFF), kWhite);
}

// Each channel is (c * a + bg * (255 - a) + 127) / 255 in integer division, which rounds to
// nearest. Black at alpha 128 over white gives (255 * 127 + 127) / 255 = 127, and white over black
// gives (255 * 128 + 127) / 255 = 128.
TEST(FlattenRgba, FormulaEdges) {
    struct Case {
        const char* name;
        std::array<uint8_t, 4> pixel;
        RgbColor background;
        std::array<uint8_t, 3> expected;
    };
    const Case cases[] = {
        {"alpha 255 keeps the colour", {12, 200, 99, 255}, {1, 2, 3}, {12, 200, 99}},
        {"alpha 0 gives the background", {12, 200, 99, 0}, {1, 2, 3}, {1, 2, 3}},
        {"black at 128 over white", {0, 0, 0, 128}, kWhite, {127, 127, 127}},
        {"white at 128 over black", {255, 255, 255, 128}, {0, 0, 0}, {128, 128, 128}},
        // (200 * 1 + 100 * 254 + 127) / 255 = 100.1... -> 100; (0 * 1 + 255 * 254 + 127) / 255 = 254.
        {"alpha 1", {200, 0, 255, 1}, {100, 255, 0}, {100, 254, 1}},
        // 10 * 51 + 20 * 204 + 127 = 4717 -> 18 (18.49)
        {"rounding below a half", {10, 10, 10, 51}, {20, 20, 20}, {18, 18, 18}},
    };
    for (const Case& c : cases) {
        RgbaImage img{1, 1, {c.pixel.begin(), c.pixel.end()}};
        const RgbImage out = flatten_onto_color(img, c.background);
        EXPECT_EQ(out.width, 1u);
        EXPECT_EQ(out.height, 1u);
        EXPECT_EQ(out.pixels, std::vector<uint8_t>(c.expected.begin(), c.expected.end())) << c.name;
    }
}

TEST(FlattenRgba, AgainstTheFormulaOnEveryAlpha) {
    // One pixel per alpha value, with channel values that walk through the range.
    RgbaImage img{256, 1, std::vector<uint8_t>(256 * 4)};
    // The casts wrap around: at alpha 255 red is 255 * 7 = 1785, stored as 249. Green falls while
    // alpha rises, so the channels differ in how they meet each alpha.
    for (int a = 0; a < 256; ++a) {
        img.pixels[a * 4 + 0] = uint8_t(a * 7);
        img.pixels[a * 4 + 1] = uint8_t(255 - a);
        img.pixels[a * 4 + 2] = uint8_t(a * 13 + 5);
        img.pixels[a * 4 + 3] = uint8_t(a);
    }
    const RgbColor bg{30, 140, 250};
    const RgbImage out = flatten_onto_color(img, bg);
    // Checked first because the loops below index the output without bounds checks.
    ASSERT_EQ(out.pixels.size(), 256u * 3);
    const int bgc[3] = {bg.r, bg.g, bg.b};
    for (int a = 0; a < 256; ++a)
        for (int ch = 0; ch < 3; ++ch) {
            // Reads the stored byte back, so the expected value starts from the wrapped channel.
            // For alpha 128, red is 128 and the result is (128 * 128 + 30 * 127 + 127) / 255 = 79.
            const int c = img.pixels[a * 4 + ch];
            ASSERT_EQ(out.pixels[a * 3 + ch], (c * a + bgc[ch] * (255 - a) + 127) / 255) << "alpha " << a << " ch " << ch;
        }
}

TEST(FlattenRgba, OpaqueImageKeepsItsRgbAndWhiteIsTheDefault) {
    const RgbaImage opaque = testing::test_pattern(17, 9);
    const RgbImage out = flatten_onto_white(opaque);
    ASSERT_EQ(out.width, 17u);
    ASSERT_EQ(out.height, 9u);
    // The input advances four bytes per pixel and the output three, so this also shows that alpha
    // is dropped without shifting the later pixels.
    for (size_t i = 0; i < size_t{17} * 9; ++i)
        for (size_t ch = 0; ch < 3; ++ch) ASSERT_EQ(out.pixels[i * 3 + ch], opaque.pixels[i * 4 + ch]) << i;

    // On opaque pixels the background cancels out of the formula, so the white default can only be
    // tested with a translucent pattern. The three entry points must agree on it.
    const RgbaImage translucent = testing::test_pattern(17, 9, true);
    EXPECT_EQ(flatten_onto_white(translucent), flatten_onto_color(translucent, kWhite));
    EXPECT_EQ(flatten_onto_white(translucent), flatten_rgba_to_rgb(17, 9, translucent.pixels, {255, 255, 255}));
}

TEST(FlattenRgba, ShortBufferReadsNothingPastItsEnd) {
    // Two of four pixels given: the missing two come out as the background.
    const std::vector<uint8_t> rgba = {10, 20, 30, 255, 40, 50, 60, 255, 99};
    const RgbImage out = flatten_rgba_to_rgb(2, 2, rgba, {1, 2, 3});
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 1, 2, 3, 1, 2, 3}));
    // A width of zero gives no pixels even though the buffer holds data.
    EXPECT_TRUE(flatten_rgba_to_rgb(0, 5, rgba, kWhite).pixels.empty());
}

}  // namespace
}  // namespace morvane::imaging
