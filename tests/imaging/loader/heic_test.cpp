// HEIC through libheif: header facts, decode, and the rule that a picture is turned only once.
#include <gtest/gtest.h>

#include "imaging/heic.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/orientation_transform.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::testing;

// HEVC is lossy here: compare the quarters of the pattern, which differ by 100+ levels.
const CompareLimits kHevc{24, 0.08, 120};

Bytes heic_or_fail(const RgbaImage& img, const HeicFixture& options) {
    auto file = make_heic(img, options);
    if (!file) ADD_FAILURE() << "libheif on this machine has no HEVC encoder (x265)";
    return file.value_or(Bytes{});
}

TEST(HeicLoading, ProbesAndDecodesThePrimaryImage) {
    const RgbaImage img = test_pattern(64, 48);
    const Bytes file = heic_or_fail(img, {});
    auto header = probe_image_bytes(file);
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->format, SourceFormat::Heic);
    EXPECT_EQ(header->width, 64u);
    EXPECT_EQ(header->height, 48u);
    EXPECT_EQ(header->pages, 1u);
    EXPECT_EQ(header->bit_depth, 8);
    EXPECT_TRUE(header->has_alpha);  // always, whatever the file holds
    auto loaded = load_image_rgba(file, false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(images_match(img, loaded->image, kHevc));
    for (size_t i = 3; i < loaded->image.pixels.size(); i += 4) ASSERT_EQ(loaded->image.pixels[i], 255);
}

TEST(HeicLoading, CountsTopLevelImages) {
    HeicFixture options;
    options.images = 3;
    auto header = probe_image_bytes(heic_or_fail(test_pattern(16, 16), options));
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->pages, 3u);
}

TEST(HeicLoading, KeepsAlpha) {
    const RgbaImage img = test_pattern(32, 32, true);
    HeicFixture options;
    options.alpha = true;
    auto loaded = load_image_rgba(heic_or_fail(img, options), false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(images_match(img, loaded->image, kHevc));
}

TEST(HeicLoading, ExifOrientationAppliesWhenHeifHasNoTransform) {
    const RgbaImage img = test_pattern(64, 32);
    HeicFixture options;
    options.exif_orientation = 6;
    const Bytes file = heic_or_fail(img, options);
    EXPECT_FALSE(heif_primary_has_transform(file));
    auto header = probe_image_bytes(file);
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->orientation, 6);
    EXPECT_EQ(header->width, 32u);
    EXPECT_EQ(header->height, 64u);
    auto loaded = load_image_rgba(file, false);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_TRUE(images_match(apply_exif_orientation(img, 6), loaded->image, kHevc));
}

TEST(HeicLoading, HeifTransformWinsOverExifSoNothingTurnsTwice) {
    // The file stores the picture with irot/imir meaning "orientation 6" and also carries EXIF
    // orientation 6, as phones write it. libheif applies the transform; EXIF must then be ignored.
    const RgbaImage img = test_pattern(64, 32);
    for (bool with_exif : {false, true}) {
        SCOPED_TRACE(with_exif ? "with EXIF 6" : "without EXIF");
        HeicFixture options;
        options.heif_orientation = 6;
        if (with_exif) options.exif_orientation = 6;
        const Bytes file = heic_or_fail(img, options);
        EXPECT_TRUE(heif_primary_has_transform(file));
        auto header = probe_image_bytes(file);
        ASSERT_TRUE(header.has_value()) << header.error();
        EXPECT_EQ(header->orientation, 1);
        EXPECT_EQ(header->width, 32u);
        EXPECT_EQ(header->height, 64u);
        auto loaded = load_image_rgba(file, false);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_TRUE(images_match(apply_exif_orientation(img, 6), loaded->image, kHevc));
    }
}

TEST(HeicLoading, CorruptDataFailsWithAMessage) {
    Bytes file = heic_or_fail(test_pattern(32, 32), {});
    ASSERT_GT(file.size(), 200u);
    file.resize(file.size() * 2 / 3);  // the coded picture cut short
    auto loaded = load_image_rgba(file, false);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().rfind("cannot decode HEIC/HEIF", 0), 0u) << loaded.error();
}

TEST(HeicLoading, MissingDecoderMessageNamesThePlugIn) {
    EXPECT_EQ(heic_decoder_missing_message("no decoder"),
              "cannot decode HEIC/HEIF: please install the HEVC decoder plug-in of libheif (libde265) (no decoder)");
}

}  // namespace
}  // namespace morvane::imaging
