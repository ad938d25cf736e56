// encode_jpeg: decodes back to the same picture, writes a progressive file with optimised tables,
// and places the EXIF and ICC markers (with their size limits) as the layout rules say.
#include <gtest/gtest.h>

#include <numeric>

#include "container_walk.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/request_background.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::imaging {
namespace {

using testing::Bytes;
using testing::counting_bytes;
using testing::jpeg_header_segments;

// encode_jpeg takes three bytes per pixel, so the RGBA test pattern loses its alpha on white
// first.
RgbImage rgb_pattern(uint32_t w, uint32_t h) { return flatten_onto_white(testing::test_pattern(w, h)); }

// The size comparison comes first because std::equal would otherwise read past the end of shorter
// data.
bool starts_with(const Bytes& data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// Looks no further than the first SOS, where the walk stops, and keeps file order, which the ICC
// test needs to join the chunks. The segments can be moved out because the walked list is a
// temporary of this loop.
std::vector<testing::JpegSegment> segments_with(const Bytes& file, int marker) {
    std::vector<testing::JpegSegment> out;
    for (auto& s : jpeg_header_segments(file))
        if (s.marker == marker) out.push_back(std::move(s));
    return out;
}

// Smooth ramps in three directions: lossy coding keeps them close, while a mirror, a turn or a
// swapped channel moves most values far.
RgbaImage ramp_picture(uint32_t w, uint32_t h) {
    // Both sides must be at least 2: the ramps below divide by w - 1 and h - 1, which would be
    // zero for a single column or row.
    RgbaImage img{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(size_t{y} * w + x) * 4];
            // Red runs from 20 to 220 along x: for w = 96, x = 95 gives 20 + 200 * 95 / 95 = 220.
            // Green runs from 30 to 210 down the rows and blue from 40 to 200 along the diagonal,
            // so the channels can be told apart.
            p[0] = uint8_t(20 + 200 * x / (w - 1));
            p[1] = uint8_t(30 + 180 * y / (h - 1));
            p[2] = uint8_t(40 + 160 * (x + y) / (w + h - 2));
            p[3] = 255;
        }
    return img;
}

TEST(EncodeJpeg, DecodesBackToThePicture) {
    const RgbaImage source = ramp_picture(96, 64);
    auto jpeg = encode_jpeg(flatten_onto_white(source), 95);
    ASSERT_TRUE(jpeg) << jpeg.error();
    auto loaded = load_image_rgba(*jpeg, false);
    ASSERT_TRUE(loaded) << loaded.error();
    // Lossy coding rules out an exact comparison, hence the tolerances.
    EXPECT_TRUE(testing::images_match(source, loaded->image, {.threshold = 4, .allowed_share = 0.01, .hard_limit = 12}));
}

TEST(EncodeJpeg, ProgressiveWithOptimisedTablesAndMarkerOrder) {
    const Bytes exif = testing::exif_block_with_orientation(1);
    // Counting bytes are no real profile, so the encoder has to embed them without parsing them.
    const Bytes icc = counting_bytes(300);
    auto jpeg = encode_jpeg(rgb_pattern(40, 30), 90, icc, exif);
    ASSERT_TRUE(jpeg) << jpeg.error();
    const auto segments = jpeg_header_segments(*jpeg);
    std::vector<int> order;
    for (const auto& s : segments) order.push_back(s.marker);
    // SOI, the library's JFIF APP0, our APP1 and APP2, then the frame: progressive SOF2, never a
    // baseline SOF0. Huffman tables are optimised per scan, so each scan is preceded by its own DHT.
    ASSERT_GE(order.size(), 6u);
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{0xD8, 0xE0, 0xE1, 0xE2}));
    // Other segments, such as quantisation tables, may stand between APP2 and the frame, so SOF2
    // is searched for rather than expected at a fixed place.
    EXPECT_NE(std::find(order.begin(), order.end(), 0xC2), order.end());
    EXPECT_EQ(std::find(order.begin(), order.end(), 0xC0), order.end());
    // The walk ends with the first SOS; any other last marker means that it broke off on a bad
    // segment or ran out of file.
    EXPECT_EQ(order.back(), 0xDA);

    const auto app1 = segments_with(*jpeg, 0xE1);
    ASSERT_EQ(app1.size(), 1u);
    // The segment payload is the six signature bytes followed by the block, unchanged.
    Bytes expected_app1 = {'E', 'x', 'i', 'f', 0, 0};
    expected_app1.insert(expected_app1.end(), exif.begin(), exif.end());
    EXPECT_EQ(app1[0].data, expected_app1);
}

TEST(EncodeJpeg, OptimisedTablesMakeSmallerFilesThanStandardOnes) {
    // Optimised Huffman coding is on: the same picture written by the fixture encoder with the
    // library's standard tables (baseline) comes out larger.
    const RgbaImage picture = testing::test_pattern(256, 256);
    auto ours = encode_jpeg(flatten_onto_white(picture), 90);
    ASSERT_TRUE(ours);
    testing::JpegFixture standard;
    // The same quality as on our side, so a coarser quality setting cannot account for the size
    // difference.
    standard.quality = 90;
    const Bytes baseline = testing::make_jpeg(picture, standard);
    EXPECT_LT(ours->size(), baseline.size());
}

TEST(EncodeJpeg, ExifUpTo65527BytesIsEmbeddedLongerIsLeftOut) {
    struct Case {
        size_t exif_bytes;
        bool embedded;
    };
    // A segment's 16-bit length field counts itself and the signature, which leaves 65535 - 2 - 6
    // = 65527 bytes for the block. One byte more drops the EXIF data as a whole, yet the encode
    // succeeds.
    for (const Case c : {Case{1, true}, Case{65527, true}, Case{65528, false}, Case{200000, false}}) {
        const Bytes exif = counting_bytes(c.exif_bytes, 7);
        auto jpeg = encode_jpeg(rgb_pattern(8, 8), 80, {}, exif);
        ASSERT_TRUE(jpeg) << c.exif_bytes << ": " << jpeg.error();
        const auto app1 = segments_with(*jpeg, 0xE1);
        if (c.embedded) {
            ASSERT_EQ(app1.size(), 1u) << c.exif_bytes;
            // The 6 extra bytes are the signature, which the comparison below skips.
            EXPECT_EQ(app1[0].data.size(), c.exif_bytes + 6);
            EXPECT_TRUE(std::equal(exif.begin(), exif.end(), app1[0].data.begin() + 6)) << c.exif_bytes;
        } else {
            EXPECT_TRUE(app1.empty()) << c.exif_bytes;
        }
        EXPECT_TRUE(load_image_rgba(*jpeg, false)) << "still a valid JPEG with " << c.exif_bytes << " EXIF bytes";
    }
}

TEST(EncodeJpeg, IccProfileIsSplitIntoNumberedApp2Chunks) {
    const Bytes icc = counting_bytes(70000, 3);
    auto jpeg = encode_jpeg(rgb_pattern(8, 8), 80, icc, {});
    ASSERT_TRUE(jpeg) << jpeg.error();
    const auto app2 = segments_with(*jpeg, 0xE2);
    ASSERT_EQ(app2.size(), 2u);
    // The length is given because the literal holds a zero byte: measured as a C string it would
    // end after 11 characters and lose the terminator that belongs to the signature.
    const std::string_view signature("ICC_PROFILE\0", 12);
    Bytes joined;
    // A chunk carries 65535 - 2 - 14 = 65519 profile bytes, after the length field and a 14-byte
    // header of signature, number and count. Of 70000 bytes, 70000 - 65519 = 4481 remain for the
    // second chunk.
    const size_t sizes[] = {65519, 4481};
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(starts_with(app2[i].data, signature));
        // Chunks are numbered from 1, not 0.
        EXPECT_EQ(app2[i].data[12], i + 1) << "sequence number";
        EXPECT_EQ(app2[i].data[13], 2) << "chunk count";
        EXPECT_EQ(app2[i].data.size() - 14, sizes[i]);
        // The profile is rebuilt from what follows the 14 header bytes, so a lost, repeated or
        // reordered byte shows in the final comparison.
        joined.insert(joined.end(), app2[i].data.begin() + 14, app2[i].data.end());
    }
    EXPECT_EQ(joined, icc);
}

TEST(EncodeJpeg, IccProfileBeyond255ChunksIsLeftOut) {
    // Number and count are one byte each, so 255 chunks are the most: 255 * 65519 = 16707345
    // bytes. One more byte would need a 256th chunk, and then the whole profile is left out rather
    // than cut short.
    const size_t most = 255 * 65519;
    for (const size_t bytes : {most, most + 1}) {
        const Bytes icc(bytes, 0x5A);
        auto jpeg = encode_jpeg(rgb_pattern(4, 4), 80, icc, {});
        ASSERT_TRUE(jpeg) << jpeg.error();
        const auto app2 = segments_with(*jpeg, 0xE2);
        if (bytes == most) {
            ASSERT_EQ(app2.size(), 255u);
            // The last chunk's number equals the count, both at the top of their byte.
            EXPECT_EQ(app2.back().data[12], 255);
            EXPECT_EQ(app2.back().data[13], 255);
        } else {
            EXPECT_TRUE(app2.empty());
        }
    }
}

TEST(EncodeJpeg, SizeLimitsAndRefusals) {
    struct Case {
        uint32_t w, h;
        const char* error;  // nullptr: encodes
    };
    // 65500 is libjpeg's own limit per side, below the 65535 that the format's 16-bit fields could
    // hold. The last row has a side over the limit and a zero side, and the zero is what gets
    // reported.
    const Case cases[] = {
        {1, 1, nullptr},
        {65500, 1, nullptr},
        {1, 65500, nullptr},
        {65501, 1, "JPEG dimensions 65501x1 exceed the 65500px limit"},
        {1, 65501, "JPEG dimensions 1x65501 exceed the 65500px limit"},
        {0, 5, "invalid image dimensions (0x5)"},
        {70000, 0, "invalid image dimensions (70000x0)"},
    };
    for (const Case& c : cases) {
        // The buffer is sized from the same width and height, so a refusal comes from the
        // dimensions and not from a length mismatch.
        RgbImage image{c.w, c.h, std::vector<uint8_t>(RgbImage::byte_size(c.w, c.h), 128)};
        auto jpeg = encode_jpeg(image, 90);
        if (c.error == nullptr) {
            ASSERT_TRUE(jpeg) << c.w << "x" << c.h << ": " << jpeg.error();
            auto loaded = load_image_rgba(*jpeg, false);
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(loaded->image.width, c.w);
            EXPECT_EQ(loaded->image.height, c.h);
        } else {
            ASSERT_FALSE(jpeg) << c.w << "x" << c.h;
            EXPECT_EQ(jpeg.error(), c.error);
        }
    }
}

TEST(EncodeJpeg, QualityExtremesAreClampedByTheLibrary) {
    // The loop variable is an int because a uint8_t would be streamed into the messages as a
    // character.
    for (const int q : {0, 1, 100, 255}) {
        auto jpeg = encode_jpeg(rgb_pattern(16, 16), uint8_t(q));
        ASSERT_TRUE(jpeg) << q << ": " << jpeg.error();
        EXPECT_TRUE(load_image_rgba(*jpeg, false)) << q;
    }
    // 255 is treated as 100, 0 as 1: the same files.
    EXPECT_EQ(*encode_jpeg(rgb_pattern(16, 16), 255), *encode_jpeg(rgb_pattern(16, 16), 100));
    // Dereferencing the results directly relies on the loop above, which has already ended the
    // test if one of these qualities failed to encode.
    EXPECT_EQ(*encode_jpeg(rgb_pattern(16, 16), 0), *encode_jpeg(rgb_pattern(16, 16), 1));
}

TEST(EncodeJpeg, PixelBufferOfTheWrongLengthIsRefused) {
    // One byte short of 4 * 4 * 3 = 48.
    RgbImage image{4, 4, std::vector<uint8_t>(47)};
    auto jpeg = encode_jpeg(image, 90);
    ASSERT_FALSE(jpeg);
    EXPECT_EQ(jpeg.error(), "JPEG encode failed: pixel buffer holds 47 bytes, expected 48");
}

// Straight from RGBA: the same file as flattening first, for opaque pictures (read as RGBX) and
// translucent ones (flattened strip by strip, heights that end mid-strip), with the metadata markers.
TEST(EncodeJpegFlattened, SameBytesAsFlatteningFirst) {
    const Bytes exif = testing::exif_block_with_orientation(1);
    const Bytes icc = counting_bytes(300);
    const RgbColor background{12, 200, 99};
    struct Case {
        uint32_t w, h;
        bool alpha;
    };
    for (const Case c : {Case{1, 1, false}, Case{37, 23, false}, Case{40, 33, true}, Case{17, 16, true}}) {
        // ramp_picture cannot make a 1x1 image, so the opaque cases are one larger each way: 2x2
        // and 38x24. The translucent ones keep their size, and 33 rows leave one row over after
        // two strips of 16.
        const RgbaImage image = c.alpha ? testing::test_pattern(c.w, c.h, true) : ramp_picture(c.w + 1, c.h + 1);
        const bool opaque = !has_translucent_pixel(image.pixels);
        // Checks the fixtures themselves: if a picture were not as opaque or translucent as its
        // case says, one of the two paths would go untested.
        EXPECT_EQ(opaque, !c.alpha);
        // The caller states whether the picture is opaque; the encoder is told, so the flag has to
        // come from a scan of the same pixels.
        auto direct = encode_jpeg_flattened(image, opaque, background, 88, icc, exif);
        auto flattened = encode_jpeg(flatten_onto_color(image, background), 88, icc, exif);
        ASSERT_TRUE(direct) << direct.error();
        ASSERT_TRUE(flattened) << flattened.error();
        EXPECT_EQ(*direct, *flattened) << c.w << "x" << c.h;
    }
    // The source has four bytes per pixel here, so the expected length is 4 * 4 * 4 = 64 rather
    // than the 48 of an RGB image.
    RgbaImage short_buffer{4, 4, std::vector<uint8_t>(63)};
    auto refused = encode_jpeg_flattened(short_buffer, true, background, 90);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "JPEG encode failed: pixel buffer holds 63 bytes, expected 64");
}

// One component only when asked and every flattened pixel is neutral: translucent grey over a grey
// background stays grey, over a colour it does not; a profile keeps the colour file.
TEST(EncodeJpegFlattened, GreyWhenAskedAndEveryFlattenedPixelIsNeutral) {
    RgbaImage grey = ramp_picture(96, 64);
    // Green and blue take the red value, which makes each pixel neutral; alpha is not touched.
    for (size_t i = 0; i < grey.pixels.size(); i += 4) grey.pixels[i + 1] = grey.pixels[i + 2] = grey.pixels[i];
    // i / 4 is the pixel index and the picture is 96 wide, so the alpha set below is 100 + x, from
    // 100 to 195. No pixel is opaque, and the background shows through everywhere.
    RgbaImage translucent = grey;
    // Alpha ramps along x: smooth, so that the colour file's chroma stays close too.
    for (size_t i = 3; i < translucent.pixels.size(); i += 4) translucent.pixels[i] = uint8_t(100 + i / 4 % 96);
    const Bytes icc = counting_bytes(300);
    // image is a reference and icc a span, so neither owns its data: the pictures and the profile
    // are locals of the test that outlive the table.
    struct Case {
        const char* name;
        const RgbaImage& image;
        RgbColor background;
        GreyOutput grey;
        std::span<const uint8_t> icc;
        int components;
    };
    // Flattening onto (90, 90, 90) adds the same amount to all three channels and keeps them
    // equal, while (200, 0, 0) adds to red alone and so forces three components.
    const Case cases[] = {
        {"opaque grey", grey, kWhite, GreyOutput::WhenNeutral, {}, 1},
        {"translucent grey over grey", translucent, {90, 90, 90}, GreyOutput::WhenNeutral, {}, 1},
        {"translucent grey over red", translucent, {200, 0, 0}, GreyOutput::WhenNeutral, {}, 3},
        {"with a profile", grey, kWhite, GreyOutput::WhenNeutral, icc, 3},
        {"not asked", grey, kWhite, GreyOutput::Never, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool opaque = !has_translucent_pixel(c.image.pixels);
        auto jpeg = encode_jpeg_flattened(c.image, opaque, c.background, 92, c.icc, {}, c.grey);
        ASSERT_TRUE(jpeg) << jpeg.error();
        auto header = probe_image_bytes(*jpeg);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->greyscale, c.components == 1);
        auto loaded = load_image_rgba(*jpeg, false);
        ASSERT_TRUE(loaded) << loaded.error();
        // The expected picture is flattened separately and widened to RGBA with alpha 255, the
        // layout the loader returns. It serves one-component files too, since decoded grey has
        // three equal channels.
        const RgbaImage expected = [&] {
            const RgbImage flat = flatten_onto_color(c.image, c.background);
            RgbaImage out{flat.width, flat.height, {}};
            for (size_t i = 0; i < flat.pixels.size(); i += 3)
                out.pixels.insert(out.pixels.end(), {flat.pixels[i], flat.pixels[i + 1], flat.pixels[i + 2], 255});
            return out;
        }();
        EXPECT_TRUE(
            testing::images_match(expected, loaded->image, {.threshold = 4, .allowed_share = 0.02, .hard_limit = 16}));
    }
}

TEST(HasTranslucentPixel, FindsOneAlphaBelow255AnywhereInWholePixels) {
    std::vector<uint8_t> rgba(4 * 1000, 255);
    EXPECT_FALSE(has_translucent_pixel(rgba));
    // The first and last pixel, and the neighbours on both sides of a 256-pixel boundary.
    for (const size_t pixel : {size_t{0}, size_t{255}, size_t{256}, size_t{999}}) {
        std::vector<uint8_t> one = rgba;
        // 254 is the nearest value to opaque, so a scan that rounds or samples would miss it.
        one[pixel * 4 + 3] = 254;
        EXPECT_TRUE(has_translucent_pixel(one)) << pixel;
        one[pixel * 4 + 3] = 255;
        one[pixel * 4] = 0;  // colour bytes do not count
        EXPECT_FALSE(has_translucent_pixel(one)) << pixel;
    }
    // The buffer is now 4001 bytes long. Its last byte is zero and would count as translucent if
    // the scan took the final byte for an alpha value.
    rgba.push_back(0);  // a partial pixel at the end is not a pixel
    EXPECT_FALSE(has_translucent_pixel(rgba));
    EXPECT_FALSE(has_translucent_pixel({}));
}

// A photo-sized buffer is scanned in parts on several threads: a pixel in any part is found.
TEST(HasTranslucentPixel, FindsItInEveryPartOfALargeBuffer) {
    // 3 * 2^19 + 7 = 1572871 pixels, an odd number, so the buffer does not divide into equal
    // halves.
    const size_t pixels = (size_t{3} << 19) + 7;
    std::vector<uint8_t> rgba(4 * pixels, 255);
    EXPECT_FALSE(has_translucent_pixel(rgba));
    for (const size_t pixel : {size_t{0}, pixels / 3, pixels / 2 + 1, pixels - 300, pixels - 1}) {
        rgba[pixel * 4 + 3] = 0;
        EXPECT_TRUE(has_translucent_pixel(rgba)) << pixel;
        // Back to opaque before the next round; otherwise the pixel from an earlier round would
        // satisfy the later checks.
        rgba[pixel * 4 + 3] = 255;
    }
}

}  // namespace
}  // namespace morvane::imaging
