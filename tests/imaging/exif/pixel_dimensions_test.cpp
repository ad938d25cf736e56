// The pixel dimensions of an EXIF block set to a new picture's: each entry keeps its type (a SHORT
// too small for its value becomes a LONG), and nothing else of the block changes.
#include "imaging/exif/pixel_dimensions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exif_builders.hpp"
#include "imaging/exif/exif_fields.hpp"
#include "imaging/exif/ifd_reader.hpp"

namespace morvane::imaging::exif {
namespace {

using test::Bytes;
using test::Field;

// IFD0 holding the Make and the Exif IFD pointer, then the Exif IFD with `exif` (when given).
Bytes block_with(bool big, const std::optional<std::vector<Field>>& exif) {
    test::Writer w(big);
    // The 42 and the offset 8 complete the 8-byte TIFF header, so IFD0 starts right behind it.
    w.text(big ? "MM" : "II").u16(42).u32(8);
    std::vector<Field> ifd0{test::ascii_field(0x010F, "Cam")};
    // The Exif IFD follows IFD0's count, two entries and link (the Make text fits its entry).
    if (exif) ifd0.push_back(test::long_field(big, kTagExifIfd, {8 + 2 + 24 + 4}));
    test::write_ifd(w, ifd0);
    // Nothing may come between the two IFDs: the pointer says 8 + 2 + 24 + 4 = 38, which is where
    // this one must start. Another IFD0 entry would push it 12 bytes further, and the pointer
    // would have to follow.
    if (exif) test::write_ifd(w, *exif);
    return w.take();
}

// Any type but SHORT builds a LONG, so a value above 65535 has to come with kTypeLong.
Field dimension(bool big, uint16_t tag, uint16_t type, uint32_t value) {
    return type == kTypeShort ? test::short_field(big, tag, {value}) : test::long_field(big, tag, {value});
}

// Both sides of the comparison come from block_with, so comparing whole blocks also shows that the
// header, the Make, the links and unrelated entries keep their bytes and places.
TEST(ExifPixelDimensions, TakeTheNewSizeKeepingEachEntrysType) {
    const Field exposure = test::short_field(true, 0x8822, {2});
    struct Case {
        const char* name;
        bool big;
        std::optional<std::vector<Field>> before;
        std::optional<std::vector<Field>> after;  // the same layout with the values the call writes
        uint32_t width, height;
        int written;
    };
    const auto dims = [](bool big, uint16_t tx, uint32_t x, uint16_t ty, uint32_t y) {
        return std::vector<Field>{dimension(big, kTagPixelXDimension, tx, x),
                                  dimension(big, kTagPixelYDimension, ty, y)};
    };
    // 70000 is above 65535, so the width turns into a LONG while 400 fits and stays a SHORT. A
    // single LONG fills the four bytes of the entry's own value field, so no offset moves. A
    // missing entry is not added: with only the width stated, 20 is written, 30 goes nowhere and
    // the count is 1.
    const std::vector<Case> cases = {
        {"little-endian SHORTs swapped by a quarter turn", false, dims(false, kTypeShort, 1000, kTypeShort, 872),
         dims(false, kTypeShort, 872, kTypeShort, 1000), 872, 1000, 2},
        {"big-endian SHORTs", true, dims(true, kTypeShort, 1000, kTypeShort, 872),
         dims(true, kTypeShort, 872, kTypeShort, 1000), 872, 1000, 2},
        {"LONGs stay LONG", false, dims(false, kTypeLong, 4000, kTypeLong, 3000),
         dims(false, kTypeLong, 3000, kTypeLong, 4000), 3000, 4000, 2},
        {"a SHORT too small for its value becomes a LONG", true, dims(true, kTypeShort, 600, kTypeShort, 400),
         dims(true, kTypeLong, 70000, kTypeShort, 400), 70000, 400, 2},
        {"only the width stated", false, std::vector<Field>{dimension(false, kTagPixelXDimension, kTypeShort, 10)},
         std::vector<Field>{dimension(false, kTagPixelXDimension, kTypeShort, 20)}, 20, 30, 1},
        {"two components or another type are left alone", true,
         std::vector<Field>{test::short_field(true, kTagPixelXDimension, {10, 11}),
                            Field{kTagPixelYDimension, 5, 1, Bytes{0, 0, 0, 1, 0, 0, 0, 1}}, exposure},
         std::vector<Field>{test::short_field(true, kTagPixelXDimension, {10, 11}),
                            Field{kTagPixelYDimension, 5, 1, Bytes{0, 0, 0, 1, 0, 0, 0, 1}}, exposure},
         20, 30, 0},
        {"no dimensions stated", false, std::vector<Field>{exposure}, std::vector<Field>{exposure}, 20, 30, 0},
        {"no Exif IFD", false, std::nullopt, std::nullopt, 20, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case, because the call changes the block in place.
        Bytes block = block_with(c.big, c.before);
        EXPECT_EQ(set_exif_pixel_dimensions(block, c.width, c.height), c.written);
        EXPECT_EQ(block, block_with(c.big, c.after));
    }

    // The table compares bytes; here the field reader must find the swapped sizes as well.
    Bytes turned = block_with(false, dims(false, kTypeShort, 1000, kTypeShort, 872));
    ASSERT_EQ(set_exif_pixel_dimensions(turned, 872, 1000), 2);
    const auto fields = read_exif_fields(turned);
    // A failed read has to stop the test, since the next lines dereference the result.
    ASSERT_TRUE(fields);
    const ExifField* x = fields->find(kTagPixelXDimension, FieldContext::Exif);
    const ExifField* y = fields->find(kTagPixelYDimension, FieldContext::Exif);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(field_unsigned(*x), 872u);
    EXPECT_EQ(field_unsigned(*y), 1000u);
}

TEST(ExifPixelDimensions, BytesThatAreNoTiffStructureStayAsTheyAre) {
    // In turn: no bytes, a header cut off after three, a complete big-endian header whose IFD0
    // offset 200 lies past its 10 bytes, and 64 bytes without a byte-order mark.
    for (Bytes block : {Bytes{}, Bytes{'I', 'I', 42}, Bytes{'M', 'M', 0, 42, 0, 0, 0, 200, 1, 2}, Bytes(64, 0xA0)}) {
        const Bytes before = block;
        EXPECT_EQ(set_exif_pixel_dimensions(block, 1, 2), 0);
        EXPECT_EQ(block, before);
    }
}

}  // namespace
}  // namespace morvane::imaging::exif
