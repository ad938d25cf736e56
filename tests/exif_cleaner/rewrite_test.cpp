// The lossless rewriters on made files: byte tables of the container edge cases, every error text,
// the image data copied unchanged, and in mode GpsOnly outputs that the inspection finds free of
// location while camera data stays.
#include "exif_cleaner/rewrite.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "exif_cleaner/container_scan.hpp"
#include "exif_cleaner/inspect.hpp"
#include "exif_cleaner/location.hpp"
#include "imaging/exif/endian.hpp"
#include "inspect_fixtures.hpp"
#include "support/fixtures.hpp"

namespace morvane::exif_cleaner {
namespace {

using namespace test;
using morvane::testing::fixture_path;
using morvane::testing::read_file;

// Orientation 1 means upright, so with these options no orientation block is written; tests that
// need one set another value through with().
constexpr RewriteOptions kAll{ExifCleanMode::All, false, OrientationPolicy::KeepMinimalTag, 1};
constexpr RewriteOptions kGps{ExifCleanMode::GpsOnly, false, OrientationPolicy::KeepMinimalTag, 1};

// Takes the options by value, so the shared constants stay as they are. The orientation is
// overwritten on each call and goes back to 1 when left out.
RewriteOptions with(RewriteOptions o, bool keep_icc, uint16_t orientation = 1) {
    o.keep_icc = keep_icc;
    o.orientation = orientation;
    return o;
}

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Uses the fixtures' own segment writer instead of write_jpeg_segment, so expected files do not
// depend on the function under test.
Bytes segment(uint8_t marker, const Bytes& payload) {
    Writer w;
    jpeg_segment(w, marker, payload);
    return w.take();
}
// The APP1 expected in outputs. It takes its block from minimal_orientation_exif, whose bytes the
// ByteTable test below pins one by one.
Bytes minimal_app1(uint16_t orientation) {
    const auto block = minimal_orientation_exif(orientation);
    return segment(0xE1, exif_payload(Bytes(block.begin(), block.end())));
}

// uncompress needs the output size up front, so text of more than 1 MiB would fail the check. It
// then stores the real length in size, and the buffer is cut to that.
Bytes inflated(const Bytes& compressed) {
    Bytes out(1 << 20);
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, compressed.data(), compressed.size()), Z_OK);
    out.resize(size);
    return out;
}

// Unwraps a result inside an expression. ASSERT macros need a void function, so a failure is
// recorded with EXPECT and an empty output returned, which lets the calling test go on without
// reading a missing value.
RewriteOutput ok(const std::expected<RewriteOutput, std::string>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : RewriteOutput{};
}

// Runs a rewriter's output back through the inspection, so tests judge it by what a reader would
// find. A failed inspection is recorded here before the default report is returned.
ExifInspectReport inspect(const Bytes& bytes) {
    auto report = inspect_metadata("cleaned", bytes);
    EXPECT_TRUE(report) << report.error();
    return report ? *report : ExifInspectReport{};
}

bool has_row(const ExifInspectReport& r, std::string_view key) {
    const auto& camera = r.groups.camera;
    return std::any_of(camera.begin(), camera.end(), [&](const MetadataItem& i) { return i.key == key; });
}

// An EXIF block with camera fields, GPS and a real JPEG thumbnail. The thumbnail brings its own
// start-of-scan marker, which matters to searches through whole files.
Bytes phone_block(bool big = false) {
    return build_exif(phone_exif_spec(morvane::testing::make_jpeg(morvane::testing::test_pattern(16, 12)), big));
}

// The bytes from the first start-of-scan marker on.
Bytes from_scan(const Bytes& jpeg) {
    // The search also looks inside segments, so a kept EXIF thumbnail would match first. The tests
    // therefore apply this to mode All outputs and to the plain fixture; with no marker the result
    // is empty.
    const Bytes sos{0xFF, 0xDA};
    return Bytes(std::search(jpeg.begin(), jpeg.end(), sos.begin(), sos.end()), jpeg.end());
}

// --- the writers ----------------------------------------------------------------------------

TEST(MinimalOrientationExif, ByteTable) {
    // Reads as "II", 42, IFD0 at 8, one entry, tag 0x0112, type 3 (SHORT), count 1, value 6, next
    // directory 0. The size is 8 + 2 + 12 + 4 = 26.
    const std::array<uint8_t, 26> six = {0x49, 0x49, 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(minimal_orientation_exif(6), six);
    // Values outside 1 to 8 become 1. 0x0106 is there because its low byte alone is a valid 6: a
    // check made after narrowing to one byte would let it through.
    for (const auto& [in, value] : {std::pair<uint16_t, uint8_t>{1, 1}, {8, 8}, {0, 1}, {9, 1}, {0x0106, 1}}) {
        const auto block = minimal_orientation_exif(in);
        // The value is a little-endian SHORT at bytes 18 and 19, so the low byte comes first and
        // the high byte is always 0.
        EXPECT_EQ(block[18], value) << in;
        EXPECT_EQ(block[19], 0) << in;
        EXPECT_TRUE(is_orientation_only_exif(block));
    }
}

TEST(WritePngChunk, LayoutCrcAndLimit) {
    Bytes out;
    ASSERT_TRUE(write_png_chunk(out, "IEND", {}));
    // An empty chunk is 12 bytes: a zero length, the type, and the CRC, which here covers just the
    // four type letters.
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    out.clear();
    const Bytes data{1, 2, 3};
    ASSERT_TRUE(write_png_chunk(out, "tEXt", data));
    // The CRC runs over the type and then the data, and leaves out the length field. It is stored
    // with the high byte first.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>("tEXt"), 4);
    crc = crc32(crc, data.data(), 3);
    EXPECT_EQ(out, (Bytes{0, 0, 0, 3, 't', 'E', 'X', 't', 1, 2, 3, static_cast<uint8_t>(crc >> 24),
                          static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}));
    // Only the length is looked at before the refusal; the span's bytes are never read.
    const uint8_t one = 0;
    // 2^32 is one more than the largest number the 4-byte length field can hold.
    const auto huge = write_png_chunk(out, "IDAT", std::span<const uint8_t>(&one, size_t{1} << 32));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "PNG chunk exceeds 4 GB limit");
}

TEST(WriteJpegSegment, LayoutAndLimit) {
    Bytes out;
    ASSERT_TRUE(write_jpeg_segment(out, 0xFE, b("hi")));
    // The length field counts its own two bytes but not the marker, so two bytes of payload give
    // 4.
    EXPECT_EQ(out, (Bytes{0xFF, 0xFE, 0x00, 0x04, 'h', 'i'}));
    out.clear();
    // 65,533 bytes plus the two of the length field make 65,535, or 0xFFFF, the largest value that
    // fits. One byte more must be refused, since the field would wrap to 0.
    ASSERT_TRUE(write_jpeg_segment(out, 0xE1, Bytes(65'533, 7)));
    EXPECT_EQ((Bytes{out[2], out[3]}), (Bytes{0xFF, 0xFF}));
    const auto over = write_jpeg_segment(out, 0xE1, Bytes(65'534, 7));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "JPEG segment exceeds 64 KB limit");
}

// --- JPEG -----------------------------------------------------------------------------------

const Bytes kApp0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
// An ICC segment: signature, then chunk 1 of 1, then filler for the profile. The length 12 is
// given because a string_view made from the bare literal would stop before the NUL that belongs to
// the signature.
const Bytes kIcc = segment(0xE2, cat({b(std::string_view("ICC_PROFILE\0", 12)), {1, 1}, Bytes(20, 0x11)}));
const Bytes kCom = segment(0xFE, b("shot with love"));
// Quantization table, frame header and Huffman table markers with filler payloads. That is enough
// here because the tests compare copied bytes and decode nothing.
const Bytes kTables = cat({segment(0xDB, Bytes(65, 1)), segment(0xC0, Bytes(15, 2)), segment(0xC4, Bytes(30, 3))});
const Bytes kScan = jpeg_scan_tail();
const Bytes kRotatedApp1 = segment(0xE1, exif_payload(make_orientation_tiff(false, 6)));

// The orientation block goes after APP0 if there is one, otherwise before the first table,
// otherwise before the scan. The three cases take away one landmark after another.
TEST(CleanJpegSegments, MinimalBlockPlacement) {
    const RewriteOptions rotate = with(kAll, true, 6);
    struct Case {
        const char* name;
        Bytes in;
        Bytes out;
    };
    // The second case shows that the block does not take the old APP1's place: the source has APP1
    // before the profile, the output has the profile first.
    const Case cases[] = {
        {"after APP0", cat({{0xFF, 0xD8}, kApp0, kRotatedApp1, kIcc, kCom, kTables, kScan}),
         cat({{0xFF, 0xD8}, kApp0, minimal_app1(6), kIcc, kTables, kScan})},
        {"before the first table", cat({{0xFF, 0xD8}, kRotatedApp1, kIcc, kCom, kTables, kScan}),
         cat({{0xFF, 0xD8}, kIcc, minimal_app1(6), kTables, kScan})},
        {"before the scan", cat({{0xFF, 0xD8}, kRotatedApp1, kCom, kScan}), cat({{0xFF, 0xD8}, minimal_app1(6), kScan})},
    };
    for (const Case& c : cases) {
        const RewriteOutput r = ok(clean_jpeg_segments(c.in, rotate));
        EXPECT_EQ(r.bytes, c.out) << c.name;
        // The third input carries no profile, so the result must not claim one was preserved even
        // though keep_icc is on.
        EXPECT_EQ(r.icc_preserved, c.in != cases[2].in) << c.name;
        // The count is net: the 36 bytes of the APP1 written back are already taken off what was
        // removed.
        EXPECT_EQ(r.removed_bytes, c.in.size() - c.out.size()) << c.name;
    }
    // The APP1 written holds "Exif\0\0" and the 26-byte block: length field 34.
    const Bytes app1 = minimal_app1(6);
    EXPECT_EQ((Bytes{app1[0], app1[1], app1[2], app1[3]}), (Bytes{0xFF, 0xE1, 0x00, 34}));
    // Upright, or under BakePixels, or keeping nothing: no block; the profile goes with keepIcc off.
    const Bytes in = cases[0].in;
    EXPECT_EQ(ok(clean_jpeg_segments(in, with(kAll, false, 1))).bytes, cat({{0xFF, 0xD8}, kApp0, kTables, kScan}));
    // The source is still rotated here, yet the output equals the upright one. A tag left beside
    // baked pixels would make a viewer turn the picture a second time.
    RewriteOptions bake = with(kAll, false, 6);
    bake.orientation_policy = OrientationPolicy::BakePixels;
    EXPECT_EQ(ok(clean_jpeg_segments(in, bake)).bytes, cat({{0xFF, 0xD8}, kApp0, kTables, kScan}));
}

TEST(CleanJpegSegments, ModeAllDropsAppSegmentsAndFillBytes) {
    const Bytes app3 = segment(0xE3, Bytes(9, 3));
    const Bytes app13 = segment(0xED, b("Photoshop 3.0"));
    const Bytes app14 = segment(0xEE, b("Adobe\0\0\0\0\0\0"));
    const Bytes mpf = segment(0xE2, b("MPF\0xxxx"));
    // A marker may be preceded by extra 0xFF bytes. Two of them go, and the segment comes out with
    // a single 0xFF before 0xDD.
    const Bytes filled = {0xFF, 0xFF, 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x10};  // restart interval after fill bytes
    const Bytes in = cat({{0xFF, 0xD8}, app3, app13, app14, mpf, filled, {0xFF, 0xD0}, kTables, kScan});
    // APP14 with the Adobe signature stays because decoders take the colour transform from it,
    // while APP3, APP13 and the MPF segment go. 0xFF 0xD0 is a restart marker without a length
    // field, so it is copied as two bytes.
    EXPECT_EQ(ok(clean_jpeg_segments(in, kAll)).bytes,
              cat({{0xFF, 0xD8}, app14, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x10}, {0xFF, 0xD0}, kTables, kScan}));
}

TEST(CleanJpegSegments, ErrorTexts) {
    // In order: no room for the two length bytes, a length below the minimum of 2, a length of 16
    // that runs past the end, and then files whose segments are readable but which end, or turn
    // into bytes that are not a marker, before any scan.
    const std::pair<Bytes, std::string_view> cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xE0}, "truncated JPEG segment length"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00}, "truncated JPEG segment length"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}, "corrupt JPEG segment length"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x00}, "corrupt JPEG segment length"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00}, "JPEG missing Start-of-Scan (SOS) marker"},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0x12, 0x34}, "JPEG missing Start-of-Scan (SOS) marker"},
        {{0xFF, 0xD8, 0xFF, 0xFF, 0xFF}, "JPEG missing Start-of-Scan (SOS) marker"},
        {{0xFF, 0xD8}, "JPEG missing Start-of-Scan (SOS) marker"},
    };
    for (const auto& [in, text] : cases) {
        // Both modes must refuse with the same text, so a broken file fails alike whatever is to
        // be removed.
        for (const RewriteOptions& o : {kAll, kGps}) {
            const auto r = clean_jpeg_segments(in, o);
            ASSERT_FALSE(r) << text;
            EXPECT_EQ(r.error(), text);
        }
    }
    // An end-of-image marker before any scan is accepted like a scan.
    EXPECT_EQ(ok(clean_jpeg_segments(Bytes{0xFF, 0xD8, 0xFF, 0xD9}, kAll)).bytes, (Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
}

TEST(CleanJpegSegments, GpsOnlyWipesInPlaceAndKeepsTheRest) {
    const Bytes block = phone_block(true);
    const Bytes in = insert_jpeg_segments(read_file(fixture_path("rocket.jpg")), {{0xE1, exif_payload(block)}});
    ASSERT_TRUE(inspect(in).has_gps);
    // keep_icc is on so that dropping a profile cannot change the length; any difference in size
    // would then come from the EXIF handling.
    const RewriteOutput r = ok(clean_jpeg_segments(in, with(kGps, true)));
    // The EXIF APP1 keeps its length; only the GPS bytes and the pointer entry change.
    ASSERT_EQ(r.bytes.size(), in.size());
    // The TIFF block starts at 12: the start-of-image marker takes 2 bytes, the segment's marker
    // and length 4, and "Exif\0\0" 6. This counts on the EXIF segment being the first in the file.
    const size_t at = 2 + 4 + 6;
    // The wipe itself is tested on its own in the location tests; here the point is that its
    // result lands at the same place, and the next check that the bytes behind it are identical.
    EXPECT_EQ(Bytes(r.bytes.begin() + at, r.bytes.begin() + at + static_cast<std::ptrdiff_t>(block.size())), wipe_exif_gps(block));
    EXPECT_EQ(Bytes(r.bytes.begin() + at + static_cast<std::ptrdiff_t>(block.size()), r.bytes.end()),
              Bytes(in.begin() + at + static_cast<std::ptrdiff_t>(block.size()), in.end()));
    const ExifInspectReport report = inspect(r.bytes);
    EXPECT_FALSE(report.has_gps);
    EXPECT_TRUE(has_row(report, "camera.make"));
    EXPECT_TRUE(report.groups.xmp_iptc.size() >= 1);  // rocket.jpg's comment stays
}

// An extended XMP portion: signature, a 32-character digest, the full length (64) and this
// portion's offset (0), then the data. The header is the same on each call, so two portions differ
// just in their data.
Bytes extended_xmp(std::string_view data) {
    return cat({b(kExtendedXmpPrefix), b("0123456789ABCDEF0123456789ABCDEF"), {0, 0, 0, 64, 0, 0, 0, 0}, b(data)});
}

TEST(CleanJpegSegments, EveryLocationHoleClosedInBothModes) {
    // A real photo given a phone's EXIF, a second APP1 with GPS, XMP with location, extended XMP
    // with a GPS name split across two segments, and a trailer holding a further JPEG with GPS.
    const Bytes rocket = read_file(fixture_path("rocket.jpg"));
    // The trailer is a complete JPEG with its own EXIF, so its location sits behind the main
    // picture's end, where a walk that stops at the first scan would not see it.
    const Bytes second_picture = insert_jpeg_segments(morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8)),
                                                      {{0xE1, exif_payload(phone_block())}});
    const std::string xmp = xmp_packet(" exif:GPSLongitude=\"2,17.6688E\"><exif:GPSLatitude>48,51.5N</exif:GPSLatitude>"
                                       "<exif:Make>Acme</exif:Make></rdf:Description>");
    // The two EXIF blocks differ in byte order, so a rewriter that handles just the first one, or
    // just one order, fails. In the extended XMP, "GP" ends one segment and "S" begins the next:
    // neither contains "GPS" by itself, so a search segment by segment would miss the name.
    Bytes in = insert_jpeg_segments(rocket, {{0xE1, exif_payload(phone_block())},
                                             {0xE1, exif_payload(phone_block(true))},
                                             {0xE1, b(kXmpSig + xmp)},
                                             {0xE1, extended_xmp("<x exif:GP")},
                                             {0xE1, extended_xmp("SAltitude='1'/>")}});
    in.insert(in.end(), second_picture.begin(), second_picture.end());
    ASSERT_TRUE(inspect(in).has_gps);
    const Bytes scan(from_scan(rocket));

    const RewriteOutput all = ok(clean_jpeg_segments(in, kAll));
    const ExifInspectReport all_report = inspect(all.bytes);
    EXPECT_FALSE(all_report.has_gps);
    EXPECT_FALSE(all_report.has_removable_all);
    EXPECT_EQ(from_scan(all.bytes), scan);  // the trailer is gone, the scan data untouched
    // The appended picture counts as removed too, not just the dropped segments.
    EXPECT_EQ(all.removed_bytes, in.size() - all.bytes.size());

    const RewriteOutput gps = ok(clean_jpeg_segments(in, kGps));
    const ExifInspectReport gps_report = inspect(gps.bytes);
    EXPECT_FALSE(gps_report.has_gps);
    EXPECT_TRUE(has_row(gps_report, "camera.make"));
    // The trailer held location: dropped. (The kept EXIF's thumbnail has a scan of its own.)
    ASSERT_GE(gps.bytes.size(), scan.size());
    // Compared from the end of the file, since from_scan would find the thumbnail's scan first. A
    // match here shows that nothing follows the main picture.
    EXPECT_TRUE(std::equal(scan.begin(), scan.end(), gps.bytes.end() - static_cast<std::ptrdiff_t>(scan.size())));
    // Extended XMP with location is dropped whole, both portions, whereas the standard packet
    // checked below is scrubbed and keeps its camera property.
    EXPECT_EQ(std::search(gps.bytes.begin(), gps.bytes.end(), kExtendedXmpPrefix.begin(), kExtendedXmpPrefix.end()),
              gps.bytes.end());
    const std::string kept(gps.bytes.begin(), gps.bytes.end());
    EXPECT_NE(kept.find("<exif:Make>Acme</exif:Make>"), std::string::npos);
}

TEST(CleanJpegSegments, GpsOnlyKeepsTheMultiPictureIndexPointingAtTheKeptPictures) {
    // APP2 MPF (big-endian MP header, one MPEntry tag for two pictures) then XMP with location,
    // which the cleaning shortens: the second picture's offset from the MP header must follow.
    const auto mpf_payload = [](uint32_t second_offset) {
        // Twelve bytes: the "MPF\0" signature, then the MP header, which is a big-endian TIFF
        // header with its directory at 8. Offsets in the index count from the "MM", not from the
        // start of the file.
        Bytes p = b(std::string_view("MPF\0MM\0\x2A\0\0\0\x08", 12));
        const auto be16 = [&](uint16_t v) { p.insert(p.end(), {uint8_t(v >> 8), uint8_t(v)}); };
        const auto be32 = [&](uint32_t v) { p.insert(p.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); };
        be16(1);                                      // one IFD entry
        // Type 7 is UNDEFINED, with 32 bytes for two entries of 16. They start at 26: 8 for the
        // header, 2 for the entry count, 12 for the entry and 4 for the next-directory link.
        be16(0xB002), be16(7), be32(32), be32(26);    // MPEntry: 32 bytes at 26
        be32(0);                                      // no next IFD
        be32(0x20030000), be32(1000), be32(0), be32(0);            // the primary picture
        // An entry is made of attributes, size, offset and two dependent-image numbers, so the
        // offset lies 8 bytes in. The primary picture's offset is 0 by convention.
        be32(0x00020002), be32(500), be32(second_offset), be32(0);  // the further one
        return p;
    };
    const std::string xmp = xmp_packet(" exif:GPSLongitude=\"2,17.6688E\"><exif:GPSLatitude>48,51.5N</exif:GPSLatitude>"
                                       "<exif:Make>Acme</exif:Make></rdf:Description>");
    const Bytes rocket = read_file(fixture_path("rocket.jpg"));
    const Bytes clean_second = morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8));
    const Bytes located_second = insert_jpeg_segments(clean_second, {{0xE1, exif_payload(phone_block(true))}});
    // Builds the file twice: once with offset 0 to learn its length, then with the real offset.
    // The offset is a fixed 4-byte field, so the second build has the same length and the number
    // stays right.
    const auto made = [&](bool with_xmp, const Bytes& second) {
        std::vector<std::pair<uint8_t, Bytes>> segments{{0xE2, mpf_payload(0)}};
        if (with_xmp) segments.push_back({0xE1, b(kXmpSig + xmp)});
        Bytes in = insert_jpeg_segments(rocket, segments);
        // Holds because the MPF segment is inserted first, straight after the start-of-image
        // marker; another segment ahead of it would shift the MP header.
        const size_t mp_header = 2 + 4 + 4;  // SOI, the segment's marker and length, "MPF\0"
        // The further picture is appended at the end of this file, so its distance from the MP
        // header is the file's length less 10.
        const uint32_t offset = uint32_t(in.size() - mp_header);
        segments[0].second = mpf_payload(offset);
        in = insert_jpeg_segments(rocket, segments);
        in.insert(in.end(), second.begin(), second.end());
        return in;
    };
    // Follows the index as a reader would and returns the position in the file that the second
    // entry names, or nothing when no MPF signature is left.
    const auto second_points_at = [](const Bytes& out) -> std::optional<size_t> {
        const std::string_view sig("MPF\0", 4);
        const auto at = std::search(out.begin(), out.end(), sig.begin(), sig.end());
        if (at == out.end()) return std::nullopt;
        const size_t header = size_t(at - out.begin()) + 4;
        // 26 leads to the entry table, 16 skips the primary picture's entry, and 8 reaches the
        // offset field of the second. Adding the header's position turns it into a position in the
        // file.
        return header + imaging::exif::load_be32(&out[header + 26 + 16 + 8]);
    };
    for (const bool with_xmp : {false, true}) {
        const Bytes in = made(with_xmp, clean_second);
        // Checks the made input first, so a later mismatch points at the rewriter and not at the
        // fixture.
        ASSERT_EQ(second_points_at(in), in.size() - clean_second.size());
        const RewriteOutput r = ok(clean_jpeg_segments(in, kGps));
        EXPECT_FALSE(inspect(r.bytes).has_gps);
        if (with_xmp) {
            // Shows that the XMP scrub really shortened the file. Without that the old offset
            // would still be right and the check below would prove nothing.
            EXPECT_LT(r.bytes.size(), in.size());
        }
        const auto points = second_points_at(r.bytes);
        ASSERT_TRUE(points) << with_xmp;
        // The further picture is the last thing in the output, so the index must name the output's
        // length less the picture's, whatever was cut before it.
        EXPECT_EQ(*points, r.bytes.size() - clean_second.size()) << with_xmp;
        EXPECT_TRUE(std::equal(clean_second.begin(), clean_second.end(), r.bytes.end() - std::ptrdiff_t(clean_second.size())));
    }
    // A further picture with location is dropped, and its index with it.
    const RewriteOutput dropped = ok(clean_jpeg_segments(made(true, located_second), kGps));
    EXPECT_FALSE(inspect(dropped.bytes).has_gps);
    EXPECT_FALSE(second_points_at(dropped.bytes));
}

TEST(CleanJpegSegments, TrailerWithoutLocationStaysInGpsOnly) {
    const Bytes rocket = read_file(fixture_path("rocket.jpg"));
    // The counterpart to the test with the split name: this extended XMP names just the camera
    // maker, so GpsOnly must keep it.
    Bytes in = insert_jpeg_segments(rocket, {{0xE1, exif_payload(phone_block())},
                                             {0xE1, extended_xmp("<x exif:Make='Acme'/>")}});
    // Shaped like the start of an MP4 file, a box of size 0x18 with type "ftyp", followed by
    // filler that contains no "GPS".
    const Bytes video = cat({{0, 0, 0, 0x18}, b("ftypmp42"), Bytes(300, 0x42)});
    in.insert(in.end(), video.begin(), video.end());
    const RewriteOutput gps = ok(clean_jpeg_segments(in, kGps));
    ASSERT_GE(gps.bytes.size(), video.size());
    EXPECT_TRUE(std::equal(video.begin(), video.end(), gps.bytes.end() - static_cast<std::ptrdiff_t>(video.size())));
    EXPECT_NE(std::search(gps.bytes.begin(), gps.bytes.end(), kExtendedXmpPrefix.begin(), kExtendedXmpPrefix.end()),
              gps.bytes.end());
    EXPECT_FALSE(inspect(gps.bytes).has_gps);
    // Mode All drops the same trailer even though it holds no location, and the main picture's
    // scan data still matches the fixture's.
    const RewriteOutput all = ok(clean_jpeg_segments(in, kAll));
    EXPECT_EQ(from_scan(all.bytes), from_scan(rocket));
}

// --- PNG ------------------------------------------------------------------------------------

struct PngChunk {
    std::string type;
    Bytes data;
    // The checksum as stored in the file. Tests compare it with png_crc to see that a rewritten
    // chunk got a fresh one.
    uint32_t crc = 0;
};
// Starts behind the 8-byte signature; 12 is the size of an empty chunk, so a shorter tail is
// ignored. The length is not compared with the file's size, so the input has to be well formed.
std::vector<PngChunk> png_chunks(const Bytes& png) {
    std::vector<PngChunk> out;
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const uint32_t n = imaging::exif::load_be32(&png[pos]);
        PngChunk c{std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                   Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + n), imaging::exif::load_be32(&png[pos + 8 + n])};
        out.push_back(std::move(c));
        pos += 12 + n;
    }
    return out;
}
std::vector<std::string> png_types(const Bytes& png) {
    std::vector<std::string> t;
    for (const auto& c : png_chunks(png)) t.push_back(c.type);
    return t;
}
uint32_t png_crc(const PngChunk& c) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.type.data()), 4);
    return static_cast<uint32_t>(crc32(crc, c.data.data(), static_cast<uInt>(c.data.size())));
}
// The IDAT chunks carry one compressed stream that may be split anywhere, so their data is joined
// before comparing.
Bytes png_idat(const Bytes& png) {
    Bytes all;
    for (const auto& c : png_chunks(png)) {
        if (c.type == "IDAT") all.insert(all.end(), c.data.begin(), c.data.end());
    }
    return all;
}

TEST(CleanPngChunks, ColourChunksFollowKeepIcc) {
    const Bytes coffee = read_file(fixture_path("coffee.png"));
    // iCCP holds a profile name, a NUL, compression method 0 and the compressed profile. The other
    // chunks describe colour without a profile, and they must follow the same switch in mode All.
    const std::vector<std::pair<std::string, Bytes>> colour = {
        {"iCCP", cat({b("icc"), {0, 0}, zlib_compress("profile")})}, {"gAMA", {0, 0, 0xB1, 0x8F}},
        {"cHRM", Bytes(32, 1)}, {"sRGB", {0}}, {"cICP", {1, 13, 0, 1}}, {"cLLI", Bytes(8, 2)}, {"mDCV", Bytes(24, 3)}};
    std::vector<std::pair<std::string, Bytes>> chunks = colour;
    chunks.push_back({"eXIf", phone_block()});
    chunks.push_back({"tEXt", text_chunk("Comment", "hello")});
    // Two bytes for the year, 7 * 256 + 232 = 2024, then month, day, hour, minute and second.
    chunks.push_back({"tIME", {7, 0xE8, 5, 1, 12, 0, 0}});
    chunks.push_back({"zTXt", ztxt_chunk("Software", "x")});
    chunks.push_back({"iTXt", itxt_chunk("XML:com.adobe.xmp", xmp_packet("/>"), false)});
    const Bytes in = insert_png_chunks(coffee, chunks);
    const auto base = png_types(ok(clean_png_chunks(coffee, kAll)).bytes);  // coffee.png's own tIME goes

    const RewriteOutput dropped = ok(clean_png_chunks(in, kAll));
    EXPECT_EQ(png_types(dropped.bytes), base);
    EXPECT_FALSE(dropped.icc_preserved);
    const RewriteOutput kept = ok(clean_png_chunks(in, with(kAll, true)));
    auto expected = base;
    // insert_png_chunks puts the new chunks before IEND, so the colour chunks are expected just
    // ahead of the last entry and in their source order.
    expected.insert(expected.end() - 1, {"iCCP", "gAMA", "cHRM", "sRGB", "cICP", "cLLI", "mDCV"});
    EXPECT_EQ(png_types(kept.bytes), expected);
    EXPECT_TRUE(kept.icc_preserved);
    EXPECT_EQ(png_idat(kept.bytes), png_idat(coffee));
    // Colour chunks without a profile: kept, but no profile in the output.
    const Bytes gamma_only = insert_png_chunks(coffee, {colour[1], colour[3]});
    EXPECT_FALSE(ok(clean_png_chunks(gamma_only, with(kAll, true))).icc_preserved);
    EXPECT_FALSE(inspect(kept.bytes).has_removable_all);
}

TEST(CleanPngChunks, OrientationBlockAfterHeaderAndTrailingBytes) {
    const Bytes coffee = read_file(fixture_path("coffee.png"));
    const Bytes in = insert_png_chunks(coffee, {{"eXIf", make_orientation_tiff(false, 6)}});
    // The source's eXIf comes late in the file while the new block must follow IHDR directly, so
    // its place cannot be taken over from the source.
    const RewriteOutput r = ok(clean_png_chunks(in, with(kAll, false, 6)));
    const auto chunks = png_chunks(r.bytes);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "eXIf");
    const auto block = minimal_orientation_exif(6);
    EXPECT_EQ(chunks[1].data, Bytes(block.begin(), block.end()));
    EXPECT_EQ(chunks[1].crc, png_crc(chunks[1]));
    const auto types_out = png_types(r.bytes);
    // The source's block is replaced, not joined by a second one.
    EXPECT_EQ(std::count(types_out.begin(), types_out.end(), "eXIf"), 1);
    EXPECT_EQ(inspect(r.bytes).orientation, 6);
    // A block with nothing but the orientation must not count as removable; otherwise a cleaned
    // file would be reported as needing cleaning again.
    EXPECT_FALSE(inspect(r.bytes).has_removable_all);

    // An animation under BakePixels keeps the block too: its frames are not baked.
    const Bytes animated = insert_png_chunks(coffee, {{"acTL", Bytes(8, 0)}, {"eXIf", make_orientation_tiff(false, 6)}});
    RewriteOptions bake = with(kAll, false, 6);
    bake.orientation_policy = OrientationPolicy::BakePixels;
    bake.animated = true;
    EXPECT_EQ(png_chunks(ok(clean_png_chunks(animated, bake)).bytes)[1].type, "eXIf");
    // The same file, acTL chunk included, now loses the block: the animated option decides, not
    // the chunks in the file.
    bake.animated = false;
    EXPECT_NE(png_chunks(ok(clean_png_chunks(animated, bake)).bytes)[1].type, "eXIf");

    // Fewer than 12 bytes after the last chunk go; a complete chunk after IEND is walked like others.
    Bytes tail = coffee;
    tail.insert(tail.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(ok(clean_png_chunks(tail, kAll)).bytes, ok(clean_png_chunks(coffee, kAll)).bytes);
    // The last argument puts the chunks after IEND. There the eXIf is still removed and the
    // unknown teST chunk still copied, so IEND does not end the walk.
    const Bytes after_iend = insert_png_chunks(coffee, {{"eXIf", phone_block()}, {"teST", {9}}}, true);
    auto types = png_types(ok(clean_png_chunks(coffee, kAll)).bytes);
    types.push_back("teST");
    EXPECT_EQ(png_types(ok(clean_png_chunks(after_iend, kAll)).bytes), types);
    Bytes bad = coffee;
    // These 12 bytes are just enough to be read as a chunk, but the declared length of 0xFFFFFFF0
    // runs far past the end. That is an error, unlike the 5 stray bytes above.
    bad.insert(bad.end(), {0xFF, 0xFF, 0xFF, 0xF0, 't', 'E', 'X', 't', 0, 0, 0, 0});
    for (const RewriteOptions& o : {kAll, kGps}) {
        const auto r2 = clean_png_chunks(bad, o);
        ASSERT_FALSE(r2);
        EXPECT_EQ(r2.error(), "truncated PNG chunk");
    }
}

TEST(CleanPngChunks, GpsOnlyCleansEveryCarrier) {
    const Bytes coffee = read_file(fixture_path("coffee.png"));
    const std::string xmp = xmp_packet(" exif:GPSLongitude=\"2,17.6688E\"><exif:GPSLatitude>48,51.5N</exif:GPSLatitude>"
                                       "<exif:Make>Acme</exif:Make></rdf:Description>");
    // The scrub's own result serves as the expected text, so the table checks how each carrier is
    // unpacked and repacked, not the scrub rules.
    const auto scrubbed = scrub_xmp_gps(b(xmp));
    ASSERT_TRUE(scrubbed);
    const Bytes block = phone_block();
    const std::string raw = raw_profile_hex("exif", exif_payload(block));
    struct Case {
        const char* name;
        std::pair<std::string, Bytes> chunk;
        std::optional<std::string> type;  ///< type of the chunk left in its place; none: dropped
        bool compressed = false;          ///< the text left there is compressed, as it came
    };
    // Cutting 6 bytes removes the 4-byte zlib checksum and the last 2 bytes before it, so the text
    // cannot be inflated to its proper end.
    Bytes damaged = ztxt_chunk("XML:com.adobe.xmp", xmp);
    damaged.resize(damaged.size() - 6);
    // Scrubbed XMP from tEXt or zTXt moves to iTXt, the text chunk defined as UTF-8, and stays
    // compressed if it came compressed. Raw profiles keep their chunk type. What cannot be decoded
    // or scrubbed is dropped, as is a text chunk whose keyword itself names a GPS field.
    const Case cases[] = {
        {"plain iTXt", {"iTXt", itxt_chunk("XML:com.adobe.xmp", xmp, false)}, "iTXt"},
        {"compressed iTXt", {"iTXt", itxt_chunk("XML:com.adobe.xmp", xmp, true)}, "iTXt", true},
        {"tEXt", {"tEXt", text_chunk("XML:com.adobe.xmp", xmp)}, "iTXt"},
        {"zTXt", {"zTXt", ztxt_chunk("XML:com.adobe.xmp", xmp)}, "iTXt", true},
        {"damaged zTXt", {"zTXt", damaged}, std::nullopt},
        {"unscrubbable", {"iTXt", itxt_chunk("XML:com.adobe.xmp", "<exif:GPSLatitude>1", true)}, std::nullopt},
        {"raw exif tEXt", {"tEXt", text_chunk("Raw profile type exif", raw)}, "tEXt"},
        {"raw APP1 zTXt", {"zTXt", ztxt_chunk("Raw profile type APP1", raw)}, "zTXt", true},
        {"raw exif undecodable", {"tEXt", text_chunk("Raw profile type exif", "\nexif\n  40\nzz")}, std::nullopt},
        {"raw xmp", {"tEXt", text_chunk("Raw profile type xmp", raw_profile_hex("xmp", b(xmp)))}, "tEXt"},
        {"raw xmp compressed iTXt", {"iTXt", itxt_chunk("Raw profile type xmp", raw_profile_hex("xmp", b(xmp)), true)}, "iTXt", true},
        {"GPS field copied to text", {"tEXt", text_chunk("exif:GPSLatitude", "48/1, 51/1, 30/1")}, std::nullopt},
        {"eXIf", {"eXIf", block}, "eXIf"},
    };
    for (const Case& c : cases) {
        // The Author chunk is a landmark: it survives the cleaning, so whatever the carrier turned
        // into stands directly before it.
        const Bytes in = insert_png_chunks(coffee, {c.chunk, {"tEXt", text_chunk("Author", "me")}});
        ASSERT_TRUE(inspect(in).has_gps) << c.name;
        const RewriteOutput r = ok(clean_png_chunks(in, kGps));
        EXPECT_FALSE(inspect(r.bytes).has_gps) << c.name;
        EXPECT_EQ(png_idat(r.bytes), png_idat(coffee)) << c.name;
        const auto chunks = png_chunks(r.bytes);
        const auto author = std::find_if(chunks.begin(), chunks.end(), [](const PngChunk& k) { return k.type == "tEXt" && k.data == text_chunk("Author", "me"); });
        ASSERT_NE(author, chunks.end()) << c.name;
        // IHDR comes first in the file, so there is a chunk before Author. When the carrier was
        // dropped this is one of the fixture's own chunks, which is why that case checks the chunk
        // count instead.
        const auto& cleaned = *(author - 1);
        if (!c.type) {
            // The fixture's own chunks plus Author: the carrier is gone and nothing was put in its
            // place.
            EXPECT_EQ(chunks.size(), png_chunks(coffee).size() + 1) << c.name;
            continue;
        }
        EXPECT_EQ(cleaned.type, *c.type) << c.name;
        EXPECT_EQ(cleaned.crc, png_crc(cleaned)) << c.name;
        if (cleaned.type == "iTXt" || cleaned.type == "zTXt") {
            // The first NUL ends the keyword. The byte behind it is the compression flag in iTXt
            // and the compression method in zTXt, so just the former is compared.
            const size_t flag = std::find(cleaned.data.begin(), cleaned.data.end(), 0) - cleaned.data.begin() + 1;
            ASSERT_LT(flag, cleaned.data.size()) << c.name;
            if (cleaned.type == "iTXt") {
                EXPECT_EQ(cleaned.data[flag], c.compressed ? 1 : 0) << c.name;
            }
        }
        // The 'X' picks carriers whose keyword is "XML:com.adobe.xmp"; the raw profile keywords
        // start with 'R' and hold hex text, not the packet itself.
        if (*c.type == "iTXt" && c.chunk.second.front() == 'X') {
            // The iTXt header: keyword, NUL, compression flag, method 0, then an empty language
            // tag and an empty translated keyword, each ended by its NUL.
            const Bytes head = cat({b("XML:com.adobe.xmp"), {0, uint8_t(c.compressed ? 1 : 0), 0, 0, 0}});
            ASSERT_TRUE(std::equal(head.begin(), head.end(), cleaned.data.begin())) << c.name;
            const Bytes text(cleaned.data.begin() + std::ptrdiff_t(head.size()), cleaned.data.end());
            EXPECT_EQ(c.compressed ? inflated(text) : text, b(*scrubbed)) << c.name;
        }
    }
    // The wiped eXIf keeps its length; camera data stays.
    const Bytes with_exif = insert_png_chunks(coffee, {{"eXIf", block}});
    const RewriteOutput r = ok(clean_png_chunks(with_exif, kGps));
    EXPECT_EQ(r.bytes.size(), with_exif.size());
    EXPECT_TRUE(has_row(inspect(r.bytes), "camera.make"));
    // Compressed XMP without location is copied as it is; the profile follows keepIcc.
    const Bytes quiet = insert_png_chunks(coffee, {{"iTXt", itxt_chunk("XML:com.adobe.xmp", xmp_packet("/>"), true)},
                                                   {"iCCP", cat({b("icc"), {0, 0}, zlib_compress("p")})},
                                                   {"gAMA", {0, 0, 0xB1, 0x8F}}});
    EXPECT_EQ(ok(clean_png_chunks(quiet, with(kGps, true))).bytes.size(), quiet.size());
    const RewriteOutput no_icc = ok(clean_png_chunks(quiet, kGps));
    EXPECT_FALSE(no_icc.icc_preserved);
    // Just the iCCP chunk goes. GpsOnly leaves gAMA in place even with keep_icc off, where mode
    // All drops it as well.
    auto types = png_types(quiet);
    types.erase(std::find(types.begin(), types.end(), "iCCP"));
    EXPECT_EQ(png_types(no_icc.bytes), types);
}

// --- WebP -----------------------------------------------------------------------------------

Bytes riff(std::initializer_list<std::pair<std::string_view, Bytes>> chunks, bool drop_last_pad = false) {
    Writer w;
    // The RIFF size is written as 0 because the total is not known yet; the finished bytes carry
    // the real one, which counts from behind the size field.
    w.text("RIFF").u32(0).text("WEBP");
    for (const auto& [id, data] : chunks) riff_chunk(w, id, data);
    Bytes out = finish_riff(w);
    // Makes a file that lacks the pad byte of an odd last chunk. The RIFF size was set before, so
    // it still counts that byte.
    if (drop_last_pad) out.pop_back();
    return out;
}
std::vector<std::string> riff_ids(const Bytes& webp) {
    std::vector<std::string> ids;
    for (size_t pos = 12; pos + 8 <= webp.size();) {
        ids.emplace_back(webp.begin() + pos, webp.begin() + pos + 4);
        const uint32_t n = imaging::exif::load_le32(&webp[pos + 4]);
        // Chunks start at even positions: an odd payload is followed by one pad byte that its
        // length does not include, so 15 moves the position on by 8 + 16.
        pos += 8 + n + (n & 1);
    }
    return ids;
}

TEST(CleanWebpChunks, SimpleFormAndPads) {
    const Bytes vp8(15, 0x9D);
    const Bytes in = wrap_webp(phone_block(), true);
    const RewriteOutput r = ok(clean_webp_chunks(in, kAll));
    EXPECT_EQ(r.bytes, riff({{"VP8 ", vp8}}));
    // The 12-byte RIFF header, the 8-byte chunk header, and 15 bytes of payload with their pad. No
    // VP8X is written when the image chunk is all that is left.
    EXPECT_EQ(r.bytes.size(), 12u + 8 + 16);
    // The file is 36 bytes long, so the little-endian size field is 28 and fits in its first byte.
    EXPECT_EQ(r.bytes[4], r.bytes.size() - 8);
    EXPECT_FALSE(r.icc_preserved);
    // Kept profile: the extended form, the source's flags cleared but for the profile.
    const RewriteOutput icc = ok(clean_webp_chunks(in, with(kAll, true)));
    // 0x20 is the profile flag. The canvas bytes stay 0 in this output.
    EXPECT_EQ(icc.bytes, riff({{"VP8X", {0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, {"ICCP", {1, 2, 3}}, {"VP8 ", vp8}}));
    EXPECT_TRUE(icc.icc_preserved);
    // Odd sizes get their pad byte, whether or not the source had the last one.
    const Bytes odd = riff({{"VP8L", Bytes(5, 0x2F)}, {"ZZZZ", {1, 2, 3}}}, true);
    const RewriteOutput padded = ok(clean_webp_chunks(odd, kAll));
    // The unknown ZZZZ chunk is copied, and a file with more than the image chunk needs the
    // extended form, so a VP8X without flags is put in front.
    EXPECT_EQ(padded.bytes, riff({{"VP8X", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, {"VP8L", Bytes(5, 0x2F)}, {"ZZZZ", {1, 2, 3}}}));
    // Fewer than 8 bytes left are ignored; a payload past the end is an error.
    Bytes short_tail = riff({{"VP8 ", vp8}});
    short_tail.insert(short_tail.end(), {'J', 'U', 'N', 'K', 1, 0, 0});
    EXPECT_EQ(ok(clean_webp_chunks(short_tail, kAll)).bytes, riff({{"VP8 ", vp8}}));
    Bytes cut = riff({{"VP8 ", vp8}});
    // Leaves 13 of the 15 payload bytes. The cut has to exceed the pad byte, since a missing pad
    // alone is accepted.
    cut.resize(cut.size() - 3);
    for (const RewriteOptions& o : {kAll, kGps}) {
        const auto e = clean_webp_chunks(cut, o);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), "truncated WebP chunk");
    }
}

TEST(CleanWebpChunks, ExtendedHeaderFlagsAndCanvas) {
    const Bytes anmf(21, 0xA1);
    // The flags are animation (0x02), EXIF (0x08), XMP (0x04) and the lowest bit. The canvas is
    // stored less one: 99 and 49 stand for 100 by 50.
    const Bytes in = riff({{"VP8X", {0x02 | 0x08 | 0x04 | 0x01, 7, 8, 9, 99, 0, 0, 49, 0, 0}},
                           {"ANIM", {0, 0, 0, 0, 0, 0}},
                           {"ANMF", anmf},
                           {"EXIF", make_orientation_tiff(false, 6)},
                           {"ANMF", Bytes(22, 0xA2)},
                           {"XMP ", b(xmp_packet("/>"))}});
    const RewriteOutput r = ok(clean_webp_chunks(in, kAll));
    // 0x0F becomes 0x03: the EXIF and XMP bits go with their chunks, while the other two bits, the
    // bytes 7, 8, 9 and the canvas are carried over.
    EXPECT_EQ(r.bytes, riff({{"VP8X", {0x03, 7, 8, 9, 99, 0, 0, 49, 0, 0}}, {"ANIM", {0, 0, 0, 0, 0, 0}}, {"ANMF", anmf},
                             {"ANMF", Bytes(22, 0xA2)}}));
    // A rotated animation under BakePixels keeps the minimal block (its frames are not baked).
    RewriteOptions bake = with(kAll, false, 6);
    bake.orientation_policy = OrientationPolicy::BakePixels;
    bake.animated = true;
    const auto block = minimal_orientation_exif(6);
    // 0x0B is 0x03 with the EXIF flag set again for the new block. The source had its EXIF between
    // two frames; the new one follows the last frame.
    EXPECT_EQ(ok(clean_webp_chunks(in, bake)).bytes,
              riff({{"VP8X", {0x0B, 7, 8, 9, 99, 0, 0, 49, 0, 0}}, {"ANIM", {0, 0, 0, 0, 0, 0}}, {"ANMF", anmf},
                    {"ANMF", Bytes(22, 0xA2)}, {"EXIF", Bytes(block.begin(), block.end())}}));
    // Without a source VP8X the canvas comes from the report; ALPH sets the alpha flag.
    RewriteOptions sized = with(kAll, true);
    sized.width = 640;
    sized.height = 427;
    const Bytes plain = riff({{"ALPH", {5}}, {"VP8 ", Bytes(10, 1)}, {"ICCP", {4, 4}}});
    // 0x30 joins the profile flag 0x20 and the alpha flag 0x10. The canvas is stored less one,
    // little-endian: 639 is 0x027F and 426 is 0x01AA. ICCP moves from the end to right behind
    // VP8X, where the format wants it.
    EXPECT_EQ(ok(clean_webp_chunks(plain, sized)).bytes,
              riff({{"VP8X", {0x30, 0, 0, 0, 0x7F, 0x02, 0, 0xAA, 0x01, 0}}, {"ICCP", {4, 4}}, {"ALPH", {5}}, {"VP8 ", Bytes(10, 1)}}));
}

TEST(CleanWebpChunks, GpsOnlyWipesExifAndScrubsXmp) {
    const Bytes block = phone_block();
    const std::string xmp = xmp_packet(" exif:GPSLongitude=\"2,17.6688E\"><exif:Make>Acme</exif:Make></rdf:Description>");
    const Bytes image = morvane::testing::make_webp(morvane::testing::test_pattern(8, 8), {.lossless = false});
    Bytes vp8;
    ASSERT_EQ(riff_ids(image), std::vector<std::string>{"VP8 "});
    // The payload starts at 20, after the 12-byte RIFF header and the 8-byte chunk header. The
    // resize to the length stored at 16 then removes a pad byte, which riff() adds again itself.
    vp8.assign(image.begin() + 20, image.end());
    vp8.resize(imaging::exif::load_le32(&image[16]));
    // The source's flags are 0 although EXIF and XMP chunks are present, so the 0x0C expected
    // below can come just from the chunks actually written.
    const Bytes in = riff({{"VP8X", {0, 0, 0, 0, 7, 0, 0, 7, 0, 0}}, {"VP8 ", vp8}, {"EXIF", exif_payload(block)},
                           {"XMP ", b(xmp)}});
    ASSERT_TRUE(inspect(in).has_gps);
    const RewriteOutput r = ok(clean_webp_chunks(in, kGps));
    const ExifInspectReport report = inspect(r.bytes);
    EXPECT_FALSE(report.has_gps);
    EXPECT_TRUE(has_row(report, "camera.make"));
    // The EXIF chunk keeps the "Exif\0\0" prefix it came with, so the wipe must start behind those
    // 6 bytes and put its result back there.
    EXPECT_EQ(r.bytes, riff({{"VP8X", {0x0C, 0, 0, 0, 7, 0, 0, 7, 0, 0}}, {"VP8 ", vp8},
                             {"EXIF", exif_payload(wipe_exif_gps(block))}, {"XMP ", b(*scrub_xmp_gps(b(xmp)))}}));
    // An XMP packet that cannot be scrubbed goes, and its flag with it.
    const Bytes bad = riff({{"VP8X", {0, 0, 0, 0, 7, 0, 0, 7, 0, 0}}, {"VP8 ", vp8}, {"XMP ", b("<exif:GPSLatitude>")}});
    // With the packet gone the image chunk stands alone, so the file falls back to the simple form
    // and even the source's VP8X is left out.
    EXPECT_EQ(ok(clean_webp_chunks(bad, kGps)).bytes, riff({{"VP8 ", vp8}}));
}

}  // namespace
}  // namespace morvane::exif_cleaner
