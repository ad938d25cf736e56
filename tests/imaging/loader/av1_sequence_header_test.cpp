// The AV1 OBU header and sequence header readers on headers written bit by bit: reduced and full
// headers with every optional block, leb128 sizes, and truncation.
#include <gtest/gtest.h>

#include "heif_test_file.hpp"
#include "imaging/av1_sequence_header.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::imaging::test;

// The payload of a sequence header OBU the test writer made (one header byte, a one-byte size).
Bytes payload_of(const Bytes& obu) { return Bytes(obu.begin() + 2, obu.end()); }

// Writes a header from each spec and reads it back. The optional blocks come before the frame
// size, so misjudging the length of one would shift the bits and give wrong sides.
TEST(Av1SequenceHeader, ReadsTheMaximumFrameSize) {
    struct Case {
        const char* name;
        Av1SequenceSpec spec;
    };
    // AV1 stores each side minus one, so 65536 is written as 65535 and still fits in 16 bits. A
    // tier bit follows only levels above 7: level 19 brings one for each operating point, level 5
    // does not.
    const std::vector<Case> cases = {
        {"reduced still picture", {.width = 64, .height = 64}},
        {"reduced, 15-bit sides", {.width = 28009, .height = 28005}},
        {"reduced, 16-bit sides", {.width = 65536, .height = 1}},
        {"full header, nothing optional", {.width = 101, .height = 75, .reduced = false}},
        {"full header with timing", {.width = 4032, .height = 3024, .reduced = false, .timing = true}},
        {"full header with a decoder model", {.width = 640, .height = 480, .reduced = false, .timing = true, .decoder_model = true}},
        {"full header with display delays", {.width = 33, .height = 21, .reduced = false, .display_delay = true}},
        {"32 operating points, every block present",
         {.width = 8192, .height = 4320, .reduced = false, .timing = true, .decoder_model = true, .display_delay = true,
          .operating_points = 32, .level = 19}},
        {"a level without a tier bit", {.width = 300, .height = 200, .reduced = false, .operating_points = 3, .level = 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes obu = av1_sequence_header(c.spec);
        const auto header = read_av1_obu_header(obu);
        ASSERT_TRUE(header.has_value());
        ASSERT_EQ(header->type, kAv1SequenceHeaderObu);
        // The size reader expects the payload alone, so the OBU header is skipped by the length
        // that the first reader reported.
        const auto size = read_av1_max_frame_size(std::span(obu).subspan(header->header_size));
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, c.spec.width);
        EXPECT_EQ(size->height, c.spec.height);
        EXPECT_EQ(size->reduced_still_picture_header, c.spec.reduced);
    }
}

// Tries a short reduced header and a long full one, so that cuts fall inside the optional blocks
// as well as inside the sides.
TEST(Av1SequenceHeader, EveryCutBeforeTheHeightEndsFails) {
    for (const Av1SequenceSpec& spec :
         {Av1SequenceSpec{.width = 28009, .height = 28005},
          Av1SequenceSpec{.width = 640, .height = 480, .reduced = false, .timing = true, .decoder_model = true,
                          .display_delay = true, .operating_points = 4, .level = 12}}) {
        size_t bits = 0;
        const Bytes payload = payload_of(av1_sequence_header(spec, &bits));
        // Rounds up to whole bytes: 41 bits would need (41 + 7) / 8 = 6.
        const size_t needed = (bits + 7) / 8;
        for (size_t n = 0; n < needed; ++n)
            EXPECT_FALSE(read_av1_max_frame_size(std::span(payload).first(n)).has_value()) << n << " bytes";
        // Exactly the needed bytes are enough; the reader must not ask for what follows the
        // height.
        EXPECT_TRUE(read_av1_max_frame_size(std::span(payload).first(needed)).has_value());
    }
}

TEST(Av1ObuHeader, ReadsTypeAndSize) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<uint8_t> type;  // nothing: refused
        // Counts the first byte, the extension byte if there is one, and the size field: 1 + 1 + 1
        // = 3 for the extension case.
        size_t header_size = 0;
        std::optional<uint64_t> payload_size = std::nullopt;
    };
    // In the first byte, bits 3 to 6 hold the type, bit 2 announces an extension byte and bit 1 a
    // size field: 0x36 is type 6 with both. Sizes take seven bits per byte, lowest first, so 0x80
    // 0x01 is 1 << 7 = 128. A last byte of 0x0F at shift 28 completes 2^32 - 1, while 0x10 there
    // makes 2^32 and is refused. Nine bytes exceed the leb128 limit of eight, even for the value
    // zero.
    const std::vector<Case> cases = {
        {"sequence header, one-byte size", {0x0A, 0x09}, 1, 2, 9},
        {"temporal delimiter, empty", {0x12, 0x00}, 2, 2, 0},
        {"with the extension byte", {0x36, 0x18, 0x05}, 6, 3, 5},
        {"no size field: runs to the end", {0x08, 0xAA}, 1, 1, std::nullopt},
        {"two-byte leb128", {0x0A, 0x80, 0x01}, 1, 3, 128},
        {"largest 32-bit size", {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 1, 6, 4294967295u},
        {"a size above 32 bits", {0x0A, 0x80, 0x80, 0x80, 0x80, 0x10}, std::nullopt},
        {"nine leb128 bytes", {0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, std::nullopt},
        {"size cut short", {0x0A, 0x80}, std::nullopt},
        {"extension byte missing", {0x0C}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto h = read_av1_obu_header(c.bytes);
        ASSERT_EQ(h.has_value(), c.type.has_value());
        // Refused inputs are done once both sides agree that there is no header.
        if (!h) continue;
        EXPECT_EQ(h->type, *c.type);
        EXPECT_EQ(h->header_size, c.header_size);
        // The declared size is reported without comparing it to the bytes present: the first case
        // claims 9 with no payload behind it.
        EXPECT_EQ(h->payload_size, c.payload_size);
    }
}

}  // namespace
}  // namespace morvane::imaging
