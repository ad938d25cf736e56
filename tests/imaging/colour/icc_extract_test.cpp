// Finding the embedded ICC profile: hand-built JPEG marker streams and WebP chunk lists for the
// container walks, and codec-made PNG, TIFF, WebP and JPEG files for the real thing.
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ostream>
#include <lcms2.h>

#include "imaging/colour/colour_profile.hpp"
#include "support/fixtures.hpp"

namespace morvane::imaging {
namespace {

using testing::Bytes;

// Copies by length, so zero bytes inside the string survive. Callers that need such bytes must
// build the string with an explicit length, because a plain literal would end at its first zero.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---------------------------------------------------------------------------------------------
// JPEG: extraction never decodes, so marker segments alone make a valid test stream.

Bytes segment(uint8_t marker, const Bytes& payload) {
    // The JPEG length field counts its own two bytes but not the marker, hence the + 2. An empty
    // payload gives 2, and the 14 bytes of kApp0 give 16, stored high byte first as 00 10. The
    // casts keep only 16 bits, so a payload must not exceed 65533 bytes.
    const size_t length = payload.size() + 2;
    return concat({Bytes{0xFF, marker, uint8_t(length >> 8), uint8_t(length & 0xFF)}, payload});
}

// Builds one APP2 profile segment: the twelve-byte tag including its closing zero, the sequence
// number, the chunk count, then the data. Numbering starts at 1. Nothing is checked here, which
// lets the cases write sequence 0 or a sequence above the count.
Bytes icc_chunk(uint8_t sequence, uint8_t count, const std::string& data) {
    return segment(0xE2, concat({text(std::string("ICC_PROFILE\0", 12)), Bytes{sequence, count}, text(data)}));
}

// These constants are initialised from top to bottom within this file, so one that uses another,
// or a helper that reads one, has to come after it.
const Bytes kSoi{0xFF, 0xD8};
const Bytes kEoi{0xFF, 0xD9};
const Bytes kApp0 = segment(0xE0, text(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
// A scan header followed by three bytes of scan data. None of the three is 0xFF, so the data
// cannot be mistaken for a marker.
const Bytes kSos = concat({segment(0xDA, Bytes{1, 1, 0, 0, 63, 0}), Bytes{0x12, 0x34, 0x56}});

// Puts the given segments between the start marker and a scan. There is no frame header and no
// table, so the stream suits a marker walk but not a decoder. Cases that need bytes after the
// scan, or no scan at all, call concat themselves.
Bytes jpeg(std::initializer_list<Bytes> segments) {
    Bytes out = kSoi;
    for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    return concat({out, kSos, kEoi});
}

// The name becomes the test's suffix, so it has to be unique in the table and made of letters and
// digits. An empty profile means that extraction must return nothing, which is not the same as
// returning zero bytes.
struct JpegCase {
    std::string name;
    Bytes bytes;
    std::optional<std::string> profile;
};
// GoogleTest finds this function through the namespace of JpegCase, so the two have to stay
// together. Without it a failing case would be printed as a dump of its members.
void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }  // readable test names


class IccExtractJpeg : public ::testing::TestWithParam<JpegCase> {};

TEST_P(IccExtractJpeg, Walk) {
    const auto profile = extract_icc_profile(GetParam().bytes, SourceFormat::Jpeg);
    if (GetParam().profile) {
        // The assertion leaves the test before the next line could dereference an empty result.
        ASSERT_TRUE(profile);
        EXPECT_EQ(std::string(profile->begin(), profile->end()), *GetParam().profile);
    } else {
        // The message is evaluated only when the expectation fails, which is just when profile
        // holds a value, so the dereference is valid there.
        EXPECT_FALSE(profile) << std::string(profile->begin(), profile->end());
    }
}

// The table pins down how chunks are put together. They are joined by sequence number, not by file
// order, and a repeated number neither replaces the first one nor counts towards the total: 1, 1
// and 3 of 3 are three segments but still lack number 2. In LastAcceptedCountRules two chunks say
// 2 and the third says 3, so the final count of 3 matches three pieces and gives "abc". The walk
// ends at the scan, at the end marker, or at a byte that cannot start a segment, and pieces found
// before that point are not returned if the set is incomplete.
INSTANTIATE_TEST_SUITE_P(
    Cases, IccExtractJpeg,
    ::testing::Values(
        JpegCase{"SingleChunk", jpeg({kApp0, icc_chunk(1, 1, "whole")}), "whole"},
        JpegCase{"ChunksInOrder", jpeg({icc_chunk(1, 3, "aa"), icc_chunk(2, 3, "bb"), icc_chunk(3, 3, "cc")}),
                 "aabbcc"},
        JpegCase{"SecondChunkFirst", jpeg({icc_chunk(2, 2, "second"), kApp0, icc_chunk(1, 2, "first")}),
                 "firstsecond"},
        JpegCase{"OnlyFirstOfTwo", jpeg({icc_chunk(1, 2, "first")}), std::nullopt},
        JpegCase{"RepeatedChunkKeepsTheFirst",
                 jpeg({icc_chunk(1, 2, "one"), icc_chunk(2, 2, "two"), icc_chunk(2, 2, "TWO")}), "onetwo"},
        JpegCase{"RepeatedChunkBeforeTheOriginal",
                 jpeg({icc_chunk(2, 2, "two"), icc_chunk(2, 2, "TWO"), icc_chunk(1, 2, "one")}), "onetwo"},
        JpegCase{"RepeatDoesNotFillAGap", jpeg({icc_chunk(1, 3, "a"), icc_chunk(1, 3, "A"), icc_chunk(3, 3, "c")}),
                 std::nullopt},
        JpegCase{"ChunkZeroIgnored", jpeg({icc_chunk(0, 1, "zero"), icc_chunk(1, 1, "one")}), "one"},
        JpegCase{"ChunkAboveCountIgnored",
                 jpeg({icc_chunk(1, 2, "one"), icc_chunk(3, 2, "three"), icc_chunk(2, 2, "two")}), "onetwo"},
        JpegCase{"ChunkAboveCountDoesNotChangeTheCount", jpeg({icc_chunk(1, 1, "one"), icc_chunk(2, 1, "two")}),
                 "one"},
        // The count of the last accepted chunk is the one that must match.
        JpegCase{"LastAcceptedCountRules",
                 jpeg({icc_chunk(1, 2, "a"), icc_chunk(2, 2, "b"), icc_chunk(3, 3, "c")}), "abc"},
        JpegCase{"LastAcceptedCountTooHigh", jpeg({icc_chunk(1, 1, "a"), icc_chunk(1, 2, "b")}), std::nullopt},
        JpegCase{"ChunkAfterScanNotSeen",
                 concat({kSoi, icc_chunk(1, 2, "one"), kSos, icc_chunk(2, 2, "two"), kEoi}), std::nullopt},
        JpegCase{"WholeProfileAfterScanNotSeen", concat({kSoi, kApp0, kSos, icc_chunk(1, 1, "late"), kEoi}),
                 std::nullopt},
        JpegCase{"AfterEndOfImageNotSeen", concat({kSoi, kEoi, icc_chunk(1, 1, "late")}), std::nullopt},
        JpegCase{"FillBytesBeforeMarkers",
                 concat({kSoi, Bytes{0xFF, 0xFF, 0xFF}, icc_chunk(1, 2, "one"), Bytes{0xFF}, icc_chunk(2, 2, "two"),
                         kSos, kEoi}),
                 "onetwo"},
        JpegCase{"StandAloneMarkersSkipped",
                 concat({kSoi, Bytes{0xFF, 0x01, 0xFF, 0xD0, 0xFF, 0xD7}, icc_chunk(1, 1, "x"), kSos, kEoi}), "x"},
        JpegCase{"OtherApp2Ignored",
                 jpeg({segment(0xE2, text(std::string("MPF\0\0\0\0\0\0\0\0\0\0\0\0\0", 16))), icc_chunk(1, 1, "x")}),
                 "x"},
        JpegCase{"IccTagOnOtherMarkerIgnored",
                 jpeg({segment(0xE1, concat({text(std::string("ICC_PROFILE\0", 12)), Bytes{1, 1}, text("no")}))}),
                 std::nullopt},
        // Header without data: a payload of 14 bytes is too short to be a chunk.
        JpegCase{"ChunkWithoutData", jpeg({icc_chunk(1, 1, "")}), std::nullopt},
        JpegCase{"TagWithoutZeroByte",
                 jpeg({segment(0xE2, concat({text("ICC_PROFILEX"), Bytes{1, 1}, text("data")}))}), std::nullopt},
        JpegCase{"GarbageBetweenSegmentsStopsTheWalk",
                 concat({kSoi, icc_chunk(1, 2, "one"), Bytes{0x00}, icc_chunk(2, 2, "two"), kSos, kEoi}),
                 std::nullopt},
        JpegCase{"LengthBelowTwoStopsTheWalk",
                 concat({kSoi, Bytes{0xFF, 0xE1, 0x00, 0x01}, icc_chunk(1, 1, "x"), kSos, kEoi}), std::nullopt},
        JpegCase{"SegmentPastTheEnd",
                 [] {
                     // There is no scan behind this segment, so dropping one byte cuts the profile
                     // data itself. The length field still says 2 + 14 + 9 = 25 while only 24 of
                     // those bytes are left. The next case has the same layout uncut and must
                     // succeed.
                     Bytes b = concat({kSoi, icc_chunk(1, 1, "truncated")});
                     b.pop_back();
                     return b;
                 }(),
                 std::nullopt},
        JpegCase{"SegmentEndingExactlyAtTheEnd", concat({kSoi, icc_chunk(1, 1, "exact")}), "exact"},
        JpegCase{"NotAJpeg", concat({Bytes{0xFF, 0xD9}, icc_chunk(1, 1, "x")}), std::nullopt},
        JpegCase{"TooShort", Bytes{0xFF, 0xD8, 0xFF}, std::nullopt},
        JpegCase{"OnlyFillBytes", Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Runs the walk on a file from the encoder instead of a hand-built stream, with a profile too
// large for one segment: after the length field and the 14-byte chunk header, a segment has room
// for 65519 bytes of profile.
TEST(IccExtractJpegFile, ProfileSplitOverEncodedJpegSegments) {
    Bytes profile(100000);
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern as it goes
    // (index 0 holds 0, index 256 holds 1), so misplaced pieces show up in the comparison.
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const size_t half = 60000;
    // Takes the half-open range from..to, so half can end one piece and start the other without
    // losing or doubling a byte. The count is fixed at 2, and make_jpeg gets the payload without
    // marker or length.
    auto marker_payload = [&](uint8_t sequence, size_t from, size_t to) {
        return concat({text(std::string("ICC_PROFILE\0", 12)), Bytes{sequence, 2},
                       Bytes(profile.begin() + long(from), profile.begin() + long(to))});
    };
    testing::JpegFixture options;
    // Sequence 2 is listed first, so simply appending the pieces in list order would give the
    // wrong profile.
    options.markers = {{0xE2, marker_payload(2, half, profile.size())}, {0xE2, marker_payload(1, 0, half)}};
    const Bytes file = testing::make_jpeg(testing::test_pattern(16, 16), options);
    const auto extracted = extract_icc_profile(file, SourceFormat::Jpeg);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(*extracted, profile);
}

// ---------------------------------------------------------------------------------------------
// WebP

Bytes le32(uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A chunk with an explicit size field, so sizes can lie; the pad byte follows odd payloads.
Bytes chunk(const std::string& fourcc, const Bytes& payload, std::optional<uint32_t> declared = std::nullopt,
            bool pad = true) {
    // A declared size changes only the size field; the payload is still written whole. The pad
    // byte depends on the real payload length and is not counted in the field: "odd" is stored
    // with size 3 followed by one zero.
    Bytes out = concat({text(fourcc), le32(declared.value_or(uint32_t(payload.size()))), payload});
    if (pad && payload.size() % 2 == 1) out.push_back(0);
    return out;
}

Bytes riff(std::initializer_list<Bytes> chunks) {
    Bytes body = text("WEBP");
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    // The RIFF size counts the "WEBP" form type and the chunks, but not the eight bytes before
    // them. With kVp8x alone it is 4 + 18 = 22 in a file of 30 bytes.
    return concat({text("RIFF"), le32(uint32_t(body.size())), body});
}

// The payload is all zero, so its flags do not announce a profile. AfterVp8x still expects one,
// which means extraction has to go by the ICCP chunk itself.
const Bytes kVp8x = chunk("VP8X", Bytes(10, 0));

// Same conventions as JpegCase: a unique alphanumeric name, and an empty profile where nothing may
// be found.
struct WebpCase {
    std::string name;
    Bytes bytes;
    std::optional<std::string> profile;
};
void PrintTo(const WebpCase& c, std::ostream* os) { *os << c.name; }  // readable test names


class IccExtractWebp : public ::testing::TestWithParam<WebpCase> {};

TEST_P(IccExtractWebp, Walk) {
    const auto profile = extract_icc_profile(GetParam().bytes, SourceFormat::Webp);
    if (GetParam().profile) {
        ASSERT_TRUE(profile);
        EXPECT_EQ(std::string(profile->begin(), profile->end()), *GetParam().profile);
    } else {
        EXPECT_FALSE(profile);
    }
}

// The first ICCP chunk decides, even when it is empty. IccpPayloadPastTheEnd declares 6 bytes for
// a payload of 5 and turns the pad off, because a pad byte would supply the sixth. In
// HugeSizeDoesNotWrap the size 0xFFFFFFF8 plus the 8-byte chunk header is 0 in 32-bit arithmetic,
// so a wrapping walk would not move forward. ShorterThanTwentyBytes is 16 bytes long: the RIFF
// header and a chunk name without its size.
INSTANTIATE_TEST_SUITE_P(
    Cases, IccExtractWebp,
    ::testing::Values(
        WebpCase{"AfterVp8x", riff({kVp8x, chunk("ICCP", text("profile")), chunk("VP8L", Bytes(6, 1))}), "profile"},
        WebpCase{"OddChunkBeforeIsPadded", riff({chunk("EXIF", text("odd")), chunk("ICCP", text("icc"))}), "icc"},
        WebpCase{"FirstIccpCounts", riff({chunk("ICCP", text("one!")), chunk("ICCP", text("two!"))}), "one!"},
        WebpCase{"EmptyIccp", riff({kVp8x, chunk("ICCP", {}), chunk("VP8L", Bytes(6, 1))}), std::nullopt},
        WebpCase{"EmptyIccpHidesALaterOne", riff({chunk("ICCP", {}), chunk("ICCP", text("late"))}), std::nullopt},
        WebpCase{"NoIccp", riff({kVp8x, chunk("VP8L", Bytes(6, 1))}), std::nullopt},
        WebpCase{"IccpPayloadPastTheEnd", riff({kVp8x, chunk("ICCP", text("short"), 6, false)}), std::nullopt},
        WebpCase{"EarlierChunkPastTheEnd", riff({chunk("VP8X", Bytes(10, 0), 4000), chunk("ICCP", text("icc"))}),
                 std::nullopt},
        WebpCase{"HugeSizeDoesNotWrap", riff({chunk("VP8X", Bytes(10, 0), 0xFFFFFFF8u), chunk("ICCP", text("icc"))}),
                 std::nullopt},
        // An odd payload ending the file needs no pad byte to be read.
        WebpCase{"OddIccpAtTheEndWithoutPad", riff({kVp8x, chunk("ICCP", text("odd"), std::nullopt, false)}), "odd"},
        WebpCase{"TruncatedChunkHeader", concat({riff({kVp8x}), text("ICC")}), std::nullopt},
        WebpCase{"NotWebp", concat({text("RIFF"), le32(100), text("AVI "), chunk("ICCP", text("icc"))}),
                 std::nullopt},
        WebpCase{"ShorterThanTwentyBytes", concat({text("RIFF"), le32(8), text("WEBPICCP")}), std::nullopt}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Real files through the codecs

// A real RGB profile: libpng checks what it embeds in iCCP.
Bytes sample_profile() {
    cmsCIExyY white{};
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    // One curve serves all three channels. It can be freed as soon as the profile exists, because
    // lcms keeps its own copies of the tags.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &p3, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    // With a null buffer lcms only reports the size needed; the second call writes into a buffer
    // of that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    // An ICC header alone is 128 bytes, so anything larger also holds tags. EXPECT is needed here
    // because ASSERT cannot be used in a function that returns a value.
    EXPECT_GT(bytes.size(), 128u);
    return bytes;
}

// Compares the whole profile byte for byte in each format, so one that was parsed and written anew
// with any difference would fail.
TEST(IccExtractFiles, PngTiffAndWebpDeliverTheEmbeddedBytes) {
    const RgbaImage image = testing::test_pattern(8, 6);
    const Bytes profile = sample_profile();

    testing::PngFixture png;
    png.icc = profile;
    EXPECT_EQ(extract_icc_profile(testing::make_png(image, png), SourceFormat::Png), profile);

    testing::TiffPage page = testing::tiff_page_from(image, testing::TiffPage::Kind::Rgb);
    page.icc = profile;
    EXPECT_EQ(extract_icc_profile(testing::make_tiff({page}), SourceFormat::Tiff), profile);

    testing::WebpFixture webp;
    webp.icc = profile;
    EXPECT_EQ(extract_icc_profile(testing::make_webp(image, webp), SourceFormat::Webp), profile);
}

TEST(IccExtractFiles, FilesWithoutProfileHaveNone) {
    const RgbaImage image = testing::test_pattern(8, 6);
    EXPECT_FALSE(extract_icc_profile(testing::make_png(image), SourceFormat::Png));
    EXPECT_FALSE(extract_icc_profile(testing::make_tiff({testing::tiff_page_from(image, testing::TiffPage::Kind::Rgb)}),
                                     SourceFormat::Tiff));
    EXPECT_FALSE(extract_icc_profile(testing::make_webp(image), SourceFormat::Webp));
    EXPECT_FALSE(extract_icc_profile(testing::make_jpeg(image), SourceFormat::Jpeg));
}

TEST(IccExtractFiles, DamagedOrForeignBytesHaveNone) {
    const Bytes junk(64, 0x00);
    for (const SourceFormat format :
         {SourceFormat::Jpeg, SourceFormat::Png, SourceFormat::Webp, SourceFormat::Tiff, SourceFormat::Heic}) {
        EXPECT_FALSE(extract_icc_profile(junk, format)) << int(format);
        // An empty input must give no result rather than be read, whichever format is claimed.
        EXPECT_FALSE(extract_icc_profile({}, format)) << int(format);
    }
    testing::PngFixture png;
    png.icc = sample_profile();
    Bytes cut = testing::make_png(testing::test_pattern(8, 6), png);
    // The signature and IHDR take 8 + 25 = 33 bytes, so 7 bytes of the next chunk remain: its
    // length and three letters of its type.
    cut.resize(40);  // inside the iCCP chunk
    EXPECT_FALSE(extract_icc_profile(cut, SourceFormat::Png));
}

TEST(IccExtractFiles, HeicCarriesNoProfile) {
    // Even bytes that would hold a profile for another format.
    EXPECT_FALSE(extract_icc_profile(riff({chunk("ICCP", text("icc"))}), SourceFormat::Heic));
    // Declared as JPEG, a single chunk numbered 1 of 1 would yield "x", so the format argument
    // alone decides the outcome here.
    EXPECT_FALSE(extract_icc_profile(jpeg({icc_chunk(1, 1, "x")}), SourceFormat::Heic));
}

}  // namespace
}  // namespace morvane::imaging
