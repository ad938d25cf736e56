// The target-size search: the qualities it visits, the budget edge, the quality-10 fallback and
// its warning, encoder errors, and the three real searches on a photo.
#include <gtest/gtest.h>

#include "compress/lossy_png.hpp"
#include "compress/target_size.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/image_loader.hpp"
#include "support/fixtures.hpp"

namespace morvane::compress {
namespace {

using testing::Bytes;

// An encoder whose output is `bytes_per_quality` x q bytes long, recording the qualities asked for.
struct FakeEncoder {
    // The length grows strictly with the quality, so each budget has one clear highest quality
    // that fits. With the default, quality 50 gives 500 bytes.
    uint64_t bytes_per_quality = 10;
    int fail_at_call = -1;  // 0-based call that fails, -1 for none
    std::vector<int> visited;

    // The returned function points back to this object, so the fake must outlive the search and
    // `visited` can be read afterwards.
    QualityEncoder encoder() {
        return [this](uint8_t q) -> std::expected<TargetedEncode, std::string> {
            // The size before the push is the 0-based number of this call. The failing call is
            // recorded too, so `visited` ends up one longer than `fail_at_call`.
            if (int(visited.size()) == fail_at_call) {
                visited.push_back(q);
                return std::unexpected(std::string("JPEG encode failed: disk on fire"));
            }
            visited.push_back(q);
            // The palette size carries q as a mark that shows which encode a result came from. The
            // middle field stays 0.
            return TargetedEncode{Bytes(size_t(bytes_per_quality * q), 0), 0, uint16_t(q)};
        };
    }
};

TEST(SearchTargetQuality, VisitsTheBinarySearchSteps) {
    struct Case {
        const char* name;
        uint64_t budget;
        std::vector<int> visited;
        int quality;
        bool warning;
    };
    // The search halves the range 10 to 100, rounding down, and moves up when the output fits. For
    // 600: 55 fits, 78 and 66 do not, 60 gives exactly 600 and fits, 63 and 61 do not, so 60 is
    // kept although 61 was tried last.
    const Case cases[] = {
        {"everything fits", 100'000, {55, 78, 89, 95, 98, 99, 100}, 100, false},
        {"exactly the quality-100 length fits", 1000, {55, 78, 89, 95, 98, 99, 100}, 100, false},
        {"one byte short of quality 100", 999, {55, 78, 89, 95, 98, 99, 100}, 99, false},
        {"nothing fits", 99, {55, 32, 20, 14, 11, 10}, 10, true},
        {"a budget of 0", 0, {55, 32, 20, 14, 11, 10}, 10, true},
        {"exactly the quality-10 length fits", 100, {55, 32, 20, 14, 11, 10}, 10, false},
        {"in between: the highest tried quality that fits", 600, {55, 78, 66, 60, 63, 61}, 60, false},
        {"seven encodes at most", 505, {55, 32, 43, 49, 52, 50, 51}, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEncoder fake;
        // The entry already present shows that the search appends to the caller's list and does
        // not clear it.
        std::vector<std::string> warnings{"earlier"};
        auto result = search_target_quality(c.budget, fake.encoder(), warnings);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(fake.visited, c.visited);
        EXPECT_EQ(result->quality, c.quality);
        EXPECT_EQ(result->bytes.size(), size_t(c.quality) * 10) << "the bytes of that very quality";
        EXPECT_EQ(result->palette_size, c.quality) << "the palette of that very encode";
        std::vector<std::string> expected{"earlier"};
        // The fake's quality-10 output is 10 x 10 = 100 bytes. A budget of 100 takes the same
        // steps as 99 but fits, so it gives no warning.
        if (c.warning) expected.push_back("target size is not reachable: smallest output is 100 bytes at quality 10");
        EXPECT_EQ(warnings, expected);
    }
}

TEST(SearchTargetQuality, AnEncoderErrorEndsTheSearchAndAddsNothing) {
    // With a budget of 0 the search steps down through 55, 32, 20, 14, 11, 10. The failures
    // therefore hit the first encode, the one at 14 and the last one at 10, where an unreachable
    // warning would otherwise follow.
    for (const int call : {0, 3, 5}) {
        SCOPED_TRACE(call);
        FakeEncoder fake;
        fake.fail_at_call = call;
        std::vector<std::string> warnings;
        auto result = search_target_quality(0, fake.encoder(), warnings);
        EXPECT_EQ(result.error(), "JPEG encode failed: disk on fire");
        EXPECT_EQ(fake.visited.size(), size_t(call) + 1);
        EXPECT_TRUE(warnings.empty());
    }
}

TEST(TargetSearches, RealEncodersHitTheBudget) {
    const auto loaded = imaging::load_image_rgba(testing::read_file(testing::fixture_path("coffee.png")), true);
    ASSERT_TRUE(loaded.has_value());
    const imaging::RgbaImage& rgba = loaded->image;
    const imaging::RgbImage rgb = imaging::flatten_onto_white(rgba);
    const Bytes exif = testing::exif_block_with_orientation(1);

    // A budget equal to the quality-50 output: the search lands on exactly that quality.
    const auto at_50 = imaging::encode_jpeg(rgb, 50, {}, exif);
    // Shared by all three searches, so the single check for emptiness after the PNG part covers
    // each of them.
    std::vector<std::string> warnings;
    auto jpeg = encode_jpeg_to_target(rgb, at_50->size(), {}, exif, warnings);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    // Needs an inclusive budget: an output exactly as long as the budget has to count as fitting.
    EXPECT_EQ(jpeg->quality, 50);
    EXPECT_EQ(jpeg->bytes, *at_50);
    EXPECT_FALSE(jpeg->palette_size.has_value());

    const auto webp_at_70 = imaging::encode_webp(rgba, 70);
    auto webp = encode_webp_to_target(rgba, webp_at_70->size(), {}, {}, warnings);
    ASSERT_TRUE(webp.has_value()) << webp.error();
    EXPECT_EQ(webp->quality, 70);
    EXPECT_EQ(webp->bytes, *webp_at_70);

    // Lossy PNG on a 200 x 150 corner of the photo (seven quantisations of the whole are slow).
    imaging::RgbaImage corner{200, 150, {}};
    for (uint32_t y = 0; y < 150; ++y) {
        // Takes the first 200 pixels of each of the top 150 rows. The step uses the photo's own
        // width, and the photo must be at least 200 x 150.
        const auto row = rgba.pixels.begin() + long(size_t{y} * rgba.width * 4);
        corner.pixels.insert(corner.pixels.end(), row, row + 200 * 4);
    }
    auto png = quantize_png_to_target(corner, 20'000, {}, {}, warnings);
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_LE(png->bytes.size(), 20'000u);
    // Strictly between the two ends, so the result comes from a real search and not from the
    // fallback or from everything fitting.
    EXPECT_GT(png->quality, 10);
    EXPECT_LT(png->quality, 100);
    // Encoding again at the reported quality must give the same bytes, which ties the result to
    // that quality and relies on the quantizer being repeatable.
    const auto same = quantize_png(corner, png->quality);
    EXPECT_EQ(png->bytes, same->bytes);
    EXPECT_EQ(png->palette_size, same->palette_size);
    EXPECT_TRUE(warnings.empty());

    // Unreachable: the quality-10 output with the warning naming its length.
    auto tiny = encode_jpeg_to_target(rgb, 500, {}, {}, warnings);
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ(tiny->quality, 10);
    // The list was empty until here, so this also shows that exactly one warning was added.
    EXPECT_EQ(warnings, std::vector<std::string>{target_unreachable_warning(tiny->bytes.size())});
}

TEST(TargetSearches, EncoderRefusalIsReturnedUnchanged) {
    // One pixel over the WebP limit of 16383.
    const imaging::RgbaImage too_wide = testing::test_pattern(16384, 1);
    std::vector<std::string> warnings;
    EXPECT_EQ(encode_webp_to_target(too_wide, 1000, {}, {}, warnings).error(),
              "WebP dimensions 16384x1 exceed the 16383px limit");
    EXPECT_EQ(quantize_png_to_target(imaging::RgbaImage{0, 3, {}}, 1000, {}, {}, warnings).error(),
              "invalid image dimensions (0x3)");
    // A refused image is an error and not an unreachable target, so neither search may add a
    // warning.
    EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace morvane::compress
