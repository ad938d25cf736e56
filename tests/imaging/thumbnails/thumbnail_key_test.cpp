// The preview's cache key against digests computed independently (Python's hashlib over the same
// bytes), the edge clamp, and the resize step with its alpha weighting and refusals.
#include "imaging/thumbnails/thumbnails.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::imaging {
namespace {

namespace fs = std::filesystem;

// Unwraps the key so that cases can compare plain strings. A refusal is recorded as a non-fatal
// failure and yields an empty string, so the remaining cases still run; an empty key may satisfy a
// later EXPECT_NE, but the test has already failed by then.
std::string key_of(const fs::path& path, ThumbnailSourceStamp stamp, uint32_t edge) {
    auto key = thumbnail_cache_key(path, stamp, edge);
    EXPECT_TRUE(key) << key.error();
    return key ? *key : std::string();
}

// The third stamp is 32503680000 s, about 3.25e19 ns, while 64 bits end near 1.84e19, so its
// digest matches only if the upper half of the 128-bit time is filled in.
TEST(ThumbnailCacheKey, MatchesTheDigestOfTheDocumentedBytes) {
    struct Case {
        std::string path;
        ThumbnailSourceStamp stamp;
        uint32_t edge;
        const char* expected;
    };
    // Expected values: sha256(path + "|" + le64(length) + le128(mtime ns) + le32(edge))[:12], hex.
    const Case cases[] = {
        {"/photos/\xC3\xA9t\xC3\xA9.jpg", {1234567, 1700000000, 123456789}, 360, "5a7e56942f243a6f53f619e3"},
        {"/photos/a.jpg", {0, 0, 0}, 64, "fc61c52b1fc13ef14a779a7b"},
        // A time past 2554 needs more than 64 bits of nanoseconds.
        {"/p", {1, 32503680000, 1}, 360, "5a739baea241bccb33d3cc96"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_of(c.path, c.stamp, c.edge), c.expected) << c.path;
}

TEST(ThumbnailCacheKey, IllFormedPathBytesBecomeReplacementCharacters) {
    // "/photos/a" 0xFF ".jpg" hashes as "/photos/a" U+FFFD ".jpg".
    EXPECT_EQ(key_of(std::string("/photos/a\xFF.jpg"), {5, 0, 0}, 1024), "d2c96961415890c44062752b");
    // EF BF BD is U+FFFD in UTF-8, so a path that already holds the replacement character must
    // give the same digest as the replaced byte above.
    EXPECT_EQ(key_of("/photos/a\xEF\xBF\xBD.jpg", {5, 0, 0}, 1024), "d2c96961415890c44062752b");
}

TEST(ThumbnailCacheKey, TimesBefore1970CountAsZero) {
    const std::string zero = key_of("/photos/a.jpg", {0, 0, 0}, 64);
    // -1 s plus 999,999,999 ns is one nanosecond before 1970. Clamping the seconds alone would
    // leave the nanoseconds in the key and give a different digest.
    EXPECT_EQ(key_of("/photos/a.jpg", {0, -1, 999'999'999}, 64), zero);
    EXPECT_EQ(key_of("/photos/a.jpg", {0, -86400, 0}, 64), zero);
    // The first nanosecond after 1970 must stay distinct, so the clamp may not swallow small
    // positive times.
    EXPECT_NE(key_of("/photos/a.jpg", {0, 0, 1}, 64), zero);
}

// Each variant differs from the reference in one input only, so a field left out of the hash fails
// its own line.
TEST(ThumbnailCacheKey, EveryPartOfTheIdentityChangesIt) {
    const ThumbnailSourceStamp base{1000, 1700000000, 5};
    const std::string reference = key_of("/a/b.png", base, 360);
    // Twelve digest bytes, two hex digits each.
    EXPECT_EQ(reference.size(), 24u);
    EXPECT_EQ(reference.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(key_of("/a/c.png", base, 360), reference);
    EXPECT_NE(key_of("/a/./b.png", base, 360), reference) << "the path is taken exactly as given";
    EXPECT_NE(key_of("/a/b.png", {1001, 1700000000, 5}, 360), reference);
    EXPECT_NE(key_of("/a/b.png", {1000, 1700000001, 5}, 360), reference);
    EXPECT_NE(key_of("/a/b.png", {1000, 1700000000, 6}, 360), reference);
    EXPECT_NE(key_of("/a/b.png", base, 361), reference);
}

TEST(ClampThumbnailEdge, Table) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 64},      {10, 64},     {63, 64},     {64, 64},
                                                   {360, 360},   {1024, 1024}, {1025, 1024}, {5000, 1024},
                                                   {UINT32_MAX, 1024}};
    for (const auto& [requested, edge] : cases) EXPECT_EQ(clamp_thumbnail_edge(requested), edge) << requested;
    EXPECT_EQ(kDefaultThumbnailEdge, 360u);
}

TEST(ThumbnailCacheDir, IsThumbnailsUnderTheApplicationCache) {
    EXPECT_EQ(thumbnail_cache_dir("/home/u/.cache/morvane"), fs::path("/home/u/.cache/morvane/thumbnails"));
}

// The left colour fills the first w / 2 columns; with an odd width the middle column goes right,
// so 7 columns split 3 and 4.
RgbaImage filled(uint32_t w, uint32_t h, std::array<uint8_t, 4> left, std::array<uint8_t, 4> right) {
    RgbaImage image{w, h, std::vector<uint8_t>(RgbaImage::byte_size(w, h))};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                image.pixels[(size_t(y) * w + x) * 4 + c] = (x < w / 2 ? left : right)[size_t(c)];
            }
    return image;
}

TEST(ResizeThumbnail, SameSizeIsAnExactCopy) {
    RgbaImage image = filled(7, 5, {1, 2, 3, 4}, {250, 251, 252, 253});
    // Byte 13 is the green of pixel 3 in the top row. Changing it makes that row unlike the
    // others, so mixed-up rows would show.
    image.pixels[13] = 99;
    auto out = resize_thumbnail(image, 7, 5);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, image);
}

TEST(ResizeThumbnail, TransparentPixelsLendNoColour) {
    // Left half transparent red, right half opaque blue: weighting by alpha keeps red out of the
    // mixed pixels along the seam; straight filtering would tint them.
    const RgbaImage image = filled(64, 16, {255, 0, 0, 0}, {0, 0, 255, 255});
    // The seam at source column 32 lands exactly on output column 12 (32 * 24 / 64). Partly
    // transparent pixels therefore appear only if the filter reaches beyond the source pixels
    // directly under each output pixel.
    auto out = resize_thumbnail(image, 24, 6);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->pixels.size(), RgbaImage::byte_size(24, 6));
    bool saw_partial = false;
    for (size_t i = 0; i < out->pixels.size(); i += 4) {
        const uint8_t* p = &out->pixels[i];
        if (p[3] > 0) {
            EXPECT_EQ(p[0], 0) << "pixel " << i / 4 << " alpha " << int(p[3]);
        }
        // With opaque blue as the only contributor, weighted blue equals alpha: at alpha 100 it is
        // 100, and 100 * 255 / 100 gives back 255.
        if (p[3] > 0 && p[3] < 255) {
            saw_partial = true;
            EXPECT_EQ(p[2], 255) << "colour is divided back by alpha";
        }
    }
    EXPECT_TRUE(saw_partial) << "the seam should give partly transparent pixels";
}

TEST(ResizeThumbnail, RefusalsCarryTheirPrefix) {
    // A 10 x 10 RGBA picture needs 400 bytes, so this buffer is one short.
    RgbaImage short_buffer{10, 10, std::vector<uint8_t>(399)};
    auto wrap = resize_thumbnail(short_buffer, 5, 5);
    ASSERT_FALSE(wrap);
    EXPECT_TRUE(wrap.error().starts_with("cannot wrap thumbnail source: ")) << wrap.error();

    // The source is valid here, so the refusal comes from the zero width and carries the resize
    // prefix instead of the wrap one.
    const RgbaImage image = filled(10, 10, {0, 0, 0, 255}, {9, 9, 9, 255});
    auto zero = resize_thumbnail(image, 0, 5);
    ASSERT_FALSE(zero);
    EXPECT_TRUE(zero.error().starts_with("cannot resize thumbnail: ")) << zero.error();
}

}  // namespace
}  // namespace morvane::imaging
