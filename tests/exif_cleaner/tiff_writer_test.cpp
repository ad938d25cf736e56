// The TIFF writer the cleaner re-encodes with: RGBA 8-bit, Deflate, little-endian, the profile in
// tag 34675, read back by libtiff and by the loader.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "clean_fixtures.hpp"
#include "imaging/codecs/tiff_codec.hpp"
#include "imaging/image_loader.hpp"
#include "support/temp_dir.hpp"

namespace morvane::exif_cleaner {
namespace {

using namespace test;
namespace codecs = imaging::codecs;

TEST(TiffWriter, RoundTripsPixelsAndProfile) {
    const imaging::RgbaImage image = morvane::testing::test_pattern(300, 70);  // several strips
    const Bytes p3 = display_p3_profile();
    auto tiff = codecs::tiff_encode_rgba(image, p3);
    ASSERT_TRUE(tiff) << tiff.error().message;
    // A TIFF header takes 8 bytes; stopping here keeps the byte checks below inside the buffer.
    // "II" marks little-endian order.
    ASSERT_GE(tiff->size(), 8u);
    EXPECT_EQ((*tiff)[0], 'I');
    EXPECT_EQ((*tiff)[1], 'I');
    auto decoded = codecs::tiff_decode_rgba(*tiff);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, image);
    EXPECT_EQ(codecs::tiff_read_icc(*tiff), p3);

    morvane::testing::TempDir dir;
    morvane::testing::write_file(dir / "out.tiff", *tiff);
    // Reading through libtiff itself checks the tags independently of the project's decoder. The
    // handle is declared after the directory, so the file is closed before the directory object is
    // destroyed.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen((dir / "out.tiff").c_str(), "r"), TIFFClose);
    ASSERT_TRUE(tif);
    // TIFFGetField writes through untyped variadic pointers, so these must be 16-bit to match the
    // tags. A tag that is absent leaves its zero, which fails the checks below.
    uint16_t compression = 0, bits = 0, samples = 0, photometric = 0;
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(TIFFNumberOfDirectories(tif.get()), 1);
}

TEST(TiffWriter, AlphaIsStraight) {
    const imaging::RgbaImage image = morvane::testing::test_pattern(16, 16, true);
    auto tiff = codecs::tiff_encode_rgba(image);
    ASSERT_TRUE(tiff) << tiff.error().message;
    auto loaded = imaging::load_image_rgba(*tiff, false);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->image.pixels.size(), image.pixels.size());
    // Alpha must match exactly and colour within 8. Premultiplied output would miss by far: 200 at
    // alpha 64 would be stored as about 50.
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        ASSERT_EQ(loaded->image.pixels[i + 3], image.pixels[i + 3]) << i;
        if (image.pixels[i + 3] < 32) continue;  // colour of nearly clear pixels is not kept exactly
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(loaded->image.pixels[i + c], image.pixels[i + c], 8) << i;
    }
}

TEST(TiffWriter, NoProfileMeansNoTagAndBadBuffersAreRefused) {
    auto tiff = codecs::tiff_encode_rgba(morvane::testing::test_pattern(5, 5));
    ASSERT_TRUE(tiff);
    // Encoding without a profile argument must leave the tag out altogether, so the reader finds
    // nothing rather than an empty profile.
    EXPECT_FALSE(codecs::tiff_read_icc(*tiff));
    auto loaded = imaging::load_image_rgba(*tiff, true);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->image.width, 5u);

    // A 4 x 4 RGBA picture needs 64 bytes and this one has 10. The encoder has to notice before it
    // reads any pixels, hence the Start step.
    imaging::RgbaImage short_buffer{4, 4, std::vector<uint8_t>(10)};
    auto refused = codecs::tiff_encode_rgba(short_buffer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, codecs::TiffEncodeStep::Start);
    EXPECT_FALSE(codecs::tiff_encode_rgba(imaging::RgbaImage{}));
}

}  // namespace
}  // namespace morvane::exif_cleaner
