// The container walks on made files: what each format counts as metadata, its profile, animation,
// comments and text chunks, and the TIFF and HEIF walks; damaged structures end quietly.
#include "exif_cleaner/container_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/exif/endian.hpp"
#include "inspect_fixtures.hpp"
#include "support/fixtures.hpp"

namespace morvane::exif_cleaner {
namespace {

using namespace test;
using imaging::exif::load_be16;

// A failed scan is reported with its error but does not stop the test: the caller gets a default
// ContainerScan and goes on to its own checks. That is why later lines guard indexing with
// ASSERT_EQ on a size, or use at(), which throws on an empty list.
ContainerScan scan(const Bytes& bytes) {
    auto s = scan_container(bytes);
    EXPECT_TRUE(s) << s.error();
    return s ? std::move(*s) : ContainerScan{};
}

Bytes jpeg_with_segments(const std::vector<std::pair<uint8_t, Bytes>>& segments) {
    return insert_jpeg_segments(morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8)), segments);
}

/// A minimal ICC profile whose "desc" tag holds `text` (textDescriptionType).
Bytes icc_profile(std::string_view text) {
    // The stored length counts the closing NUL, so "Display P3" (10 characters) is written as 11
    // and the tag takes 4 + 4 + 4 + 11 = 23 bytes.
    Writer desc;
    desc.text("desc").u32(0).u32(static_cast<uint32_t>(text.size() + 1)).text(text).u8(0);
    Bytes header(128, 0);
    std::memcpy(&header[36], "acsp", 4);
    Writer w;
    // One tag entry: signature, offset, size. The data starts at 144, after the 128-byte header,
    // the 4-byte tag count and this 12-byte entry.
    w.bytes(header).u32(1).text("desc").u32(128 + 4 + 12).u32(static_cast<uint32_t>(desc.size()));
    w.bytes(desc.take());
    Bytes out = w.take();
    // The profile's total size goes big-endian into its first four bytes, which is possible only
    // once everything is written. For "Display P3" it is 144 + 23 = 167.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(out.size() >> (24 - 8 * i));
    return out;
}

TEST(ContainerScan, FormatDetection) {
    EXPECT_EQ(scan_container(Bytes{'I', 'I', 0x2A, 0, 0})->format, imaging::SourceFormat::Tiff);
    EXPECT_EQ(scan_container(Bytes{'I', 'I', 0x2A, 0, 0})->metadata_bytes, 0u);
    // RIFF alone is not enough: the form type here is AVI, not WEBP.
    EXPECT_EQ(scan_container(Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}).error(), std::string(kUnsupportedFormat));
    EXPECT_EQ(scan_container(Bytes{0xFF, 0xD8}).error(), std::string(kUnsupportedFormat));
    // A HEIF brand among the compatible ones.
    Writer ftyp;
    // The size 24 covers six 4-byte fields: size, type, major brand, minor version and two
    // compatible brands. The major brand is avif, so mif1 is what makes this Heic.
    ftyp.u32(24).text("ftyp").text("avif").u32(0).text("avif").text("mif1");
    EXPECT_EQ(scan_container(ftyp.take())->format, imaging::SourceFormat::Heic);
    // A big TIFF is TIFF with nothing found.
    const Bytes big_tiff{'I', 'I', 0x2B, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(scan(big_tiff).metadata_bytes, 0u);
}

TEST(ContainerScan, JpegSegments) {
    const Bytes orientation_only = make_tiff(false, {short_field(false, 0x0112, {6})});
    // 8 bytes of header, 2 of entry count, 12 for the entry and 4 for the next-directory link. The
    // check pins the block to a lone orientation entry, which must not count as removable.
    ASSERT_EQ(orientation_only.size(), 26u);
    EXPECT_FALSE(scan(jpeg_with_segments({{0xE1, exif_payload(orientation_only)}})).removable_metadata);
    const Bytes two_entries = make_tiff(false, {short_field(false, 0x0112, {6}), short_field(false, 0x0128, {2})});
    const ContainerScan counted = scan(jpeg_with_segments({{0xE1, exif_payload(two_entries)}}));
    // With a second entry the whole segment counts, orientation included; the 4 are the marker and
    // the length field, which the payload does not contain.
    EXPECT_EQ(counted.metadata_bytes, exif_payload(two_entries).size() + 4);

    // An ICC profile in three APP2 chunks, stored out of order; not counted.
    const Bytes profile = icc_profile("Display P3");
    // For the 167-byte profile this is 55, so the chunks hold 55, 55 and 57 bytes; the last one
    // runs to profile.size() to pick up the remainder.
    const size_t third = profile.size() / 3;
    auto chunk = [&](uint8_t seq, size_t from, size_t to) {
        Writer w;
        // The explicit length 12 keeps the NUL that ends the signature. The sequence number counts
        // from 1 and is followed by the total.
        w.text(std::string_view("ICC_PROFILE\0", 12)).u8(seq).u8(3).bytes(Bytes(profile.begin() + from, profile.begin() + to));
        return w.take();
    };
    const ContainerScan icc = scan(jpeg_with_segments(
        {{0xE2, chunk(2, third, 2 * third)}, {0xE2, chunk(1, 0, third)}, {0xE2, chunk(3, 2 * third, profile.size())}}));
    EXPECT_TRUE(icc.has_icc_profile);
    // Only profile data is summed: the 14 bytes of signature, sequence and total in front of each
    // chunk are left out, giving 167 and not 209.
    EXPECT_EQ(icc.icc_bytes, profile.size());
    EXPECT_EQ(icc.icc_profile_name, "Display P3");
    EXPECT_EQ(icc.metadata_bytes, 0u);

    const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    // Generation settings inside a comment turn it into an AI parameter, and then it does not also
    // count as text metadata. The plain word below takes the other path and becomes meta.comment.
    const ContainerScan ai = scan(jpeg_with_segments({{0xFE, text("a cat\nSteps: 20, Sampler: Euler a")}}));
    ASSERT_EQ(ai.ai_params.size(), 1u);
    EXPECT_EQ(ai.ai_params[0].key, "ai.parameters");
    EXPECT_TRUE(ai.ai_params[0].sensitive && ai.ai_params[0].multiline);
    EXPECT_FALSE(ai.text_metadata);
    const ContainerScan word = scan(jpeg_with_segments({{0xFE, text("hello")}}));
    ASSERT_EQ(word.xmp_iptc.size(), 1u);
    EXPECT_EQ(word.xmp_iptc[0].key, "meta.comment");
    EXPECT_TRUE(word.text_metadata);
    EXPECT_EQ(word.raw_tags.at(0).tag_id, "COM");

    // The prefix constant includes its closing NUL. An extended packet is flagged as text metadata
    // even though no field is read from it.
    Bytes extended(kExtendedXmpPrefix.begin(), kExtendedXmpPrefix.end());
    extended.resize(extended.size() + 40, 'x');
    const ContainerScan ext = scan(jpeg_with_segments({{0xE1, extended}}));
    EXPECT_TRUE(ext.text_metadata);
    EXPECT_TRUE(ext.xmp_iptc.empty());

    // Photoshop resources carrying IPTC.
    Writer ps;
    // A resource is its signature, a 16-bit id (0x0404 for IPTC), an empty name padded to two
    // bytes, then a 32-bit size and the data.
    ps.text(std::string_view("Photoshop 3.0\0", 14)).text("8BIM").u16(0x0404).u8(0).u8(0);
    // One IPTC dataset: marker 0x1C, record 2, dataset 90 (city), a 16-bit length of 5 and the
    // text. Its 10 bytes are even, so the resource needs no padding.
    const Bytes iptc{0x1C, 2, 90, 0, 5, 'P', 'a', 'r', 'i', 's'};
    ps.u32(static_cast<uint32_t>(iptc.size())).bytes(iptc);
    const ContainerScan app13 = scan(jpeg_with_segments({{0xED, ps.take()}}));
    ASSERT_EQ(app13.xmp_iptc.size(), 1u);
    EXPECT_EQ(app13.xmp_iptc[0].value, "Paris");
    EXPECT_EQ(app13.raw_tags.at(0).name, "IPTC / Photoshop IRB");
}

// A cleaned JPEG is checked as a new header spliced to the source's tail: cut anywhere (inside
// a marker, a segment length, the scan data), the two parts read as the whole file does.
TEST(ContainerScan, SplicedSourceReadsAsTheWholeFile) {
    morvane::testing::JpegFixture progressive;
    // A progressive image has several scans, so finding its end means passing further markers and
    // segments after the first scan header.
    progressive.progressive = true;
    Bytes file = morvane::testing::make_jpeg(morvane::testing::test_pattern(24, 16), progressive);
    // Taken before the second JPEG is appended, so it is the end of the first image, not of the
    // file. The one EXIF block expected below sits in that appended JPEG.
    const size_t image_end = file.size();
    const Bytes exif = make_tiff(false, {short_field(false, 0x0112, {6})});
    const Bytes second = jpeg_with_segments({{0xE1, exif_payload(exif)}});
    file.insert(file.end(), second.begin(), second.end());

    // Walks the segments from just after SOI. A segment's length includes its own two bytes but
    // not the marker, so a length of 16 advances by 18.
    size_t after_sos = 2;
    while (!(file[after_sos] == 0xFF && file[after_sos + 1] == 0xDA)) after_sos += 2 + load_be16(&file[after_sos + 2]);
    // Steps over the scan header too, leaving the offset at the first byte of compressed data,
    // where find_end_of_image is told to start.
    after_sos += 2 + load_be16(&file[after_sos + 2]);
    imaging::exif::MemorySource whole(file);
    ASSERT_EQ(find_end_of_image(whole, after_sos), image_end);
    const ContainerScan expected = scan(file);
    ASSERT_EQ(expected.exif_blocks.size(), 1u);

    // Both ends are included: at 0 the first part is empty, at file.size() the second one is.
    for (size_t cut = 0; cut <= file.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::span<const uint8_t> all(file);
        SplicedSource spliced(all.first(cut), all.subspan(cut));
        ASSERT_EQ(spliced.size(), file.size());
        EXPECT_EQ(find_end_of_image(spliced, after_sos), image_end);
        // The window straddles the cut: a cut at 10 reads bytes 7 to 12. Near the start it begins
        // at 0, and near the end it shrinks, to 3 bytes when the cut is at file.size().
        const size_t from = cut > 3 ? cut - 3 : 0;
        Bytes window(std::min<size_t>(6, file.size() - from));
        ASSERT_TRUE(spliced.read(from, window));
        EXPECT_TRUE(std::equal(window.begin(), window.end(), file.begin() + std::ptrdiff_t(from)));
        Bytes past(1);
        // A read at the very end must fail, not succeed with nothing filled in.
        EXPECT_FALSE(spliced.read(file.size(), past));
        auto got = scan_container(spliced);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->exif_blocks, expected.exif_blocks);
        EXPECT_EQ(got->metadata_bytes, expected.metadata_bytes);
    }
}

TEST(ContainerScan, PngChunks) {
    const Bytes coffee = morvane::testing::read_file(morvane::testing::fixture_path("coffee.png"));
    // The unmodified file already carries a modification time, so its byte count serves as the
    // baseline for the sum further down.
    const ContainerScan plain = scan(coffee);
    EXPECT_EQ(plain.raw_tags.at(0).name, "ModifyTime");
    EXPECT_EQ(plain.raw_tags.at(0).value, "2013-08-05 14:15:34 UTC");

    const ContainerScan texts = scan(insert_png_chunks(coffee, {
        {"tEXt", text_chunk("parameters", "a long prompt")},
        {"tEXt", text_chunk("Software", "Paint")},
        {"tEXt", text_chunk("Empty", "   ")},
        {"iTXt", itxt_chunk("Comment", "caf\xC3\xA9", false)},
    }));
    ASSERT_EQ(texts.ai_params.size(), 1u);
    EXPECT_EQ(texts.ai_params[0].key, "ai.parameters");
    EXPECT_EQ(texts.ai_params[0].raw_name, "parameters");
    // Software and Comment. The blank "Empty" text yields no field, yet its chunk still counts in
    // the bytes below.
    ASSERT_EQ(texts.xmp_iptc.size(), 2u);
    EXPECT_EQ(texts.xmp_iptc[0].key, "png.Software");
    EXPECT_EQ(texts.xmp_iptc[0].raw_name, "PNG:Software");
    EXPECT_EQ(texts.xmp_iptc[1].value, "caf\xC3\xA9");
    // Per chunk: 12 bytes of length, type and CRC, then keyword, separators and text. The iTXt
    // chunk has 5 separator bytes: a NUL, the compression flag and method, and two empty strings'
    // NULs. The sum is 36 + 26 + 21 + 29 = 112.
    const uint64_t chunks = (12 + 10 + 1 + 13) + (12 + 8 + 1 + 5) + (12 + 5 + 1 + 3) + (12 + 7 + 5 + 5);
    EXPECT_EQ(texts.metadata_bytes, plain.metadata_bytes + chunks);

    // iCCP: the chunk's name, replaced by the profile's description when it has one.
    auto iccp = [](std::string_view name, const Bytes& profile) {
        Writer w;
        w.text(name).u8(0).u8(0).bytes(zlib_compress(std::string_view(reinterpret_cast<const char*>(profile.data()), profile.size())));
        return w.take();
    };
    EXPECT_EQ(scan(insert_png_chunks(coffee, {{"iCCP", iccp("ICC Profile", icc_profile("Wide Gamut"))}})).icc_profile_name, "Wide Gamut");
    // 200 bytes that form no valid profile offer no description, so the chunk's own name stays.
    EXPECT_EQ(scan(insert_png_chunks(coffee, {{"iCCP", iccp("ICC Profile", Bytes(200, 1))}})).icc_profile_name, "ICC Profile");
    EXPECT_TRUE(scan(insert_png_chunks(coffee, {{"acTL", Bytes(8, 0)}})).is_animated);
}

TEST(ContainerScan, WebpChunks) {
    Writer w;
    w.text("RIFF").u32(0).text("WEBP");
    // Bit 0x02 of the VP8X flags marks animation; no animation chunk follows, so the flag alone
    // decides.
    riff_chunk(w, "VP8X", {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    riff_chunk(w, "XMP ", Bytes{'<', 'x', ' ', 'x', 'm', 'p', ':', 'C', 'r', 'e', 'a', 't', 'o', 'r', 'T', 'o', 'o', 'l', '=', '"',
                                'Z', '"', '/', '>'});
    const ContainerScan s = scan(finish_riff(w));
    EXPECT_TRUE(s.is_animated);
    ASSERT_EQ(s.xmp_iptc.size(), 1u);
    EXPECT_EQ(s.xmp_iptc[0].value, "Z");
    // The chunk header and the 24-byte packet, which is even and needs no padding. VP8X adds
    // nothing.
    EXPECT_EQ(s.metadata_bytes, 8u + 24u);
    // An EXIF chunk with the "Exif\0\0" prefix is judged after it.
    const Bytes orientation_only = make_tiff(false, {short_field(false, 0x0112, {6})});
    EXPECT_FALSE(scan(wrap_webp(orientation_only, true)).removable_metadata);
}

TEST(ContainerScan, TiffPrimaryDirectory) {
    const ContainerScan small = scan(make_tiff(false, {ascii_field(0x010E, "abcd")}));
    // A short value counts as its 12-byte directory entry. The long one below counts as its 40
    // bytes of data, without the entry on top.
    EXPECT_EQ(small.metadata_bytes, 12u);
    const ContainerScan large = scan(make_tiff(false, {ascii_field(0x010E, std::string(39, 'a'))}));
    EXPECT_EQ(large.metadata_bytes, 40u);
    // XMP pointing past the end: counted and listed, not read.
    const ContainerScan xmp = scan(make_tiff(false, {{0x02BC, 1, 5000, {0, 0, 1, 0}}}));
    EXPECT_EQ(xmp.metadata_bytes, 5000u);
    EXPECT_EQ(xmp.raw_tags.at(0).tag_id, "0x02BC");
    EXPECT_TRUE(xmp.xmp_iptc.empty());
    // A profile without a description: present, sized, unnamed.
    const ContainerScan icc = scan(make_tiff(false, {{0x8773, 7, 200, Bytes(200, 7)}}));
    EXPECT_TRUE(icc.has_icc_profile);
    EXPECT_EQ(icc.icc_bytes, 200u);
    EXPECT_FALSE(icc.icc_profile_name);
    EXPECT_EQ(icc.metadata_bytes, 0u);
}

TEST(ContainerScan, HeifBoxes) {
    // Two extents of the EXIF item are counted together; an item stored in the item data box is not.
    const Bytes block = make_tiff(false, {ascii_field(0x010F, "Acme")});
    const ContainerScan two = scan(wrap_heif(block, HeifLayout{.exif_extents = 2}));
    // The 4 are the offset field that precedes the TIFF block in a HEIF Exif item; the reported
    // block comes without it.
    EXPECT_EQ(two.metadata_bytes, block.size() + 4);
    ASSERT_FALSE(two.exif_blocks.empty());
    EXPECT_EQ(two.exif_blocks.front(), block);
    EXPECT_EQ(scan(wrap_heif(block, HeifLayout{.construction_method = 1})).metadata_bytes, 0u);
    // Damaged boxes end the walk quietly.
    Bytes damaged = wrap_heif(block);
    damaged.resize(damaged.size() / 2);
    // The helper's own expectation still applies, so the truncated file must scan successfully,
    // not merely avoid a crash.
    EXPECT_NO_FATAL_FAILURE(scan(damaged));

    // A size of 0 means the box runs to the end of its container, here 8. A size of 4 is smaller
    // than the header itself, and a size of 1 promises a 64-bit size of which only two bytes are
    // present.
    ASSERT_TRUE(read_bmff_box_header(Bytes{0, 0, 0, 0, 'f', 'r', 'e', 'e'}, 0, 8));
    EXPECT_EQ(read_bmff_box_header(Bytes{0, 0, 0, 0, 'f', 'r', 'e', 'e'}, 0, 8)->end, 8u);
    EXPECT_FALSE(read_bmff_box_header(Bytes{0, 0, 0, 4, 'f', 'r', 'e', 'e'}, 0, 8));
    EXPECT_FALSE(read_bmff_box_header(Bytes{0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0}, 0, 10));
}

TEST(ContainerScan, ItxtTextOffsetAndRawProfiles) {
    const Bytes itxt = itxt_chunk("k", "text", false);
    // Keyword, its NUL, flag, method and the NULs of the empty language and translated keyword: 1
    // + 5 = 6. In the next case the language "en" is never terminated, so there is no offset.
    EXPECT_EQ(itxt_text_offset(itxt), 6u);
    EXPECT_FALSE(itxt_text_offset(Bytes{'k', 0, 0, 0, 'e', 'n'}));
    const Bytes data{1, 2, 3, 0xAB};
    EXPECT_EQ(decode_raw_profile_hex(raw_profile_hex("exif", data)), data);
    // The declared length is 8, but the digits give two bytes.
    EXPECT_FALSE(decode_raw_profile_hex("\nexif\n   8\n0102"));
    EXPECT_FALSE(decode_raw_profile_hex("\nexif\n   2\nzz"));
}

}  // namespace
}  // namespace morvane::exif_cleaner
