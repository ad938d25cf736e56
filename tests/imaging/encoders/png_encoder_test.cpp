// encode_png: lossless round trips, the colour type chosen from the alpha values, and the chunk
// layout (iCCP named "_" with the profile deflated, eXIf before the image data).
#include <gtest/gtest.h>

#include <zlib.h>

#include "container_walk.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::imaging {
namespace {

using testing::Bytes;
using testing::counting_bytes;
using testing::png_chunks;
using testing::types_of;

// Reads fields of IHDR's 13-byte payload: width and height take bytes 0 to 7, then come bit depth
// (8), colour type (9), compression, filter and interlace (12). A first chunk that is not a
// 13-byte IHDR yields -1, which equals no colour type, so the caller's comparison fails instead of
// indexing out of range.
int colour_type_of(const Bytes& png) {
    const auto chunks = png_chunks(png);
    EXPECT_FALSE(chunks.empty());
    if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data.size() != 13) return -1;
    EXPECT_EQ(chunks[0].data[8], 8) << "bit depth";
    EXPECT_EQ(chunks[0].data[12], 0) << "interlace";
    return chunks[0].data[9];
}

// Expects one whole zlib stream, Adler-32 included. The output buffer is fixed at 1 MiB, so data
// that inflates to more fails the Z_OK check; uncompress then sets length to the bytes really
// produced and the buffer is cut to that.
Bytes inflate_all(const Bytes& z) {
    Bytes out(1 << 20);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, z.data(), uLong(z.size())), Z_OK);
    out.resize(length);
    return out;
}

TEST(EncodePng, ColourTypeFollowsTheAlphaValuesAndPixelsSurviveExactly) {
    struct Case {
        const char* name;
        RgbaImage image;
        int colour_type;
    };
    RgbaImage one_translucent = testing::test_pattern(33, 17);
    // Alpha byte of the pixel at x 20, y 5: (5 * 33 + 20) * 4 + 3 = 743. 254 is one step below
    // opaque, so an encoder that sampled pixels or rounded alpha would wrongly pick RGB.
    one_translucent.pixels[(5 * 33 + 20) * 4 + 3] = 254;
    const Case cases[] = {
        {"fully opaque becomes RGB", testing::test_pattern(33, 17), 2},
        {"one pixel at alpha 254 makes it RGBA", one_translucent, 6},
        {"varying alpha", testing::test_pattern(33, 17, true), 6},
        {"1 x 1", testing::test_pattern(1, 1), 2},
    };
    for (const Case& c : cases) {
        auto png = encode_png(c.image);
        ASSERT_TRUE(png) << c.name << ": " << png.error();
        EXPECT_EQ(colour_type_of(*png), c.colour_type) << c.name;
        auto loaded = load_image_rgba(*png, false);
        ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
        // The comparison is made in RGBA, so for a file stored as RGB the loader has to supply
        // alpha 255 again.
        EXPECT_TRUE(testing::images_match(c.image, loaded->image)) << c.name;
    }
}

// Grey only when asked and nothing is lost: every pixel neutral and no (RGB) profile to carry.
TEST(EncodePng, GreyWhenAskedAndEveryPixelIsNeutral) {
    // Works on its own copy of the picture: red goes into green and blue, and alpha becomes 255
    // unless it is to be kept.
    const auto grey_of = [](RgbaImage image, bool keep_alpha) {
        for (size_t i = 0; i < image.pixels.size(); i += 4) {
            image.pixels[i + 1] = image.pixels[i + 2] = image.pixels[i];
            if (!keep_alpha) image.pixels[i + 3] = 255;
        }
        return image;
    };
    const RgbaImage grey = grey_of(testing::test_pattern(33, 17), false);
    const RgbaImage grey_alpha = grey_of(testing::test_pattern(33, 17, true), true);
    RgbaImage one_tinted = grey;
    // Flips the lowest bit of blue at x 30, y 9, byte (9 * 33 + 30) * 4 + 2 = 1310. One level is
    // the smallest possible departure from neutral, and storing grey would lose it.
    one_tinted.pixels[(9 * 33 + 30) * 4 + 2] ^= 1;
    const Bytes icc = counting_bytes(200);
    struct Case {
        const char* name;
        const RgbaImage& image;
        GreyOutput grey;
        std::span<const uint8_t> icc;
        int colour_type;
    };
    // PNG colour types: 0 grey, 2 RGB, 4 grey with alpha, 6 RGBA. The profile row uses the same
    // picture as the first, so only the profile can turn 0 into 2.
    const Case cases[] = {
        {"opaque grey", grey, GreyOutput::WhenNeutral, {}, 0},
        {"translucent grey", grey_alpha, GreyOutput::WhenNeutral, {}, 4},
        {"one pixel off grey", one_tinted, GreyOutput::WhenNeutral, {}, 2},
        {"with a profile", grey, GreyOutput::WhenNeutral, icc, 2},
        {"not asked", grey, GreyOutput::Never, {}, 2},
        {"not asked, translucent", grey_alpha, GreyOutput::Never, {}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = encode_png(c.image, c.icc, {}, c.grey);
        ASSERT_TRUE(png) << png.error();
        EXPECT_EQ(colour_type_of(*png), c.colour_type);
        auto loaded = load_image_rgba(*png, false);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_TRUE(testing::images_match(c.image, loaded->image));
    }
    // The same pixels cost one sample each as grey and three as RGB, so the choice has to show in
    // the file size.
    EXPECT_LT(encode_png(grey, {}, {}, GreyOutput::WhenNeutral)->size(), encode_png(grey)->size());
}

TEST(EncodePng, ChunkLayoutWithProfileAndExif) {
    const Bytes icc = counting_bytes(5000, 9);
    const Bytes exif = testing::exif_block_with_orientation(3, true);
    auto png = encode_png(testing::test_pattern(20, 10, true), icc, exif);
    ASSERT_TRUE(png) << png.error();
    const auto chunks = png_chunks(*png);
    const auto types = types_of(chunks);
    // IHDR, iCCP, eXIf, at least one IDAT and IEND make five; the fixed indexes and begin() + 3
    // below rely on it.
    ASSERT_GE(types.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 3), (std::vector<std::string>{"IHDR", "iCCP", "eXIf"}));
    EXPECT_EQ(types.back(), "IEND");
    // The number of IDAT chunks is left open, but nothing may stand between them, as PNG requires
    // them to be consecutive. The bound leaves out the closing IEND.
    for (size_t i = 3; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT") << i;

    const Bytes& iccp = chunks[1].data;
    ASSERT_GT(iccp.size(), 3u);
    EXPECT_EQ(Bytes(iccp.begin(), iccp.begin() + 3), (Bytes{'_', 0, 0})) << "name \"_\", NUL, method 0";
    // The profile is compared after inflating, so the test does not depend on the compression
    // level or on the exact deflated bytes.
    EXPECT_EQ(inflate_all(Bytes(iccp.begin() + 3, iccp.end())), icc);
    // The block has to be stored unchanged, orientation 3 included; the encoder does not reset it.
    EXPECT_EQ(chunks[2].data, exif);
}

TEST(EncodePng, WithoutMetadataOnlyTheImageChunks) {
    auto png = encode_png(testing::test_pattern(8, 8));
    ASSERT_TRUE(png);
    EXPECT_EQ(types_of(png_chunks(*png)), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(EncodePng, ExifSurvivesExtractionWithOrientationReset) {
    const Bytes exif = testing::exif_block_with_orientation(8);
    auto png = encode_png(testing::test_pattern(4, 4), {}, exif);
    ASSERT_TRUE(png);
    // The reset comes from the extraction, not from encoding. Comparing whole blocks also shows
    // that nothing but the orientation differs.
    EXPECT_EQ(extract_exif_upright(*png), testing::exif_block_with_orientation(1));
}

TEST(EncodePng, NoUpperSizeLimitOfItsOwn) {
    // Wider than libpng's default cap of 1,000,000 pixels a side, and far past JPEG and WebP limits.
    const uint32_t w = 1'000'001;
    // Every byte is 200, alpha too, so this single row is translucent and takes 4,000,004 bytes.
    RgbaImage wide{w, 1, std::vector<uint8_t>(RgbaImage::byte_size(w, 1), 200)};
    auto png = encode_png(wide);
    ASSERT_TRUE(png) << png.error();
    const auto chunks = png_chunks(*png);
    ASSERT_FALSE(chunks.empty());
    // IHDR opens with the width as a big-endian 32-bit number.
    EXPECT_EQ(testing::be32(chunks[0].data.data()), w);
    EXPECT_TRUE(check_output_dimensions(OutputFormat::Png, w, 1));
}

TEST(EncodePng, Refusals) {
    RgbaImage empty{0, 3, {}};
    auto png = encode_png(empty);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), "invalid image dimensions (0x3)");

    // 2 x 2 pixels at four bytes each need 16 bytes. One byte less must be refused before any row
    // is read.
    RgbaImage short_buffer{2, 2, std::vector<uint8_t>(15)};
    png = encode_png(short_buffer);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), "PNG encode failed: pixel buffer holds 15 bytes, expected 16");
}

}  // namespace
}  // namespace morvane::imaging
