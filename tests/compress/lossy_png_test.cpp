// quantize_png and its rules: colour limit and dithering from the quality, bit depth from the
// palette size, the index packing, tRNS, the chunk order, and what a decoder gets back.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "compress/lossy_png.hpp"
#include "imaging/helpers/pixel_helpers.hpp"
#include "imaging/image_loader.hpp"
#include "indexed_png_walk.hpp"
#include "support/fixtures.hpp"
#include "support/image_compare.hpp"

namespace morvane::compress {
namespace {

using imaging::PaletteRgba;
using imaging::RgbaImage;
using testing::Bytes;

// width x height, pixel i (row-major) takes colours[i % n]: every colour present, neighbours differ.
RgbaImage image_of_colours(uint32_t width, uint32_t height, const std::vector<PaletteRgba>& colours) {
    // Every colour appears only if there are at least as many pixels as colours. The tightest use
    // is 1 x 40 pixels with 40 colours. The colour list must not be empty, because its size is the
    // divisor below.
    RgbaImage image{width, height, std::vector<uint8_t>(RgbaImage::byte_size(width, height))};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const PaletteRgba& c = colours[(size_t{y} * width + x) % colours.size()];
            uint8_t* p = &image.pixels[(size_t{y} * width + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    return image;
}

// n well-separated opaque colours.
std::vector<PaletteRgba> distinct_colours(size_t n) {
    std::vector<PaletteRgba> out;
    // Entry 0 is (0, 40, 90) and entry 1 is (97, 97, 241). The multipliers are odd, so each
    // channel takes 256 different values before it repeats, and up to 256 entries are distinct.
    for (size_t i = 0; i < n; ++i)
        out.push_back({uint8_t((i * 97) % 256), uint8_t((i * 57 + 40) % 256), uint8_t((i * 151 + 90) % 256), 255});
    return out;
}

// ASSERT macros need a void function, so a failed decode is recorded with EXPECT and an empty
// image is returned.
RgbaImage decode(const Bytes& png) {
    auto loaded = imaging::load_image_rgba(png, false);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
    return loaded ? loaded->image : RgbaImage{};
}

RgbaImage photo(const char* name) { return decode(testing::read_file(testing::fixture_path(name))); }

// Folds a run of neighbouring IDAT chunks into one entry, so the expected lists do not depend on
// how the data was split. IDAT chunks separated by another chunk would still show up twice.
std::vector<std::string> collapsed_types(const testing::IndexedPng& png) {
    std::vector<std::string> out;
    for (const auto& t : png.chunk_types)
        if (out.empty() || t != "IDAT" || out.back() != "IDAT") out.push_back(t);
    return out;
}

TEST(LossyPngSettings, ColourLimitAndDitheringFollowTheQuality) {
    struct Case {
        int quality;
        int colours;
        float dithering;
    };
    // The colour limit doubles every 20 steps, 16 x 2^((q - 10) / 20), held between 16 and 256:
    // quality 55 gives 16 x 2^2.25 = 76. Dithering is ((q - 10) / 90) squared, held between 0 and
    // 1: quality 55 gives 0.5 squared = 0.25. Qualities 0 and 255 check the two clamps.
    const Case cases[] = {{0, 16, 0.0f},    {10, 16, 0.0f},   {30, 32, 0.0494f}, {50, 64, 0.1975f},
                          {55, 76, 0.25f},  {70, 128, 0.4444f}, {80, 181, 0.6049f}, {89, 247, 0.7705f},
                          {90, 256, 0.7901f}, {100, 256, 1.0f}, {255, 256, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        EXPECT_EQ(lossy_png_color_limit(uint8_t(c.quality)), c.colours);
        EXPECT_NEAR(lossy_png_dithering_level(uint8_t(c.quality)), c.dithering, 1e-4);
    }
}

TEST(LossyPngSettings, BitDepthFromPaletteSize) {
    // The sizes sit on both sides of each step: 2 and 3, 4 and 5, 16 and 17. An indexed PNG can
    // only have 1, 2, 4 or 8 bits.
    const std::pair<size_t, int> cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
    for (const auto& [n, bits] : cases) EXPECT_EQ(palette_bit_depth(n), bits) << n << " entries";
}

TEST(PackPaletteIndices, RowsStartOnByteBoundariesWithTheFirstPixelHigh) {
    struct Case {
        const char* name;
        Bytes indices;
        uint32_t width, height;
        uint8_t bits;
        Bytes packed;
    };
    // Each row is padded to a whole byte before the next begins. In the first case the ninth pixel
    // of row one is a 1 alone in its byte, hence 0x80, and row two starts afresh with 0x7F. In the
    // second, 3, 2, 1, 0 packs to 11 10 01 00 = 0xE4, and the last 1 becomes 0x40.
    const Case cases[] = {
        {"1 bit, 9 wide: second byte zero-filled", {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0}, 9, 2, 1,
         {0xAA, 0x80, 0x7F, 0x00}},
        {"2 bits", {3, 2, 1, 0, 1}, 5, 1, 2, {0xE4, 0x40}},
        {"4 bits, 3 wide", {1, 2, 3, 4, 5, 6}, 3, 2, 4, {0x12, 0x30, 0x45, 0x60}},
        {"4 bits, 1 wide: one byte per row, index high", {0xB, 0x7, 0x1}, 1, 3, 4, {0xB0, 0x70, 0x10}},
        {"only the low bits of an index", {0xFF, 0xFE, 0x13}, 3, 1, 1, {0xA0}},
        {"a short buffer counts as index 0", {5}, 2, 2, 4, {0x50, 0x00}},
        {"8 bits copies", {9, 8, 7, 6}, 2, 2, 8, {9, 8, 7, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pack_palette_indices(c.indices, c.width, c.height, c.bits), c.packed);
    }
}

TEST(QuantizePng, BitDepthAndPaletteFollowTheColourCountAndPixelsSurvive) {
    // The counts straddle the bit depth steps. Width 1 leaves a single index in each row, and
    // width 13 leaves a partly filled last byte at every depth below 8.
    for (const size_t n : {1, 2, 3, 4, 5, 16, 17, 40}) {
        for (const uint32_t width : {1u, 13u}) {
            SCOPED_TRACE(std::to_string(n) + " colours, width " + std::to_string(width));
            const RgbaImage image = image_of_colours(width, 40, distinct_colours(n));
            // Quality 100 allows 256 colours, more than any count here, so no colour has to be
            // merged and the round trip can be compared with the source.
            auto png = quantize_png(image, 100);
            ASSERT_TRUE(png.has_value()) << png.error();
            EXPECT_EQ(png->palette_size, n);
            const auto walk = testing::walk_indexed_png(png->bytes);
            EXPECT_EQ(walk.colour_type, 3);
            EXPECT_EQ(walk.interlace, 0);
            EXPECT_EQ(walk.bit_depth, palette_bit_depth(n));
            // PLTE holds just the used entries and is not filled up to what the bit depth could
            // address: 17 colours take 51 bytes although 8 bits could index 256.
            EXPECT_EQ(walk.plte.size(), 3 * n);
            EXPECT_FALSE(walk.has_trns);
            ASSERT_EQ(walk.rows.size(), 40u);
            for (uint32_t y = 0; y < walk.height; ++y) {
                // An index at or past the palette size would point to no colour, which makes the
                // PNG invalid.
                for (uint32_t x = 0; x < width; ++x) EXPECT_LT(size_t(testing::index_at(walk, x, y)), n);
                // Bits past the last pixel of a row are zero.
                const size_t used_bits = size_t{width} * size_t(walk.bit_depth);
                if (used_bits % 8 != 0) {
                    // 13 pixels at 4 bits use 52 bits, so 4 bits of the last byte are used and the
                    // mask is 0x0F. At 1 bit, 5 are used and the mask is 0x07.
                    const uint8_t tail_mask = uint8_t(0xFF >> (used_bits % 8));
                    EXPECT_EQ(walk.rows[y].back() & tail_mask, 0) << "row " << y;
                }
            }
            EXPECT_TRUE(testing::images_match(image, decode(png->bytes)));
        }
    }
}

TEST(QuantizePng, TrnsEndsAfterTheLastTranslucentEntry) {
    // Transparent background with opaque shapes: the one transparent entry comes first.
    RgbaImage cutout = image_of_colours(24, 24, distinct_colours(6));
    // Clears the left six columns and top six rows. The remaining 18 x 18 area still shows all six
    // colours, so with the transparent one the palette has seven entries.
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 24; ++x)
            if (x < 6 || y < 6) std::fill_n(&cutout.pixels[(size_t{y} * 24 + x) * 4], 4, uint8_t{0});
    auto png = quantize_png(cutout, 80);
    ASSERT_TRUE(png.has_value()) << png.error();
    auto walk = testing::walk_indexed_png(png->bytes);
    EXPECT_EQ(png->palette_size, 7);
    ASSERT_TRUE(walk.has_trns);
    // One byte is enough for seven entries, because a PNG decoder treats palette entries beyond
    // the end of tRNS as opaque. This works only while the transparent entry is first.
    EXPECT_EQ(walk.trns, Bytes{0});
    EXPECT_EQ(testing::index_at(walk, 0, 0), 0);
    const RgbaImage back = decode(png->bytes);
    EXPECT_EQ(back.pixels[3], 0);
    EXPECT_EQ(back.pixels[(10 * 24 + 10) * 4 + 3], 255);

    // Several alpha levels: tRNS runs exactly to the last entry that is not opaque.
    auto translucent = distinct_colours(8);
    // Entries 0, 2, 4 and 6 get alpha 40, 90, 140 and 190; the odd ones stay opaque.
    for (size_t i = 0; i < 8; i += 2) translucent[i].a = uint8_t(40 + 50 * (i / 2));
    png = quantize_png(image_of_colours(16, 16, translucent), 100);
    ASSERT_TRUE(png.has_value()) << png.error();
    walk = testing::walk_indexed_png(png->bytes);
    EXPECT_EQ(png->palette_size, 8);
    ASSERT_TRUE(walk.has_trns);
    // All four translucent entries lie within tRNS, and the next check shows that the last one
    // ends it. Together they leave no trailing 255 bytes, without fixing the order of the palette.
    EXPECT_EQ(std::count_if(walk.trns.begin(), walk.trns.end(), [](uint8_t a) { return a != 255; }), 4);
    EXPECT_NE(walk.trns.back(), 255);
    EXPECT_TRUE(testing::images_match(image_of_colours(16, 16, translucent), decode(png->bytes)));
}

TEST(QuantizePng, ChunkOrderWithAndWithoutProfileAndExif) {
    const Bytes profile = testing::counting_bytes(3000);
    const Bytes exif = testing::exif_block_with_orientation(1);
    RgbaImage with_alpha = image_of_colours(20, 10, distinct_colours(5));
    // One fully transparent pixel is enough to require a tRNS chunk.
    with_alpha.pixels[3] = 0;
    struct Case {
        const char* name;
        // A reference, so both images must be declared before the table and outlive it.
        const RgbaImage& image;
        bool icc, exif;
        std::vector<std::string> types;
    };
    const RgbaImage opaque = image_of_colours(20, 10, distinct_colours(5));
    // sRGB and iCCP replace each other: a profile drops the sRGB chunk. Both belong before PLTE,
    // while tRNS has to come after PLTE and before IDAT.
    const Case cases[] = {
        {"plain", opaque, false, false, {"IHDR", "sRGB", "PLTE", "IDAT", "IEND"}},
        {"profile", opaque, true, false, {"IHDR", "iCCP", "PLTE", "IDAT", "IEND"}},
        {"exif", opaque, false, true, {"IHDR", "sRGB", "PLTE", "eXIf", "IDAT", "IEND"}},
        {"everything", with_alpha, true, true, {"IHDR", "iCCP", "PLTE", "tRNS", "eXIf", "IDAT", "IEND"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty span stands for "no profile" or "no EXIF" and must leave the chunk out.
        auto png = quantize_png(c.image, 90, c.icc ? std::span<const uint8_t>(profile) : std::span<const uint8_t>(),
                                c.exif ? std::span<const uint8_t>(exif) : std::span<const uint8_t>());
        ASSERT_TRUE(png.has_value()) << png.error();
        const auto walk = testing::walk_indexed_png(png->bytes);
        EXPECT_EQ(collapsed_types(walk), c.types);
        if (walk.has_srgb) {
            EXPECT_EQ(walk.srgb, Bytes{0}) << "perceptual intent";
        }
        if (c.exif) {
            EXPECT_EQ(walk.exif, exif);
        }
        if (c.icc) {
            // Name, NUL, compression method 0, then the profile deflated.
            const auto nul = std::find(walk.iccp.begin(), walk.iccp.end(), 0);
            ASSERT_NE(nul, walk.iccp.end());
            ASSERT_LT(nul + 1, walk.iccp.end());
            EXPECT_EQ(*(nul + 1), 0);
            // The 16 spare bytes let a somewhat too long profile inflate and then fail the
            // comparison. `length` goes in as the capacity and comes back as the real size, which
            // the resize then applies.
            Bytes inflated(profile.size() + 16);
            uLongf length = inflated.size();
            // Skips the NUL and the compression method byte; the rest is a plain zlib stream.
            const Bytes z(nul + 2, walk.iccp.end());
            ASSERT_EQ(uncompress(inflated.data(), &length, z.data(), uLong(z.size())), Z_OK);
            inflated.resize(length);
            EXPECT_EQ(inflated, profile);
        }
    }
}

// Averages over all four channels, in levels of 0 to 255. For opaque pictures alpha adds nothing
// to the sum but still counts in the divisor. Both images must have the same size.
double mean_abs_error(const RgbaImage& a, const RgbaImage& b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / double(a.pixels.size());
}

TEST(QuantizePng, PhotoAtLowAndHighQuality) {
    const RgbaImage coffee = photo("coffee.png");
    // Quality 10 allows 16 colours without dithering. Qualities 90 and 100 both allow 256 and
    // differ in dithering strength, 0.79 against 1.
    auto low = quantize_png(coffee, 10);
    auto high = quantize_png(coffee, 90);
    auto best = quantize_png(coffee, 100);
    ASSERT_TRUE(low && high && best);
    EXPECT_LE(low->palette_size, 16);
    EXPECT_EQ(testing::walk_indexed_png(low->bytes).bit_depth, palette_bit_depth(low->palette_size));
    EXPECT_GT(high->palette_size, 16);
    EXPECT_LE(best->palette_size, 256);
    EXPECT_EQ(testing::walk_indexed_png(best->bytes).bit_depth, 8);
    EXPECT_LT(low->bytes.size(), high->bytes.size());
    const double low_error = mean_abs_error(coffee, decode(low->bytes));
    const double best_error = mean_abs_error(coffee, decode(best->bytes));
    EXPECT_LT(best_error, low_error);
    EXPECT_LT(best_error, 4.0);
    EXPECT_TRUE(testing::images_match(coffee, decode(best->bytes), {24, 0.02, 128}));
    // Index rows are never filtered: prediction between palette indices only hurts deflate.
    const auto filters = testing::walk_indexed_png(best->bytes).filters;
    // One filter byte per row, and each must be 0, the PNG type "None".
    EXPECT_EQ(std::count(filters.begin(), filters.end(), 0), long(coffee.height));
}

TEST(QuantizePng, QualityTenIsNotDithered) {
    // A grey ramp: without dithering each row is a staircase (never darker further right); error
    // diffusion would scatter neighbouring levels and break that.
    RgbaImage ramp{512, 16, std::vector<uint8_t>(RgbaImage::byte_size(512, 16))};
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 512; ++x) {
            uint8_t* p = &ramp.pixels[(size_t{y} * 512 + x) * 4];
            // 512 columns give each of the 256 greys two pixels, far more levels than the 16
            // colours quality 10 allows, so the quantizer has to make steps.
            p[0] = p[1] = p[2] = uint8_t(x / 2), p[3] = 255;
        }
    // Counts the pixels whose red value is lower than that of their left neighbour. The ramp is
    // grey and only rises to the right, so one channel is enough and a plain staircase gives 0.
    const auto staircase_breaks = [&](uint8_t quality) {
        auto png = quantize_png(ramp, quality);
        EXPECT_TRUE(png.has_value());
        const RgbaImage back = decode(png->bytes);
        int breaks = 0;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 1; x < 512; ++x)
                breaks += back.pixels[(size_t{y} * 512 + x) * 4] < back.pixels[(size_t{y} * 512 + x - 1) * 4];
        return breaks;
    };
    EXPECT_EQ(staircase_breaks(10), 0);
    // The 0.31 is ((60 - 10) / 90) squared. This is the counterpart to the check above: it shows
    // that the count does react to dithering.
    EXPECT_GT(staircase_breaks(60), 0) << "dithering at 0.31 should show";
}

TEST(QuantizePng, RefusesBadInput) {
    EXPECT_EQ(quantize_png(RgbaImage{0, 4, {}}, 80).error(), "invalid image dimensions (0x4)");
    // 4 x 4 pixels need 64 bytes and the buffer has 60. The dimensions themselves are valid, so
    // this gets past the size check and fails with a different message.
    const auto short_buffer = quantize_png(RgbaImage{4, 4, std::vector<uint8_t>(60)}, 80);
    ASSERT_FALSE(short_buffer.has_value());
    EXPECT_TRUE(short_buffer.error().starts_with("PNG quantizer input failed: ")) << short_buffer.error();
}

}  // namespace
}  // namespace morvane::compress
