// The EXIF field list: directories, contexts, loops, caps, typed values, names and display texts.
#include "imaging/exif/exif_fields.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "exif_builders.hpp"

namespace morvane::imaging::exif {
namespace {

using test::ascii_field;
using test::Bytes;
using test::Field;
using test::long_field;
using test::short_field;
using test::Writer;

// Numerator and denominator form one component, hence count 1 with 8 bytes. Passing type 10 makes
// it signed without changing the bytes.
Field rational(bool big, uint16_t tag, uint32_t n, uint32_t d, uint16_t type = 5) {
    Writer w(big);
    w.u32(n).u32(d);
    return {tag, type, 1, w.take()};
}

// IFD0 at 8 pointing to an Exif IFD (with an Interop IFD) and a GPS IFD, then IFD1.
Bytes nested_block(bool big) {
    Writer w(big);
    w.text(big ? "MM" : "II").u16(42).u32(8);
    // IFD0: 3 entries -> 2 + 36 + 4 = 42 bytes, no out-of-line data besides the Make text (5 bytes+pad).
    const uint32_t ifd0 = 8, exif = 60, interop = 90, gps = 110, ifd1 = 140;
    test::write_ifd(w, {ascii_field(0x010F, "Acme"), long_field(big, 0x8769, {exif}), long_field(big, 0x8825, {gps})}, ifd1);
    // Zero-fills up to the next directory's offset. If a directory grew past that offset, this
    // would cut its end off instead.
    w.data().resize(exif, 0);
    test::write_ifd(w, {short_field(big, 0x8827, {200}), long_field(big, 0xA005, {interop})});
    w.data().resize(interop, 0);
    test::write_ifd(w, {ascii_field(0x0001, "R98")});
    w.data().resize(gps, 0);
    test::write_ifd(w, {ascii_field(0x0001, "N")});
    w.data().resize(ifd1, 0);
    test::write_ifd(w, {long_field(big, 0x0201, {0}), long_field(big, 0x0202, {1234})});
    static_cast<void>(ifd0);
    return w.take();
}

TEST(ExifFields, DirectoriesContextsAndFind) {
    for (const bool big : {false, true}) {
        const auto fields = read_exif_fields(nested_block(big));
        ASSERT_TRUE(fields) << big;
        // Tag alone does not identify a field here: 0x0001 occurs in both GPS and Interop.
        std::vector<std::tuple<uint16_t, FieldContext, uint32_t>> seen;
        for (const auto& f : fields->fields) seen.emplace_back(f.tag, f.context, f.directory);
        const std::vector<std::tuple<uint16_t, FieldContext, uint32_t>> expected{
            {0x010F, FieldContext::Tiff, 0},    {0x8769, FieldContext::Tiff, 0}, {0x8825, FieldContext::Tiff, 0},
            {0x8827, FieldContext::Exif, 0},    {0xA005, FieldContext::Exif, 0}, {0x0001, FieldContext::Gps, 0},
            {0x0001, FieldContext::Interop, 0}, {0x0201, FieldContext::Tiff, 1}, {0x0202, FieldContext::Tiff, 1}};
        // The order matters too. Exif and GPS, which IFD0 points to, come before Interop, which is
        // one level deeper, and IFD1 comes last.
        EXPECT_EQ(seen, expected) << big;
        const ExifField* iso = fields->find(0x8827, FieldContext::Exif);
        ASSERT_TRUE(iso);
        EXPECT_EQ(field_unsigned(*iso), 200u);
        EXPECT_EQ(exif_display_text(*iso), "200");
        EXPECT_EQ(field_unsigned(*fields->find(0x0202, FieldContext::Tiff, 1)), 1234u);
        // The tag exists in IFD1 alone, so asking for directory 0 must not fall through to it.
        EXPECT_EQ(fields->find(0x0202, FieldContext::Tiff, 0), nullptr);
        EXPECT_EQ(exif_display_text(*fields->find(0x0001, FieldContext::Gps)), "N");
    }
}

TEST(ExifFields, LoopsEndQuietlyAndDirectoriesAreCapped) {
    // IFD0 links to itself; the Exif pointer points back at IFD0.
    Writer w(false);
    w.text("II").u16(42).u32(8);
    // The directory sits at 8, and both its Exif pointer and its link lead back to 8. Reading it
    // once gives the single field expected below.
    test::write_ifd(w, {long_field(false, 0x8769, {8})}, 8);
    const auto looped = read_exif_fields(w.take());
    ASSERT_TRUE(looped);
    EXPECT_EQ(looped->fields.size(), 1u);

    // A chain of 100 directories: only 64 are read.
    Writer chain(false);
    chain.text("II").u16(42).u32(8);
    for (uint32_t i = 0; i < 100; ++i) {
        // One entry with an inline value takes 2 + 12 + 4 = 18 bytes, so the next directory starts
        // 18 past the current end: the first, at 8, links to 26. The last gets 0, which ends the
        // chain.
        const uint32_t next = i + 1 < 100 ? static_cast<uint32_t>(chain.size() + 18) : 0;
        test::write_ifd(chain, {short_field(false, 0x0112, {1})}, next);
    }
    const auto capped = read_exif_fields(chain.take());
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->fields.size(), kMaxDirectories);
    EXPECT_EQ(capped->fields.back().directory, kMaxDirectories - 1);
    // The header is well formed but the offset of IFD0 is 0, so there is no directory to read and
    // no list is returned.
    EXPECT_FALSE(read_exif_fields(Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}));
}

TEST(ExifFields, HugeCountsShowTheirFirstComponentsAndTheCount) {
    Bytes many;
    for (uint32_t i = 0; i < 40; ++i) many.insert(many.end(), {static_cast<uint8_t>(i), 0});
    // The second field claims 0x40000000 SHORTs, 2 GiB of data, while supplying none.
    const Bytes block = test::make_tiff(false, {{0x0111, 3, 40, many}, {0x9999, 3, 0x40000000, {}}});
    const auto fields = read_exif_fields(block);
    ASSERT_TRUE(fields);
    const std::string text = exif_display_text(fields->fields[0]);
    EXPECT_TRUE(text.starts_with("0 1 2 3")) << text;
    EXPECT_TRUE(text.ends_with(" … (40 values)")) << text;
    // A count whose data lies outside the block is unreadable, and costs nothing.
    EXPECT_FALSE(fields->fields[1].readable);
    EXPECT_EQ(fields->fields[1].count, 0x40000000u);
    EXPECT_EQ(exif_display_text(fields->fields[1]), "");
}

TEST(ExifFields, ThirteenTypesAndUnits) {
    Writer f(false), d(false);
    float fv = 1.5f;
    uint32_t fbits;
    // Copies the bit pattern unchanged; a numeric conversion would turn 1.5 into 1.
    std::memcpy(&fbits, &fv, 4);
    f.u32(fbits);
    double dv = -2.25;
    uint64_t dbits;
    std::memcpy(&dbits, &dv, 8);
    // Low half first, so the eight bytes come out in little-endian order as one DOUBLE.
    d.u32(static_cast<uint32_t>(dbits)).u32(static_cast<uint32_t>(dbits >> 32));
    const Bytes exif = test::make_tiff(false, {
        {0x0001, 1, 2, {7, 9}},                        // BYTE
        ascii_field(0x0002, "text"),                   // ASCII
        short_field(false, 0x0003, {65535}),           // SHORT
        long_field(false, 0x0004, {4000000000u}),      // LONG
        rational(false, 0x0005, 3, 4),                 // RATIONAL
        {0x0006, 6, 1, {0xFE}},                        // SBYTE
        {0x0007, 7, 3, {1, 2, 3}},                     // UNDEFINED
        {0x0008, 8, 1, {0xFF, 0xFF}},                  // SSHORT
        long_field(false, 0x0009, {0xFFFFFFFEu}),      // SLONG (type patched below)
        rational(false, 0x000A, 0xFFFFFFFFu, 2, 10),   // SRATIONAL
        {0x000B, 11, 1, f.take()},                     // FLOAT
        {0x000C, 12, 1, d.take()},                     // DOUBLE
        long_field(false, 0x000D, {26}),               // IFD (type patched below)
    });
    Bytes patched = exif;
    const auto reader = TiffReader::open(patched);
    ASSERT_TRUE(reader);
    // Patch the types of entries 9 and 13 (SLONG, IFD) in place.
    const size_t first_entry = 8 + 2;
    // Entry n starts at 10 + 12n and its type is 2 bytes in, so index 8 is patched at byte 108. In
    // little-endian the low byte comes first and the high one is already zero. Both new types are
    // four bytes wide like LONG, so count and data stay valid.
    patched[first_entry + 8 * 12 + 2] = 9;
    patched[first_entry + 12 * 12 + 2] = 13;
    const auto fields = read_exif_fields(patched);
    ASSERT_TRUE(fields);
    std::vector<std::string> texts;
    for (const auto& field : fields->fields) texts.push_back(exif_display_text(field));
    // Signed types read the same bits differently: SBYTE 0xFE and SLONG 0xFFFFFFFE both give -2,
    // and 0xFFFFFFFF over 2 gives -0.5.
    EXPECT_EQ(texts, (std::vector<std::string>{"7 9", "text", "65535", "4000000000", "0.75", "-2", "3 bytes", "-1", "-2",
                                               "-0.5", "1.5", "-2.25", "26"}));
    EXPECT_EQ(field_unsigned(fields->fields[5]), std::nullopt);  // a negative SBYTE is not unsigned
    EXPECT_EQ(field_unsigned(fields->fields[12]), 26u);

    // Built directly, with the data still in stored byte order: 42 over 10 gives 4.2. The unit
    // appears just in the second call.
    ExifField focal{0x920A, FieldContext::Exif, 0, 5, 1, ByteOrder::Little, {42, 0, 0, 0, 10, 0, 0, 0}};
    EXPECT_EQ(exif_display_text(focal), "4.2");
    EXPECT_EQ(exif_display_text_with_unit(focal), "4.2 mm");
    // A fraction of a second stays a fraction, where the plain RATIONAL 3/4 above was shown as
    // 0.75.
    ExifField shutter{0x829A, FieldContext::Exif, 0, 5, 1, ByteOrder::Little, {1, 0, 0, 0, 125, 0, 0, 0}};
    EXPECT_EQ(exif_display_text_with_unit(shutter), "1/125 s");
    ExifField aperture{0x829D, FieldContext::Exif, 0, 5, 1, ByteOrder::Little, {18, 0, 0, 0, 10, 0, 0, 0}};
    EXPECT_EQ(exif_display_text_with_unit(aperture), "f/1.8");
    // 0x19 combines bit 0, flash fired, with 0x18, the EXIF value for auto mode.
    ExifField flash{0x9209, FieldContext::Exif, 0, 3, 1, ByteOrder::Little, {0x19, 0}};
    EXPECT_EQ(exif_display_text(flash), "Fired, auto mode");
}

TEST(ExifFields, TagNames) {
    EXPECT_EQ(exif_tag_name(0x8827, FieldContext::Exif), "PhotographicSensitivity");
    EXPECT_EQ(exif_tag_name(0x010F, FieldContext::Tiff), "Make");
    // Names depend on the context as well as the number, so the same tag can mean different things
    // in GPS and Interop.
    EXPECT_EQ(exif_tag_name(0x0002, FieldContext::Gps), "GPSLatitude");
    EXPECT_EQ(exif_tag_name(0x0001, FieldContext::Interop), "InteroperabilityIndex");
    EXPECT_EQ(exif_tag_name(0xA431, FieldContext::Exif), "BodySerialNumber");
    EXPECT_EQ(exif_tag_name(0x1234, FieldContext::Tiff), "Tag 0x1234");
    // Unknown tags fall back to four uppercase hex digits, with leading zeros kept.
    EXPECT_EQ(exif_tag_name(0x00AB, FieldContext::Gps), "Tag 0x00AB");
}

}  // namespace
}  // namespace morvane::imaging::exif
