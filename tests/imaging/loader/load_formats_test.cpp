// Decoding each format and colour type to upright 8-bit RGBA, with the header facts probed beside it.
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include <webp/encode.h>
#include <webp/mux.h>

#include "imaging/image_loader.hpp"
#include "imaging/orientation_transform.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;

// Builds small pictures in memory, encodes them in many formats, decodes them again and compares
// the pixels with a picture worked out directly from the source. map_pixels derives those expected
// pictures: the callback reads the untouched input and writes into a copy, so the alpha, grey and
// palette rules are stated apart from any codec. The format table also checks that probing the
// bytes and loading them report the same header. The remaining tests cover what the table can't:
// photos with a known colour profile, an animation and CMYK ink. Each test builds its own data, so
// they can run in any order.
RgbaImage map_pixels(const RgbaImage& in, const std::function<void(const uint8_t*, uint8_t*)>& f) {
    RgbaImage out = in;
    for (size_t i = 0; i < in.pixels.size(); i += 4) f(&in.pixels[i], &out.pixels[i]);
    return out;
}
// A file that stores no alpha must still decode to four channels, with alpha 255, so the expected
// picture has the pattern's own alpha overwritten.
RgbaImage opaque(const RgbaImage& in) {
    return map_pixels(in, [](const uint8_t* s, uint8_t* d) { d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255; });
}
// Grey is taken from the red channel alone, not from a weighted mix of the three. For low depths
// the top bits are kept and stretched back to 0..255: with bits = 4, a red of 200 becomes 200 >> 4
// = 12, then 12 * 255 / 15 = 204; with bits = 1 the result is 0 or 255. Sixteen-bit cases pass 8
// here and leave the rounding to their limits.
RgbaImage grey_of(const RgbaImage& in, int bits, bool keep_alpha) {
    return map_pixels(in, [=](const uint8_t* s, uint8_t* d) {
        int v = s[0] >> (8 - bits);
        v = bits == 8 ? v : v * 255 / ((1 << bits) - 1);  // libpng widens low depths by replication
        d[0] = d[1] = d[2] = uint8_t(v);
        d[3] = keep_alpha ? s[3] : 255;
    });
}

struct FormatCase {
    // More than a label for failures: a name containing "grey" makes the test expect
    // header->greyscale to be true, so renaming a case can change what it checks.
    const char* name;
    Bytes file;
    RgbaImage expected;
    CompareLimits limits;
    SourceFormat format;
    // Depth as stored in the file, not that of the decoded pixels, which are 8 bits in every case:
    // the narrow greys state 1 or 4 here and the wide samples 16.
    uint8_t bit_depth;
    bool has_alpha;
};

TEST(LoadImageRgba, DecodesEveryFormatAndColourType) {
    const RgbaImage rgb = test_pattern(37, 23);
    // Lossy codecs are checked on smooth content, where their error is small and even.
    RgbaImage smooth = rgb;
    // The ranges stay inside a byte at these sides: with x up to 36 and y up to 22, red ends at
    // 184, green at 192 and blue falls no lower than 200 - 72 - 44 = 84. A larger picture could
    // wrap around, and the jump would be a hard edge that lossy codecs blur beyond the limits.
    for (uint32_t y = 0; y < 23; ++y)
        for (uint32_t x = 0; x < 37; ++x) {
            uint8_t* p = &smooth.pixels[(y * 37 + x) * 4];
            p[0] = uint8_t(40 + x * 4), p[1] = uint8_t(60 + y * 6), p[2] = uint8_t(200 - x * 2 - y * 2), p[3] = 255;
        }
    const RgbaImage rgba = test_pattern(37, 23, true);
    const CompareLimits exact{};
    const CompareLimits jpeg{3, 0.02, 8};    // quality 95 on a smooth gradient
    const CompareLimits one{1, 1.0, 1};      // 16-bit samples rounded to 8 bits
    auto png = [](const RgbaImage& i, int type, int depth, bool trns = false, bool interlaced = false) {
        PngFixture o;
        o.color_type = type, o.bit_depth = depth, o.trns = trns, o.interlaced = interlaced;
        return make_png(i, o);
    };
    RgbaImage trns_expected = opaque(rgb);
    trns_expected.pixels[3] = 0;  // the first pixel's colour is the tRNS key; nothing else matches it
    // Three bits of red, three of green and two of blue make 256 colours, which is what an 8-bit
    // palette can hold. The low bits are cleared, not rounded or stretched: a red of 200 becomes
    // 192 and full white becomes (224, 224, 192).
    const RgbaImage cube = map_pixels(rgb, [](const uint8_t* s, uint8_t* d) {
        d[0] = uint8_t((s[0] >> 5) << 5), d[1] = uint8_t((s[1] >> 5) << 5), d[2] = uint8_t((s[2] >> 6) << 6), d[3] = 255;
    });

    std::vector<FormatCase> cases = {
        {"jpeg rgb", make_jpeg(smooth), smooth, jpeg, SourceFormat::Jpeg, 8, false},
        {"jpeg progressive", make_jpeg(smooth, {95, false, true, {}}), smooth, jpeg, SourceFormat::Jpeg, 8, false},
        {"jpeg grey", make_jpeg(smooth, {95, true, false, {}}), grey_of(smooth, 8, false), jpeg, SourceFormat::Jpeg, 8, false},
        {"png rgba", png(rgba, 6, 8), rgba, exact, SourceFormat::Png, 8, true},
        {"png rgb", png(rgb, 2, 8), opaque(rgb), exact, SourceFormat::Png, 8, false},
        {"png rgb interlaced", png(rgb, 2, 8, false, true), opaque(rgb), exact, SourceFormat::Png, 8, false},
        {"png rgb tRNS", png(rgb, 2, 8, true), trns_expected, exact, SourceFormat::Png, 8, true},
        {"png rgba 16", png(rgba, 6, 16), rgba, one, SourceFormat::Png, 16, true},
        {"png grey 8", png(rgb, 0, 8), grey_of(rgb, 8, false), exact, SourceFormat::Png, 8, false},
        {"png grey 4", png(rgb, 0, 4), grey_of(rgb, 4, false), exact, SourceFormat::Png, 4, false},
        {"png grey 1", png(rgb, 0, 1), grey_of(rgb, 1, false), exact, SourceFormat::Png, 1, false},
        {"png grey 16", png(rgb, 0, 16), grey_of(rgb, 8, false), one, SourceFormat::Png, 16, false},
        {"png grey alpha", png(rgba, 4, 8), grey_of(rgba, 8, true), exact, SourceFormat::Png, 8, true},
        {"png palette", png(rgb, 3, 8), cube, exact, SourceFormat::Png, 8, false},
        {"webp lossless rgb", make_webp(rgb), opaque(rgb), exact, SourceFormat::Webp, 8, false},
        {"webp lossless rgba", make_webp(rgba, {true, true, {}, {}}), rgba, exact, SourceFormat::Webp, 8, true},
        {"webp lossy", make_webp(smooth, {false, false, {}, {}}), smooth, {6, 0.05, 16}, SourceFormat::Webp, 8, false},
        {"tiff rgb", make_tiff({tiff_page_from(rgb, TiffPage::Kind::Rgb)}), opaque(rgb), exact, SourceFormat::Tiff, 8, false},
        {"tiff rgba", make_tiff({tiff_page_from(rgba, TiffPage::Kind::Rgba)}), rgba, {3, 1.0, 3}, SourceFormat::Tiff, 8, true},
        {"tiff rgb 16", make_tiff({tiff_page_from(rgb, TiffPage::Kind::Rgb, 16)}), opaque(rgb), one, SourceFormat::Tiff, 16, false},
        {"tiff grey", make_tiff({tiff_page_from(rgb, TiffPage::Kind::Grey)}), grey_of(rgb, 8, false), exact, SourceFormat::Tiff, 8, false},
        {"tiff grey alpha", make_tiff({tiff_page_from(rgba, TiffPage::Kind::GreyAlpha)}), grey_of(rgba, 8, true), exact,
         SourceFormat::Tiff, 8, true},
    };
    // libtiff hands RGB with alpha over premultiplied; the loader gives it back straight, exact only to
    // within rounding (255 / 2a). The pattern keeps alpha at 56 or more, hence 3 for "tiff rgba".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto header = probe_image_bytes(c.file);
        // A failed ASSERT leaves the whole test, so the cases after it are not run; the EXPECT
        // checks below let the loop go on. It has to come before header is dereferenced.
        ASSERT_TRUE(header.has_value()) << header.error();
        EXPECT_EQ(header->format, c.format);
        EXPECT_EQ(header->stored_width, 37u);
        EXPECT_EQ(header->stored_height, 23u);
        EXPECT_EQ(header->pages, 1u);
        EXPECT_EQ(header->bit_depth, c.bit_depth);
        EXPECT_EQ(header->has_alpha, c.has_alpha);
        // Stored grey exactly for the cases so named (a palette of greys would not be).
        EXPECT_EQ(header->greyscale, std::string_view(c.name).find("grey") != std::string_view::npos);
        EXPECT_EQ(header->orientation, 1);
        auto loaded = load_image_rgba(c.file, false);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        // Both entry points must agree on every header field, which carries the checks made on the
        // probed header over to the loaded one.
        EXPECT_EQ(loaded->header, *header);
        EXPECT_FALSE(loaded->icc_profile.has_value());
        EXPECT_TRUE(images_match(c.expected, loaded->image, c.limits));
    }
}

TEST(LoadImageRgba, ReadsTheRealPhotos) {
    // rocket.jpg carries an Adobe RGB (1998) profile. As stored, pixel (100, 100) is 37 56 89
    // (vips getpoint); converted to sRGB it is 18 53 90 (vips icc_transform ... srgb, perceptual).
    const Bytes rocket = read_file(fixture_path("rocket.jpg"));
    auto jpeg = load_image_rgba(rocket, false);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    EXPECT_EQ(jpeg->image.width, 640u);
    EXPECT_EQ(jpeg->image.height, 427u);
    EXPECT_FALSE(jpeg->icc_profile.has_value());
    // The row length of 640 is written out, so this index holds for this photo only: pixel (100,
    // 100) starts at byte (64000 + 100) * 4 = 256400.
    const uint8_t* p = &jpeg->image.pixels[(100 * 640 + 100) * 4];
    EXPECT_NEAR(p[0], 18, 2);
    EXPECT_NEAR(p[1], 53, 2);
    EXPECT_NEAR(p[2], 90, 2);
    EXPECT_EQ(p[3], 255);

    // With true the pixels stay as stored and the profile comes along to describe them; with
    // false, above, they were converted and no profile was returned. The two must go together,
    // since stored values without their profile would be shown in the wrong colours.
    auto kept = load_image_rgba(rocket, true);
    ASSERT_TRUE(kept.has_value()) << kept.error();
    ASSERT_TRUE(kept->icc_profile.has_value());
    EXPECT_EQ(kept->icc_profile->size(), 560u);
    const uint8_t* q = &kept->image.pixels[(100 * 640 + 100) * 4];
    EXPECT_NEAR(q[0], 37, 2);
    EXPECT_NEAR(q[1], 56, 2);
    EXPECT_NEAR(q[2], 89, 2);

    auto png = load_image_rgba(read_file(fixture_path("logo.png")), false);
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_TRUE(png->header.has_alpha);  // stored as RGBA, though every pixel happens to be opaque
    EXPECT_EQ(png->image.width, 500u);
    EXPECT_EQ(png->image.height, 500u);
}

TEST(LoadImageRgba, AnimatedWebpGivesTheFirstFrame) {
    const RgbaImage first = test_pattern(16, 12, true);
    RgbaImage second = first;
    // Since 255 is odd, v never equals 255 - v, so every byte differs between the frames, alpha
    // included. Returning or blending in the second frame therefore can't pass for the first.
    for (auto& v : second.pixels) v = uint8_t(255 - v);
    WebPAnimEncoderOptions options;
    ASSERT_TRUE(WebPAnimEncoderOptionsInit(&options));
    WebPAnimEncoder* enc = WebPAnimEncoderNew(16, 12, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    // Lossless coding lets the first frame be compared without passing any limits at the end.
    config.lossless = 1;
    int timestamp = 0;
    for (const RgbaImage* frame : std::vector<const RgbaImage*>{&first, &second}) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        // use_argb must be set before the import, because it decides whether the pixels are stored
        // as ARGB, which lossless coding works on, or converted to YUV. The import's last argument
        // is the row stride in bytes, 16 * 4 = 64.
        pic.width = 16, pic.height = 12, pic.use_argb = 1;
        WebPPictureImportRGBA(&pic, frame->pixels.data(), 16 * 4);
        ASSERT_TRUE(WebPAnimEncoderAdd(enc, &pic, timestamp, &config));
        WebPPictureFree(&pic);
        timestamp += 100;
    }
    // A null frame marks the end of the animation and its timestamp closes the last frame: the
    // frames start at 0 and 100 ms and this call passes 200, so each lasts 100 ms.
    WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    ASSERT_TRUE(WebPAnimEncoderAssemble(enc, &data));
    WebPAnimEncoderDelete(enc);
    // The assembled data belongs to the caller and outlives the encoder, but WebPDataClear frees
    // it, so the bytes are copied first.
    const Bytes file(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);

    auto loaded = load_image_rgba(file, false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->header.format, SourceFormat::Webp);
    EXPECT_TRUE(loaded->header.has_alpha);
    EXPECT_EQ(loaded->header.pages, 2u);
    EXPECT_TRUE(images_match(first, loaded->image));
}

TEST(LoadImageRgba, AdobeCmykJpegBecomesRgb) {
    // Ink (0,0,0,0) is white, full black ink is black, full cyan is (0,255,255).
    const std::vector<uint8_t> ink = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0};
    // Eight pixels wide so each sample sits in its own run of the lossy block.
    std::vector<uint8_t> wide;
    // Each of the four inks is repeated eight times, giving a row of 32 pixels or 128 bytes: white
    // at x = 0..7, black at 8..15, cyan at 16..23 and white again at 24..31.
    for (int px = 0; px < 4; ++px)
        for (int rep = 0; rep < 8; ++rep) wide.insert(wide.end(), ink.begin() + px * 4, ink.begin() + px * 4 + 4);
    std::vector<uint8_t> rows;
    for (int y = 0; y < 8; ++y) rows.insert(rows.end(), wide.begin(), wide.end());
    auto loaded = load_image_rgba(make_cmyk_jpeg(rows, 32, 8), false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Reads row 4 of 8, and the callers pass x = 4, 12 and 20, so each sample lies in the middle
    // of a flat 8 x 8 area, away from the edges where lossy coding spreads one ink into the next.
    auto at = [&](int x) { return &loaded->image.pixels[size_t(4 * 32 + x) * 4]; };
    EXPECT_NEAR(at(4)[0], 255, 4);
    EXPECT_NEAR(at(12)[0], 0, 4);
    EXPECT_NEAR(at(20)[0], 0, 8);
    EXPECT_NEAR(at(20)[1], 255, 8);
    EXPECT_NEAR(at(20)[2], 255, 8);
    EXPECT_EQ(at(20)[3], 255);
}

}  // namespace
}  // namespace morvane::imaging
