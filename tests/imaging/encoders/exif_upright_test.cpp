// extract_exif_upright: which containers give their EXIF block, and that only the IFD0
// Orientation value changes (to 1) while every other byte is kept.
#include <gtest/gtest.h>

#include <zlib.h>

#include "container_walk.hpp"
#include "imaging/encoders/encoders.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging {
namespace {

using testing::Bytes;

// One 12-byte IFD entry before it is serialised. The value is a number rather than file bytes:
// tiff_block writes it in the chosen byte order and, for a single SHORT (type 3, count 1), keeps
// its low 16 bits.
struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
};

// A TIFF block: header, IFD0 with `entries` (values given as the 4-byte field, SHORT values in
// its first two bytes), next-IFD 0, then `tail` bytes.
Bytes tiff_block(bool big_endian, const std::vector<Entry>& entries, const Bytes& tail = {}) {
    Bytes b;
    auto u16 = [&](uint16_t v) {
        if (big_endian) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto u32 = [&](uint32_t v) {
        if (big_endian) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    // The lambdas hold b by reference, so they append after this header even though it is assigned
    // later than they are defined.
    b = big_endian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    // IFD0 starts right behind the 8-byte header. value_at has the same offset built in, so the
    // two must change together.
    u32(8);
    u16(uint16_t(entries.size()));
    for (const Entry& e : entries) {
        u16(e.tag), u16(e.type), u32(e.count);
        // A single SHORT fills two bytes of the four-byte field and 0xBEEF marks the other two, so
        // a patch that wrote all four would be noticed. Little-endian, value 6 becomes 06 00 EF
        // BE.
        if (e.type == 3 && e.count == 1) u16(uint16_t(e.value)), u16(0xBEEF);
        else u32(e.value);
    }
    u32(0);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Value field of entry i of IFD0 at offset 8.
size_t value_at(size_t i) { return 8 + 2 + 12 * i + 8; }

// The block is taken by value, so the caller's input stays as it was and the result can serve as
// the expected output. Two bytes change: v = 1 is written as 00 01 big-endian and 01 00
// little-endian.
Bytes with_short(Bytes block, size_t at, uint16_t v, bool big_endian) {
    block[at] = big_endian ? uint8_t(v >> 8) : uint8_t(v);
    block[at + 1] = big_endian ? uint8_t(v) : uint8_t(v >> 8);
    return block;
}

// The payload goes in as given; a caller that wants an EXIF segment wraps the block with exif_app1
// first.
Bytes jpeg_with_app1(const Bytes& payload) {
    testing::JpegFixture o;
    o.markers.push_back({0xE1, payload});
    return testing::make_jpeg(testing::test_pattern(8, 8), o);
}

// TIFF offsets count from the start of the block, behind these six signature bytes, so the
// signature has to be gone from what extract_exif_upright returns.
Bytes exif_app1(const Bytes& block) {
    Bytes p = {'E', 'x', 'i', 'f', 0, 0};
    p.insert(p.end(), block.begin(), block.end());
    return p;
}

TEST(ExtractExifUpright, OrientationResetInEveryContainer) {
    for (const bool big : {true, false}) {
        // Orientation is the middle one of three entries and five bytes follow the IFD, so changes
        // before, after or beyond the patched entry would all show.
        const Bytes block = tiff_block(big, {{0x010F, 2, 4, 0x43616D00}, {0x0112, 3, 1, 6}, {0x0131, 2, 4, 0x58595A00}},
                                       Bytes{9, 8, 7, 6, 5});
        // value_at(1) is 8 + 2 + 12 + 8 = 30, so the expected block differs from the input in
        // bytes 30 and 31.
        const Bytes upright = with_short(block, value_at(1), 1, big);
        testing::WebpFixture webp;
        webp.exif = block;
        testing::PngFixture png;
        png.exif = block;
        struct Case {
            const char* name;
            Bytes file;
        };
        // The JPEG payload needs the "Exif" signature in front, while the PNG and WebP fixtures
        // are handed the bare TIFF block.
        const Case cases[] = {
            {"JPEG APP1", jpeg_with_app1(exif_app1(block))},
            {"PNG eXIf", testing::make_png(testing::test_pattern(4, 4), png)},
            {"WebP EXIF", testing::make_webp(testing::test_pattern(4, 4), webp)},
        };
        for (const Case& c : cases) {
            const auto got = extract_exif_upright(c.file);
            ASSERT_TRUE(got) << c.name << (big ? " big" : " little");
            // Only the value moves from 6 to 1; the field's padding (0xBEEF) and every other byte stay.
            EXPECT_EQ(*got, upright) << c.name << (big ? " big" : " little");
        }
    }
}

TEST(ExtractExifUpright, WhichEntryIsPatched) {
    const bool big = false;
    struct Case {
        const char* name;
        Bytes block;
        Bytes expected;
    };
    const Bytes wrong_type_first = tiff_block(big, {{0x0112, 4, 1, 6}, {0x0112, 3, 1, 8}});
    // With count 2 the field is written as one 32-bit number: 0x00080006 becomes 06 00 08 00, the
    // two SHORTs 6 and 8.
    const Bytes two_counts = tiff_block(big, {{0x0112, 3, 2, 0x00080006}});
    const Bytes two_good = tiff_block(big, {{0x0112, 3, 1, 3}, {0x0112, 3, 1, 5}});
    // Apart from the byte-order letters this reads like a little-endian header: 42, IFD offset 8,
    // then an entry count of 1.
    const Bytes not_tiff = {'X', 'X', 42, 0, 8, 0, 0, 0, 1, 0};
    Bytes truncated_ifd = tiff_block(big, {{0x0100, 3, 1, 10}, {0x0112, 3, 1, 6}});
    // The second entry spans bytes 22 to 33 and the cut is at 28, in the middle of its count
    // field, while the IFD still announces two entries.
    truncated_ifd.resize(value_at(1) - 2);  // the orientation entry no longer fits
    const Case cases[] = {
        {"first entry has the wrong type: the next good one is patched", wrong_type_first,
         with_short(wrong_type_first, value_at(1), 1, big)},
        {"count 2 is not an orientation", two_counts, two_counts},
        {"only the first good entry changes", two_good, with_short(two_good, value_at(0), 1, big)},
        {"not a TIFF structure: unchanged", not_tiff, not_tiff},
        {"entry outside the block: unchanged", truncated_ifd, truncated_ifd},
        {"already upright", testing::exif_block_with_orientation(1), testing::exif_block_with_orientation(1)},
    };
    for (const Case& c : cases) {
        const auto got = extract_exif_upright(jpeg_with_app1(exif_app1(c.block)));
        // A block that cannot be patched must still be returned; getting no value fails here even
        // for the "unchanged" cases.
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

// libpng will not write an empty eXIf chunk, so it is spliced in after IHDR by hand.
Bytes png_with_empty_exif() {
    Bytes png = testing::make_png(testing::test_pattern(4, 4));
    // The 8-byte signature, then IHDR with 12 bytes of length, type and CRC around 13 bytes of
    // data: offset 33.
    const size_t after_ihdr = 8 + 12 + 13;
    Bytes chunk = {0, 0, 0, 0, 'e', 'X', 'I', 'f'};
    // A PNG CRC covers type and data but not the length field, so it starts at byte 4 and, with no
    // data, runs over the four type letters.
    const uLong crc = crc32(0, chunk.data() + 4, 4);
    chunk.insert(chunk.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    png.insert(png.begin() + after_ihdr, chunk.begin(), chunk.end());
    return png;
}

TEST(ExtractExifUpright, NothingOrEmpty) {
    testing::WebpFixture prefixed;
    prefixed.exif = exif_app1(testing::exif_block_with_orientation(6));

    EXPECT_FALSE(extract_exif_upright(testing::make_png(testing::test_pattern(4, 4)))) << "PNG without eXIf";
    EXPECT_FALSE(extract_exif_upright(testing::make_jpeg(testing::test_pattern(4, 4)))) << "JPEG without APP1";
    EXPECT_FALSE(extract_exif_upright(jpeg_with_app1({'E', 'x', 'i', 'f', 0, 0}))) << "APP1 with only the signature";
    EXPECT_FALSE(extract_exif_upright(Bytes{0xFF, 0xD8, 0xFF})) << "shorter than 4 bytes";
    EXPECT_FALSE(extract_exif_upright(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0})) << "unknown container";
    testing::TiffPage page = testing::tiff_page_from(testing::test_pattern(4, 4), testing::TiffPage::Kind::Rgb);
    // The file does carry an orientation, so a missing result cannot be put down to there being
    // nothing to find.
    page.orientation = 6;
    EXPECT_FALSE(extract_exif_upright(testing::make_tiff({page}))) << "a TIFF file's own directories";

    // A present but empty value differs from no value: the chunk exists and holds zero bytes.
    const auto empty = extract_exif_upright(png_with_empty_exif());
    ASSERT_TRUE(empty) << "an empty eXIf chunk is an empty block";
    EXPECT_TRUE(empty->empty());

    // Some writers keep "Exif\0\0" inside the WebP chunk: it is not part of the block.
    EXPECT_EQ(extract_exif_upright(testing::make_webp(testing::test_pattern(4, 4), prefixed)),
              testing::exif_block_with_orientation(1));
}

TEST(ExtractExifUpright, OurOwnJpegHandsItsExifOn) {
    const Bytes exif = testing::exif_block_with_orientation(6, true);
    // Two by two RGB pixels take 12 bytes. The block goes in without a signature, and the
    // extraction must give it back without one and with Orientation 1.
    auto jpeg = encode_jpeg(RgbImage{2, 2, Bytes(12, 90)}, 80, {}, exif);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(extract_exif_upright(*jpeg), testing::exif_block_with_orientation(1, true));
}

TEST(CheckOutputDimensions, Table) {
    struct Case {
        OutputFormat format;
        uint32_t w, h;
        const char* error;  // nullptr: accepted
    };
    // Each limit is tried at its last accepted value and one above, on either side. A zero side is
    // reported ahead of the limit: 70000x0 as WebP is called invalid, not too large.
    const Case cases[] = {
        {OutputFormat::Jpeg, 1, 1, nullptr},
        {OutputFormat::Jpeg, 65500, 65500, nullptr},
        {OutputFormat::Jpeg, 65501, 1, "JPEG dimensions 65501x1 exceed the 65500px limit"},
        {OutputFormat::Jpeg, 1, 4294967295u, "JPEG dimensions 1x4294967295 exceed the 65500px limit"},
        {OutputFormat::Webp, 16383, 16383, nullptr},
        {OutputFormat::Webp, 16384, 10, "WebP dimensions 16384x10 exceed the 16383px limit"},
        {OutputFormat::Webp, 10, 16384, "WebP dimensions 10x16384 exceed the 16383px limit"},
        {OutputFormat::Png, 16384, 10, nullptr},
        {OutputFormat::Png, 4294967295u, 4294967295u, nullptr},
        {OutputFormat::Jpeg, 0, 0, "invalid image dimensions (0x0)"},
        {OutputFormat::Png, 0, 7, "invalid image dimensions (0x7)"},
        {OutputFormat::Webp, 70000, 0, "invalid image dimensions (70000x0)"},
    };
    for (const Case& c : cases) {
        const auto got = check_output_dimensions(c.format, c.w, c.h);
        if (c.error == nullptr) {
            // The streamed text is evaluated only when the check fails, so error() is not asked of
            // a successful result.
            EXPECT_TRUE(got) << c.w << "x" << c.h << ": " << got.error();
        } else {
            ASSERT_FALSE(got) << c.w << "x" << c.h;
            EXPECT_EQ(got.error(), c.error);
        }
    }
    // Pins the numbers behind the enumerators, so reordering them fails here.
    EXPECT_EQ(static_cast<int>(OutputFormat::Jpeg), 0);
    EXPECT_EQ(static_cast<int>(OutputFormat::Png), 1);
    EXPECT_EQ(static_cast<int>(OutputFormat::Webp), 2);
}

}  // namespace
}  // namespace morvane::imaging
