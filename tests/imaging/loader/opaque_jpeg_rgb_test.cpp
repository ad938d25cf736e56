// The straight-to-RGB road for opaque JPEGs gives what load_image_rgba and flatten_onto_white give,
// and declines every file where that road would differ (turned, CMYK, not a JPEG, damaged or not).
#include <gtest/gtest.h>

#include <string>

#include "imaging/colour_strings.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging {
namespace {

using testing::Bytes;

// Encodes a generated picture as several kinds of JPEG and holds load_opaque_jpeg_rgb to the
// result of load_image_rgba. The direct loader answers in two layers: an empty optional means it
// declines the file, while a filled one holds either the decoded picture or an error. One test
// takes files it must accept and compares pixels, profile and header facts; the other takes files
// it must decline and one that is damaged.
RgbaImage gradient(uint32_t w, uint32_t h) {
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = image.pixels.data() + (size_t{y} * w + x) * 4;
            p[0] = uint8_t(x * 5 + y);
            p[1] = uint8_t(y * 7);
            p[2] = uint8_t((x ^ y) * 3);
            p[3] = 255;
        }
    return image;
}

// The signature is built with an explicit length of 12 because its closing NUL is part of it and
// would be lost otherwise. The two bytes that follow say chunk 1 of 1, so the whole profile has to
// fit in a single marker.
Bytes icc_marker(const Bytes& profile) {
    const std::string signature("ICC_PROFILE\0", 12);
    Bytes payload(signature.begin(), signature.end());
    payload.push_back(1);
    payload.push_back(1);
    payload.insert(payload.end(), profile.begin(), profile.end());
    return payload;
}

TEST(LoadOpaqueJpegRgb, SamePixelsProfileAndHeaderAsTheRgbaRoad) {
    // Neither 67 nor 45 is a multiple of 8, so the last blocks of each row and column are only
    // partly used and the edges are compared too.
    const RgbaImage picture = gradient(67, 45);
    struct Case {
        const char* name;
        Bytes file;
    };
    // Order matters here: cases[3], the wide-gamut file, is used again by index after the loop.
    const Case cases[] = {
        {"baseline 4:4:4", testing::make_jpeg(picture)},
        {"progressive 4:2:0", testing::make_jpeg(picture, {.progressive = true, .subsampled = true})},
        {"grey", testing::make_jpeg(picture, {.grey = true})},
        {"wide-gamut profile", testing::make_jpeg(picture, {.markers = {{0xE2, icc_marker(testing::display_p3_profile())}}})},
        {"orientation 1 recorded", testing::make_jpeg_with_orientation(picture, 1)},
        {"photo", testing::read_file(testing::fixture_path("rocket.jpg"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto direct = load_opaque_jpeg_rgb(c.file, true);
        // The outer layer is checked first, so a declined file is reported as such and not
        // mistaken for a decoding error.
        ASSERT_TRUE(direct.has_value()) << "declined";
        ASSERT_TRUE(direct->has_value()) << direct->error();
        auto rgba = load_image_rgba(c.file, true);
        ASSERT_TRUE(rgba.has_value()) << rgba.error();
        // Exact equality is fair although JPEG is lossy, because both sides decode the same file.
        EXPECT_TRUE((*direct)->image == flatten_onto_white(rgba->image));
        EXPECT_EQ((*direct)->icc_profile, rgba->icc_profile);
        EXPECT_EQ((*direct)->header.width, rgba->header.width);
        EXPECT_EQ((*direct)->header.greyscale, rgba->header.greyscale);
    }
    // Without keeping wide gamut the profile's pixels would be converted: that is the RGBA road's.
    EXPECT_FALSE(load_opaque_jpeg_rgb(cases[3].file, false).has_value());
}

TEST(LoadOpaqueJpegRgb, DeclinesWhatTheRgbaRoadTreatsOtherwiseAndFailsAsItDoes) {
    const RgbaImage picture = gradient(40, 30);
    const Bytes turned = testing::make_jpeg_with_orientation(picture, 6);
    const Bytes cmyk = testing::make_cmyk_jpeg(std::vector<uint8_t>(40 * 30 * 4, 60), 40, 30);
    const Bytes png = testing::make_png(picture);
    // The turned, CMYK and PNG files are all readable, so declining must show as an empty optional
    // and not as an error.
    for (const Bytes* file : {&turned, &cmyk, &png}) EXPECT_FALSE(load_opaque_jpeg_rgb(*file, true).has_value());

    const Bytes truncated = testing::read_file(testing::fixture_path("truncated.jpg"));
    auto direct = load_opaque_jpeg_rgb(truncated, true);
    auto rgba = load_image_rgba(truncated, true);
    // Comes before the comparison below because error() may be read only when there is no value.
    ASSERT_FALSE(rgba.has_value());
    if (direct) {  // a header too damaged to read is declined and the RGBA road says why
        ASSERT_FALSE(direct->has_value());
        EXPECT_EQ(direct->error(), rgba.error());
    }
}

}  // namespace
}  // namespace morvane::imaging
