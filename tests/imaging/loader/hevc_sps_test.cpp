// The SPS size reader on parameter sets written bit by bit: sub-layer layouts, emulation bytes,
// truncation and number overflow, plus the parameter set a real encoder writes.
#include <gtest/gtest.h>

#include "heif_test_file.hpp"
#include "imaging/hevc_sps.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging {
namespace {

using namespace morvane::imaging::test;

bool has_emulation_bytes(const Bytes& nal) {
    for (size_t i = 2; i + 2 < nal.size(); ++i)
        if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3) return true;
    return false;
}

TEST(HevcSps, ReadsTheCodedSize) {
    struct Case {
        const char* name;
        SpsSpec spec;
        bool emulation_bytes;  // whether the written unit holds 0x00 0x00 0x03 sequences
    };
    const std::vector<Case> cases = {
        {"plain", {.width = 28009, .height = 28005, .profile_bits = 0xFF}, false},
        // All-zero profile fields: read without removing the emulation bytes, the sizes come out wrong.
        {"emulation bytes in profile_tier_level", {.width = 64, .height = 48}, true},
        {"one sub-layer, profile and level", {.width = 512, .height = 512, .sub_layers = {{true, true}}, .profile_bits = 0xA5}, false},
        {"three sub-layers, mixed flags",
         {.width = 100, .height = 75, .sub_layers = {{true, false}, {false, true}, {false, false}}, .profile_bits = 0xFF}, false},
        {"seven sub-layers, all present",
         {.width = 1, .height = 1, .sub_layers = std::vector<SubLayer>(7, {true, true}), .profile_bits = 0xFF}, false},
        {"seven sub-layers, zero-filled", {.width = 4032, .height = 3024, .sub_layers = std::vector<SubLayer>(7, {true, true})}, true},
        {"4:4:4 with the separate-plane flag", {.width = 640, .height = 480, .chroma_format = 3, .profile_bits = 0xFF}, false},
        // 31 leading zeros each: emulation bytes inside the numbers themselves.
        {"largest 32-bit numbers", {.width = 4294967294u, .height = 4294967294u, .profile_bits = 0xFF}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes nal = sps_nal(c.spec);
        EXPECT_EQ(has_emulation_bytes(nal), c.emulation_bytes);
        const auto size = read_hevc_sps_coded_size(nal);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, c.spec.width);
        EXPECT_EQ(size->height, c.spec.height);
    }
}

TEST(HevcSps, RefusesUnitsThatAreNotABaseLayerSps) {
    EXPECT_FALSE(is_hevc_base_sps(sps_nal({.nal_type = 34})));  // a PPS header
    EXPECT_FALSE(is_hevc_base_sps(sps_nal({.layer = 1})));      // a higher layer: the decoder drops it
    EXPECT_FALSE(read_hevc_sps_coded_size(sps_nal({.layer = 1})).has_value());
    EXPECT_FALSE(is_hevc_base_sps(Bytes{0x42}));
    EXPECT_TRUE(is_hevc_base_sps(sps_nal({})));
}

TEST(HevcSps, EveryCutBeforeTheHeightEndsFails) {
    // Ones-filled profile fields: no emulation bytes, so RBSP bit n sits in NAL byte 2 + n / 8.
    for (const SpsSpec& spec : {SpsSpec{.width = 28009, .height = 28005, .profile_bits = 0xFF},
                                SpsSpec{.width = 7, .height = 9, .sub_layers = {{true, true}, {false, true}},
                                        .chroma_format = 3, .profile_bits = 0xFF}}) {
        size_t bits = 0;
        const Bytes nal = sps_nal(spec, &bits);
        const size_t needed = 2 + (bits + 7) / 8;
        for (size_t n = 0; n < needed; ++n)
            EXPECT_FALSE(read_hevc_sps_coded_size(std::span(nal).first(n)).has_value()) << n << " bytes";
        const auto whole = read_hevc_sps_coded_size(std::span(nal).first(needed));
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->width, spec.width);
    }
}

TEST(HevcSps, RefusesANumberWiderThan32Bits) {
    // 2^32 - 1 needs 32 leading zeros in ue(v).
    EXPECT_FALSE(read_hevc_sps_coded_size(sps_nal({.width = 4294967295u, .profile_bits = 0xFF})).has_value());
    EXPECT_FALSE(read_hevc_sps_coded_size(sps_nal({.height = 4294967295u, .profile_bits = 0xFF})).has_value());
}

TEST(HevcSps, ReadsTheParameterSetOfARealEncoder) {
    // libheif's x265 path codes any side below 64 as 64 and anything larger padded to 8.
    struct Case {
        uint32_t w, h, coded_w, coded_h;
    };
    for (const Case c : {Case{64, 48, 64, 64}, Case{200, 130, 200, 136}}) {
        auto file = morvane::testing::make_heic(morvane::testing::test_pattern(c.w, c.h));
        ASSERT_TRUE(file.has_value()) << "libheif on this machine has no HEVC encoder (x265)";
        const auto stream = hevc_stream_of(*file);
        ASSERT_TRUE(stream.has_value());
        std::optional<HevcCodedSize> size;
        for (const Bytes& nal : hvcc_nals(stream->hvcc_box))
            if (is_hevc_base_sps(nal)) size = read_hevc_sps_coded_size(nal);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, c.coded_w);
        EXPECT_EQ(size->height, c.coded_h);
    }
}

}  // namespace
}  // namespace morvane::imaging
