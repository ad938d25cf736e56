// TIFF: page counting, orientation tag, colour types, and the CMYK road through samples.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/image_loader.hpp"
#include "imaging/orientation_transform.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;

// Builds TIFF files in memory and checks both the header probe and the full decode against known
// pixels or error texts. CMYK pages are assembled from 8-bit ink values, four per pixel, which are
// widened to the requested sample size, so one ink list can serve several depths and share one
// expected picture. RGB pages come from a test pattern and exercise page counting and orientation.
// The remaining cases fix what the probe reports for files whose pixels are refused.
TiffPage cmyk_page(uint32_t w, uint32_t h, const std::vector<uint8_t>& ink, int bits) {
    TiffPage page;
    page.kind = TiffPage::Kind::Cmyk, page.bits = bits, page.width = w, page.height = h;
    for (uint8_t v : ink) {
        if (bits == 8) {
            page.samples.push_back(v);
        } else if (bits == 16) {
            // Ink 10 becomes 0x0AAB = 2731. Taking the high byte gives 10 again, while rounding
            // 2731 / 257 would give 11 and turn the expected 226 into 225.
            const uint16_t s = uint16_t(v << 8 | 0xAB);  // the low byte must not matter
            page.samples.insert(page.samples.end(), reinterpret_cast<const uint8_t*>(&s), reinterpret_cast<const uint8_t*>(&s) + 2);
        } else {
            // Maps 0 to 255 onto 0.0 to 1.0.
            const float f = float(v) / 255.0f;
            page.samples.insert(page.samples.end(), reinterpret_cast<const uint8_t*>(&f), reinterpret_cast<const uint8_t*>(&f) + 4);
        }
    }
    return page;
}

TEST(TiffLoading, PagesAreCountedUpTo1024AndOnlyTheFirstIsDecoded) {
    // The two sizes differ, so decoding any page but the first shows up in the dimensions as well
    // as in the pixels.
    const RgbaImage first = test_pattern(3, 2), other = test_pattern(2, 3);
    std::vector<TiffPage> pages = {tiff_page_from(first, TiffPage::Kind::Rgb)};
    for (int i = 1; i < 1500; ++i) pages.push_back(tiff_page_from(other, TiffPage::Kind::Rgb));
    const Bytes file = make_tiff(pages);
    auto header = probe_image_bytes(file);
    ASSERT_TRUE(header.has_value()) << header.error();
    // The file holds 1500 pages. The count stops at the cap and this is not an error.
    EXPECT_EQ(header->pages, 1024u);
    auto loaded = load_image_rgba(file, false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(images_match(first, loaded->image));

    auto two = probe_image_bytes(make_tiff({pages[0], pages[1]}));
    EXPECT_EQ(two->pages, 2u);
}

TEST(TiffLoading, OrientationTagTurnsThePicture) {
    // The sides are unequal so that orientations 5 to 8, which swap them, must yield 4 x 6.
    const RgbaImage img = test_pattern(6, 4);
    for (uint16_t o = 1; o <= 8; ++o) {
        TiffPage page = tiff_page_from(img, TiffPage::Kind::Rgb);
        page.orientation = o;
        auto loaded = load_image_rgba(make_tiff({page}), false);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        // The header keeps the tag's value even though the returned pixels are already turned.
        // Applying it again would turn the picture twice.
        EXPECT_EQ(loaded->header.orientation, o);
        EXPECT_TRUE(images_match(apply_exif_orientation(img, o), loaded->image)) << "orientation " << o;
    }
}

TEST(TiffLoading, CmykUsesTheInkFormulaFromEightAndSixteenBitSamples) {
    // (0,0,0,0) white, (0,0,0,255) black, (255,0,0,0) cyan, and a mid value that checks rounding:
    // C 10 K 20 gives 255 x (245/255) x (235/255) = 225.78 -> 226.
    const std::vector<uint8_t> ink = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 10, 0, 0, 20};
    // In the last pixel M and Y are 0, so green and blue depend on K alone: 255 x (235/255) = 235.
    // Alpha is filled with 255, as the pages carry none.
    const RgbaImage expected{4, 1, {255, 255, 255, 255, 0, 0, 0, 255, 0, 255, 255, 255, 226, 235, 235, 255}};
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const Bytes file = make_tiff({cmyk_page(4, 1, ink, bits)});
        auto header = probe_image_bytes(file);
        ASSERT_TRUE(header.has_value()) << header.error();
        EXPECT_EQ(header->bit_depth, bits);
        EXPECT_FALSE(header->has_alpha);
        auto loaded = load_image_rgba(file, false);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_TRUE(images_match(expected, loaded->image));
        EXPECT_FALSE(loaded->icc_profile.has_value());
    }
}

TEST(TiffLoading, FloatCmykIsRefused) {
    // All inks are zero, a valid white in the other depths, so the sample format is what causes
    // the refusal.
    auto loaded = load_image_rgba(make_tiff({cmyk_page(2, 1, {0, 0, 0, 0, 0, 0, 0, 0}, 32)}), false);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "unsupported CMYK TIFF sample format");
}

TEST(TiffLoading, CmykWithAlphaReportsAlpha) {
    auto header = probe_image_bytes(make_tiff({tiff_page_from(test_pattern(4, 4, true), TiffPage::Kind::CmykAlpha)}));
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_TRUE(header->has_alpha);
}

TEST(TiffLoading, SixtyFourBitFloatRgbProbesButDoesNotDecode) {
    // multipage_rgb.tif: two pages of 10 x 10, 64-bit float RGB in separate planes.
    const Bytes file = read_file(fixture_path("multipage_rgb.tif"));
    auto header = probe_image_bytes(file);
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->pages, 2u);
    // The probe reports the stored depth even where decoding is refused, so a successful probe
    // does not promise a loadable image.
    EXPECT_EQ(header->bit_depth, 64);
    EXPECT_EQ(header->width, 10u);
    auto loaded = load_image_rgba(file, false);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().rfind("cannot decode TIFF: ", 0), 0u) << loaded.error();
}

}  // namespace
}  // namespace morvane::imaging
