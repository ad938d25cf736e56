// TIFF/IFD reading: entries and their places in the block, scalar values, sub-directories,
// chain loop protection and directories that claim more than the block holds.
#include "imaging/exif/ifd_reader.hpp"

#include <gtest/gtest.h>

#include "exif_builders.hpp"

namespace morvane::imaging::exif {
namespace {

using namespace test;

// The helper's block is an eight-byte header followed by IFD0 with five entries. Running the same
// checks for II and MM shows that places in the block do not depend on the byte order, while the
// numbers read from it come out equal.
TEST(ExifIfdReader, ReadsEntriesInBothByteOrders) {
    for (bool big : {false, true}) {
        const Bytes block = make_orientation_tiff(big, 6);
        const auto tiff = TiffReader::open(block);
        ASSERT_TRUE(tiff.has_value());
        EXPECT_EQ(tiff->byte_order(), big ? ByteOrder::Big : ByteOrder::Little);
        EXPECT_EQ(tiff->ifd0_offset(), 8u);
        const auto ifd0 = tiff->read_ifd0();
        ASSERT_TRUE(ifd0.has_value());
        EXPECT_EQ(ifd0->declared_count, 5);
        EXPECT_EQ(ifd0->readable_count, 5);
        EXPECT_EQ(ifd0->next_offset, 0u);

        const auto make = tiff->read_entry(*ifd0, 0);
        ASSERT_TRUE(make.has_value());
        EXPECT_EQ(make->tag, 0x010F);
        EXPECT_EQ(make->type, 2);
        EXPECT_EQ(make->count, 12u);
        // The directory starts at 8 with a two-byte entry count, so entry 0 sits at 10 and entry i
        // at 10 + 12 * i.
        EXPECT_EQ(make->entry_offset, 10u);
        const auto at = tiff->data_offset(*make);
        ASSERT_TRUE(at.has_value());
        // Twelve ASCII bytes do not fit the four-byte value field, so the field holds the offset
        // of the text instead of the text.
        EXPECT_EQ(*at, make->value_field);
        // The count of 12 includes the closing NUL; 11 bytes are read so that the string compares
        // equal to the plain text.
        std::string text(11, '\0');
        ASSERT_TRUE(tiff->read_bytes(*at, std::span(reinterpret_cast<uint8_t*>(text.data()), text.size())));
        EXPECT_EQ(text, "Morvane Cam");

        const auto orientation = tiff->find_entry(*ifd0, kTagOrientation);
        ASSERT_TRUE(orientation.has_value());
        EXPECT_EQ(orientation->entry_offset, 10u + 2 * 12);
        EXPECT_TRUE(orientation->is_inline());
        EXPECT_EQ(tiff->read_unsigned(*orientation), 6u);
        EXPECT_FALSE(tiff->find_entry(*ifd0, 0x9999).has_value());
        // Indexes run from 0 to readable_count - 1, so 5 is the first one refused.
        EXPECT_FALSE(tiff->read_entry(*ifd0, 5).has_value());
    }
}

TEST(ExifIfdReader, EntryOffsetAllowsPatchingTheValueInPlace) {
    // What the upright copy of a block needs: rewrite orientation 6 to 1, nothing else changes.
    const Bytes original = make_orientation_tiff(true, 6);
    Bytes block = original;
    const auto tiff = TiffReader::open(block);
    const auto entry = tiff->find_entry(*tiff->read_ifd0(), kTagOrientation);
    ASSERT_TRUE(entry.has_value());
    // An entry is tag (2 bytes), type (2), count (4), then the value field at +8. A big-endian
    // SHORT lies in the first two bytes of that field, so 6 is stored as 00 06 and 1 as 00 01. In
    // a little-endian block the two bytes would swap places.
    block[entry->entry_offset + 8] = 0;
    block[entry->entry_offset + 9] = 1;

    const auto patched = TiffReader::open(block);
    EXPECT_EQ(patched->read_unsigned(*patched->find_entry(*patched->read_ifd0(), kTagOrientation)), 1u);
    size_t differing = 0;
    for (size_t i = 0; i < block.size(); ++i) differing += block[i] != original[i];
    EXPECT_EQ(differing, 1u);  // only the low byte of the big-endian value
}

TEST(ExifIfdReader, ScalarValues) {
    const bool big = false;
    // Three BYTE values stay inside the value field and leave a fourth byte there that belongs to
    // no element.
    Field bytes{0x0001, 1, 3, {7, 8, 9}};
    Field shorts = short_field(big, 0x0002, {10, 20, 30});  // 6 bytes: out of line
    Field longs = long_field(big, 0x0003, {0xDEADBEEF});
    // A RATIONAL is two 32-bit numbers, so the data of two LONGs is reused; type and count are
    // then changed so that the eight bytes form one value.
    Field rational = long_field(big, 0x0004, {1, 2});
    rational.type = 5;
    rational.count = 1;
    Field unknown{0x0005, 99, 1, {1, 0, 0, 0}};
    // Type IFD is a four-byte offset laid out like a LONG, and read_unsigned must accept it as a
    // number.
    Field ifd_pointer = long_field(big, 0x0006, {1234});
    ifd_pointer.type = kTypeIfd;
    const Bytes block = make_tiff(big, {bytes, shorts, longs, rational, unknown, ifd_pointer});
    const auto tiff = TiffReader::open(block);
    const auto ifd0 = *tiff->read_ifd0();
    // Dereferences without a check, so it may be used just for tags put into the block above.
    auto entry = [&](uint16_t tag) { return *tiff->find_entry(ifd0, tag); };

    EXPECT_EQ(tiff->read_unsigned(entry(1), 0), 7u);
    EXPECT_EQ(tiff->read_unsigned(entry(1), 2), 9u);
    // The limit is the entry's count, not the size of the field: index 3 is refused although a
    // byte is there.
    EXPECT_FALSE(tiff->read_unsigned(entry(1), 3).has_value());
    EXPECT_FALSE(entry(2).is_inline());
    EXPECT_EQ(tiff->read_unsigned(entry(2), 2), 30u);
    EXPECT_EQ(tiff->read_unsigned(entry(3)), 0xDEADBEEFu);
    EXPECT_FALSE(tiff->read_unsigned(entry(4)).has_value());  // RATIONAL is not a plain number
    EXPECT_FALSE(tiff->data_offset(entry(5)).has_value());    // unknown type: size unknown
    EXPECT_EQ(tiff->read_unsigned(entry(6)), 1234u);
}

TEST(ExifIfdReader, TypeSizes) {
    // The index is the type code: 3 (SHORT) gives 2, 5 (RATIONAL) gives 8 and 13 (IFD) gives 4.
    // Codes 0 and 14 give 0, which stands for an unknown size.
    const uint8_t expected[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0};
    for (uint16_t type = 0; type < std::size(expected); ++type) EXPECT_EQ(tiff_type_size(type), expected[type]) << type;
    EXPECT_EQ(tiff_type_size(0xFFFF), 0);
}

TEST(ExifIfdReader, CountTimesSizeIsSixtyFourBit) {
    Field doubles{0x0001, 12, 0xFFFFFFFFu, {0, 0, 0, 8}};
    // If the product wrapped to 0, the entry would look inline and read_unsigned would return the
    // 1 stored here.
    Field longs{0x0002, 4, 0x40000000u, {1, 0, 0, 0}};  // 4 GiB: a 32-bit product would be 0
    const Bytes block = make_tiff(false, {doubles, longs});
    const auto tiff = TiffReader::open(block);
    const auto ifd0 = *tiff->read_ifd0();
    const auto d = *tiff->read_entry(ifd0, 0);
    const auto l = *tiff->read_entry(ifd0, 1);
    // That is 34359738360 bytes, far more than the block holds, so data_offset must refuse the
    // entry.
    EXPECT_EQ(d.byte_size(), uint64_t{0xFFFFFFFFu} * 8);
    EXPECT_FALSE(l.is_inline());
    EXPECT_FALSE(tiff->data_offset(d).has_value());
    EXPECT_FALSE(tiff->read_unsigned(l).has_value());
}

TEST(ExifIfdReader, SubDirectoriesByPointerTag) {
    const bool big = true;
    Writer w(big);
    w.text("MM").u16(42).u32(8);
    // The pointers start as 0 because the places of the sub-directories are known only once IFD0
    // is written. One has type LONG and the other type IFD; both are accepted.
    write_ifd(w, {long_field(big, kTagExifIfd, {0}), {kTagGpsIfd, kTypeIfd, 1, encode(big, {0}, 4)},
                  short_field(big, 0x9000, {0})});  // a SHORT where a pointer is expected
    const uint32_t exif_at = static_cast<uint32_t>(w.size());
    write_ifd(w, {ascii_field(0x9003, "2024:01:02 03:04:05"), long_field(big, kTagInteropIfd, {0})});
    const uint32_t gps_at = static_cast<uint32_t>(w.size());
    write_ifd(w, {short_field(big, 0x0000, {2})});
    // IFD0's first entry is at 8 + 2 = 10 and its value field 8 bytes further, at 18; the second
    // entry's field is at 30. Adding or reordering entries above moves these places.
    w.put_u32_at(8 + 2 + 8, exif_at);
    w.put_u32_at(8 + 2 + 12 + 8, gps_at);
    Bytes block = w.take();

    const auto tiff = TiffReader::open(block);
    const auto ifd0 = *tiff->read_ifd0();
    const auto exif = tiff->read_sub_ifd(ifd0, kTagExifIfd);
    ASSERT_TRUE(exif.has_value());
    EXPECT_EQ(exif->offset, exif_at);
    EXPECT_TRUE(tiff->find_entry(*exif, 0x9003).has_value());
    const auto gps = tiff->read_sub_ifd(ifd0, kTagGpsIfd);
    ASSERT_TRUE(gps.has_value());
    EXPECT_EQ(tiff->read_unsigned(*tiff->find_entry(*gps, 0x0000)), 2u);
    EXPECT_FALSE(tiff->read_sub_ifd(ifd0, 0x9000).has_value());         // wrong type
    EXPECT_FALSE(tiff->read_sub_ifd(*exif, kTagInteropIfd).has_value()); // points to 0
    EXPECT_FALSE(tiff->read_sub_ifd(ifd0, 0x1234).has_value());         // absent

    block[8 + 2 + 8] = 0x7F;  // Exif pointer far outside the block
    // The ifd0 read earlier still fits, as the change leaves the directory's offset and entry
    // count alone. Byte 18 is the high byte of the big-endian pointer, which now starts with 0x7F.
    EXPECT_FALSE(TiffReader::open(block)->read_sub_ifd(ifd0, kTagExifIfd).has_value());
}

TEST(ExifIfdReader, ChainStopsAtLoopsAndAtTheCap) {
    const bool big = false;
    // IFD0 -> IFD1 -> back to IFD0.
    Writer w(big);
    w.text("II").u16(42).u32(8);
    // write_ifd returns the place of the directory's next link, so the link can be set once the
    // following offset is known.
    const size_t link0 = write_ifd(w, {short_field(big, 0x0112, {1})});
    const uint32_t ifd1 = static_cast<uint32_t>(w.size());
    const size_t link1 = write_ifd(w, {short_field(big, 0x0103, {6})}, 8);
    w.put_u32_at(link0, ifd1);
    // The walk goes to 8, then to ifd1, then meets 8 again and stops, so both directories are
    // listed once.
    const auto two_cycle = TiffReader::open(w.data())->read_ifd_chain();
    ASSERT_EQ(two_cycle.size(), 2u);
    EXPECT_EQ(two_cycle[0].offset, 8u);
    EXPECT_EQ(two_cycle[1].offset, ifd1);

    w.put_u32_at(link1, ifd1);  // IFD1 links to itself
    EXPECT_EQ(TiffReader::open(w.data())->read_ifd_chain().size(), 2u);
    w.put_u32_at(link1, 0);
    EXPECT_EQ(TiffReader::open(w.data())->read_ifd_chain().size(), 2u);
    // The argument is a lower cap: the walk ends after IFD0 although its link is good.
    EXPECT_EQ(TiffReader::open(w.data())->read_ifd_chain(1).size(), 1u);
    w.put_u32_at(link1, 0xFFFFFFF0u);  // a link outside the block ends the chain
    EXPECT_EQ(TiffReader::open(w.data())->read_ifd_chain().size(), 2u);

    // A long chain of distinct empty directories stops at the cap.
    Writer many(big);
    many.text("II").u16(42).u32(8);
    // An empty directory is a two-byte count and a four-byte link, so number i is at 8 + 6 * i and
    // links to the next: 8, 14, 20 and so on. The 200 written must exceed kMaxChainLength, or the
    // cap would not be what ends the walk.
    for (uint32_t i = 0; i < 200; ++i) write_ifd(many, {}, static_cast<uint32_t>(8 + 6 * (i + 1)));
    EXPECT_EQ(TiffReader::open(many.data())->read_ifd_chain().size(), TiffReader::kMaxChainLength);
}

TEST(ExifIfdReader, DirectoryClaimingMoreThanTheBlock) {
    Bytes block = make_tiff(true, {short_field(true, 0x0100, {1}), short_field(true, 0x0112, {3})});
    block[8] = 0xFF;
    block[9] = 0xFF;
    const auto tiff = TiffReader::open(block);
    const auto ifd0 = tiff->read_ifd0();
    ASSERT_TRUE(ifd0.has_value());
    EXPECT_EQ(ifd0->declared_count, 0xFFFF);
    // With two inline entries the block is 8 + 2 + 24 + 4 = 38 bytes, and (38 - 10) / 12 rounds
    // down to 2: the four link bytes do not make a third entry.
    EXPECT_EQ(ifd0->readable_count, (block.size() - 10) / 12);
    EXPECT_EQ(ifd0->next_offset, 0u);  // the link would lie far outside
    EXPECT_EQ(tiff->read_unsigned(*tiff->find_entry(*ifd0, 0x0112)), 3u);
}

TEST(ExifIfdReader, RefusedHeaders) {
    const Bytes good = make_orientation_tiff(false, 1);
    auto changed = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    EXPECT_FALSE(TiffReader::open(Bytes(good.begin(), good.begin() + 7)).has_value());
    EXPECT_FALSE(TiffReader::open(changed(0, 'M')).has_value());  // "MI"
    EXPECT_FALSE(TiffReader::open(changed(2, 43)).has_value());   // BigTIFF
    Bytes swapped = good;  // 42 written big-endian after "II"
    swapped[2] = 0;
    swapped[3] = 42;
    EXPECT_FALSE(TiffReader::open(swapped).has_value());
    // IFD0 outside the block, or at 0.
    EXPECT_FALSE(TiffReader::open(changed(7, 0x01))->read_ifd0().has_value());
    // An offset of 0 would point at the header itself. open still succeeds here; it is read_ifd0
    // that refuses.
    Bytes zero = good;
    std::fill(zero.begin() + 4, zero.begin() + 8, 0);
    EXPECT_FALSE(TiffReader::open(zero)->read_ifd0().has_value());
}

TEST(ExifIfdReader, RangeOfASourceUsesRelativeOffsets) {
    const Bytes block = make_orientation_tiff(true, 4);
    // The filler makes a mistake visible: a reader that forgot to add 37 would find 0xAA bytes at
    // offset 8 instead of the directory.
    Bytes file(37, 0xAA);
    file.insert(file.end(), block.begin(), block.end());
    file.resize(file.size() + 11, 0xBB);
    MemorySource source(file);
    const auto tiff = TiffReader::open(source, 37, block.size());
    ASSERT_TRUE(tiff.has_value());
    const auto ifd0 = tiff->read_ifd0();
    EXPECT_EQ(ifd0->offset, 8u);
    EXPECT_EQ(tiff->read_unsigned(*tiff->find_entry(*ifd0, kTagOrientation)), 4u);
    uint8_t past_end[1];
    EXPECT_FALSE(tiff->read_bytes(block.size(), past_end));  // the bytes after the range are not its own
    EXPECT_FALSE(TiffReader::open(source, 37, file.size()).has_value());  // range beyond the source
}

}  // namespace
}  // namespace morvane::imaging::exif
