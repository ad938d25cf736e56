// Reports of made files: a phone photo, the edge cases of GPS, camera and comments, and every
// place location data can hide (second APP1, raw profile, compressed XMP, trailers, HEIF items).
#include "exif_cleaner/inspect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "exif_cleaner/container_scan.hpp"
#include "inspect_fixtures.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::exif_cleaner {
namespace {

using namespace test;
using morvane::testing::fixture_path;
using morvane::testing::read_file;

// The report test calls this a second time to get the expected thumbnail size, so two calls must
// encode to the same number of bytes.
Bytes thumbnail_jpeg() { return morvane::testing::make_jpeg(morvane::testing::test_pattern(16, 12)); }

// The block goes into a real photo, so the rows read from rocket.jpg itself, such as its comment,
// stand beside those of the added EXIF. The test runs both values of big and expects the same
// report from each.
Bytes phone_jpeg(bool big = false) {
    const Bytes rocket = read_file(fixture_path("rocket.jpg"));
    return insert_jpeg_segments(rocket, {{0xE1, exif_payload(build_exif(phone_exif_spec(thumbnail_jpeg(), big)))}});
}

// A failed inspection is recorded without ending the test, and an empty default report is
// returned, so the caller's later checks run against default values instead of reading a result
// that isn't there.
ExifInspectReport inspect(const Bytes& bytes) {
    auto report = inspect_metadata("photo", bytes);
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // result that holds a report.
    EXPECT_TRUE(report) << report.error();
    return report ? *report : ExifInspectReport{};
}

// Gives the first row with this key, or null when there is none. The pointer leads into the
// caller's vector, so the report has to be held in a variable for as long as the row is used.
const MetadataItem* row(const std::vector<MetadataItem>& rows, std::string_view key) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const MetadataItem& r) { return r.key == key; });
    return it == rows.end() ? nullptr : &*it;
}

// Looks only at the name. Where two directories hold the same tag, the first in report order is
// returned, which is why tests that care about the directory also check ifd.
const RawTag* raw(const ExifInspectReport& r, std::string_view name) {
    const auto it = std::find_if(r.raw_tags.begin(), r.raw_tags.end(), [&](const RawTag& t) { return t.name == name; });
    return it == r.raw_tags.end() ? nullptr : &*it;
}

TEST(InspectMetadata, PhonePhotoReportsEveryRisk) {
    for (const bool big : {false, true}) {
        const ExifInspectReport r = inspect(phone_jpeg(big));
        EXPECT_EQ(r.format, imaging::SourceFormat::Jpeg);
        EXPECT_EQ(r.width, 640u);
        EXPECT_EQ(r.height, 427u);
        // Comparing vectors checks the order too: Gps has to come first, which the location tests
        // below rely on when they look only at front().
        EXPECT_EQ(r.risk_flags, (std::vector<RiskFlag>{RiskFlag::Gps, RiskFlag::Device, RiskFlag::Thumbnail,
                                                       RiskFlag::Datetime, RiskFlag::Software}));
        EXPECT_TRUE(r.has_gps);
        EXPECT_TRUE(r.has_removable_all);
        ASSERT_TRUE(r.gps);
        // Degrees, minutes and seconds become decimal degrees: 51/60 is 0.85 and 30.132/3600 is
        // 0.00837, which gives 48.85837. The formatted text shows five decimals, the gps.latitude
        // row six.
        EXPECT_NEAR(r.gps->latitude, 48.0 + 51.0 / 60 + 30.132 / 3600, 1e-12);
        EXPECT_NEAR(r.gps->longitude, 2.0 + 17.0 / 60 + 40.128 / 3600, 1e-12);
        EXPECT_EQ(r.gps->formatted, "48.85837° N, 2.29448° E");
        EXPECT_EQ(r.gps->altitude_meters, 35.5);
        EXPECT_EQ(r.gps->timestamp_utc, "2024:05:01 10:04:05 UTC");
        ASSERT_TRUE(row(r.groups.gps, "gps.latitude"));
        EXPECT_EQ(row(r.groups.gps, "gps.latitude")->value, "48.858370° (N)");
        EXPECT_EQ(row(r.groups.gps, "gps.altitude")->value, "35.5 m");
        EXPECT_TRUE(r.has_embedded_thumbnail);
        // The count is that of the thumbnail's own JPEG bytes, without the directory entries that
        // point at it.
        EXPECT_EQ(r.embedded_thumbnail_bytes, thumbnail_jpeg().size());
        EXPECT_EQ(row(r.groups.file_color, "file.embeddedThumbnail")->value,
                  "Present (" + std::to_string(thumbnail_jpeg().size()) + " B)");
        EXPECT_EQ(row(r.groups.camera, "camera.iso")->value, "100");
        EXPECT_EQ(row(r.groups.camera, "camera.shutter")->value, "1/120 s");
        EXPECT_EQ(row(r.groups.camera, "camera.makerNote")->value, "Present");
        EXPECT_EQ(r.camera_summary, "Acme Phone 12 · 4.2 mm f/1.8");
        EXPECT_EQ(row(r.groups.datetime_software, "datetime.original")->value, "2024:05:01 12:04:05");
        // rocket.jpg's own comment.
        EXPECT_EQ(row(r.groups.xmp_iptc, "meta.comment")->raw_name, "JPEG:Comment");
        ASSERT_TRUE(raw(r, "Comment"));
        EXPECT_EQ(raw(r, "Comment")->ifd, "Container");
        // Raw tags: names, labels, the maker note as binary.
        ASSERT_TRUE(raw(r, "PhotographicSensitivity"));
        EXPECT_EQ(raw(r, "PhotographicSensitivity")->tag_id, "0x8827");
        EXPECT_EQ(raw(r, "PhotographicSensitivity")->ifd, "Exif");
        EXPECT_EQ(raw(r, "Make")->ifd, "IFD0");
        EXPECT_EQ(raw(r, "GPSLatitude")->ifd, "GPS");
        EXPECT_EQ(raw(r, "JPEGInterchangeFormatLength")->ifd, "IFD1");
        // The maker note shows up twice: as a camera row that says only Present, and here as a raw
        // tag with its size. Its bytes are printed in neither.
        EXPECT_EQ(raw(r, "MakerNote")->value, "40 bytes (binary)");
    }
}

// Orientation is still reported, as a raw tag and in its own field, but it raises no flag and adds
// nothing to the removable byte count. A file that keeps only its orientation therefore counts as
// having nothing to remove.
TEST(InspectMetadata, OrientationOnlyBlockIsClean) {
    const Bytes jpeg = insert_jpeg_segments(morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8)),
                                            {{0xE1, exif_payload(make_tiff(false, {short_field(false, 0x0112, {6})}))}});
    const ExifInspectReport r = inspect(jpeg);
    EXPECT_TRUE(r.risk_flags.empty());
    EXPECT_FALSE(r.has_removable_all);
    EXPECT_FALSE(r.has_gps);
    EXPECT_EQ(r.metadata_bytes, 0u);
    ASSERT_EQ(r.raw_tags.size(), 1u);
    EXPECT_EQ(r.raw_tags[0].name, "Orientation");
    EXPECT_EQ(r.orientation, 6);
}

// Wraps the spec's EXIF in a single APP1 segment of a tiny image. A JPEG segment's 16-bit length
// includes its own two bytes, so the payload can hold at most 65533 bytes; larger blocks need
// another container.
Bytes jpeg_with(const ExifSpec& spec) {
    return insert_jpeg_segments(morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8)),
                                {{0xE1, exif_payload(build_exif(spec))}});
}

TEST(InspectMetadata, GpsEdgeCases) {
    ExifSpec lat_only;
    // Latitude 10° with no longitude makes no position, so neither gps nor any row is filled. The
    // flag has to be raised all the same, because the file does hold location fields.
    lat_only.gps = {ascii_field(0x0001, "N"), rational_field(false, 0x0002, {{10, 1}, {0, 1}, {0, 1}})};
    const ExifInspectReport a = inspect(jpeg_with(lat_only));
    EXPECT_FALSE(a.gps);
    EXPECT_TRUE(a.groups.gps.empty());
    EXPECT_TRUE(a.has_gps);
    EXPECT_EQ(a.risk_flags.front(), RiskFlag::Gps);

    ExifSpec south;
    // 33 + 52/60 + 7.68/3600 is 33.8688, and the S reference makes it negative. The altitude is
    // 12/0: a zero denominator leaves out the altitude alone, while the position stays valid.
    south.gps = {ascii_field(0x0001, "S"), rational_field(false, 0x0002, {{33, 1}, {52, 1}, {768, 100}}),
                 ascii_field(0x0003, "E"), rational_field(false, 0x0004, {{151, 1}, {12, 1}, {0, 1}}),
                 rational_field(false, 0x0006, {{12, 0}})};
    const ExifInspectReport b = inspect(jpeg_with(south));
    ASSERT_TRUE(b.gps);
    EXPECT_NEAR(b.gps->latitude, -33.8688, 1e-12);
    // The formatted text shows the absolute value with its letter, while the row below keeps the
    // minus sign beside the letter. Both forms are expected as they are.
    EXPECT_TRUE(b.gps->formatted.starts_with("33.86880° S")) << b.gps->formatted;
    EXPECT_EQ(row(b.groups.gps, "gps.latitude")->value, "-33.868800° (S)");
    EXPECT_FALSE(b.gps->altitude_meters);
    EXPECT_FALSE(row(b.groups.gps, "gps.altitude"));

    ExifSpec not_rational;  // a coordinate of the wrong type is absent; the field still counts as location
    not_rational.gps = {short_field(false, 0x0002, {1, 2, 3}), short_field(false, 0x0004, {1, 2, 3})};
    const ExifInspectReport c = inspect(jpeg_with(not_rational));
    EXPECT_FALSE(c.gps);
    EXPECT_TRUE(c.has_gps);
}

TEST(InspectMetadata, CameraSummaryAndUserComment) {
    struct Case {
        std::vector<Field> ifd0;
        std::optional<std::string> summary;
    };
    const Field focal = rational_field(false, 0x920A, {{50, 1}});
    const Field fnumber = rational_field(false, 0x829D, {{28, 10}});
    // The make is put before the model unless the model already starts with it, in any letter
    // case: "ACME Z9" stays, "Z9" becomes "Acme Z9". Every case carries the same focal length and
    // aperture, yet they appear only where the make is given too, and without make and model there
    // is no summary at all.
    const Case cases[] = {
        {{ascii_field(0x010F, "Acme"), ascii_field(0x0110, "ACME Z9")}, "ACME Z9 · 50 mm f/2.8"},
        {{ascii_field(0x010F, "Acme"), ascii_field(0x0110, "Z9")}, "Acme Z9 · 50 mm f/2.8"},
        {{ascii_field(0x0110, "Z9")}, "Z9"},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        ExifSpec spec;
        spec.ifd0 = c.ifd0;
        // The aperture tag 0x829D goes before the focal length 0x920A because TIFF directories
        // list their entries in ascending tag order.
        spec.exif = {fnumber, focal};
        EXPECT_EQ(inspect(jpeg_with(spec)).camera_summary, c.summary);
    }

    ExifSpec prompt;
    // An EXIF UserComment starts with eight bytes that name its character set, here "ASCII" padded
    // with three zeros. The value expected below is the text after them, with its line break kept.
    Bytes comment{'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    const std::string text = "a cat\nNegative prompt: dogs";
    comment.insert(comment.end(), text.begin(), text.end());
    prompt.exif = {undefined_field(0x9286, comment)};
    const ExifInspectReport r = inspect(jpeg_with(prompt));
    ASSERT_EQ(r.groups.ai_params.size(), 1u);
    EXPECT_EQ(r.groups.ai_params[0].key, "ai.userComment");
    EXPECT_EQ(r.groups.ai_params[0].value, text);
    EXPECT_TRUE(std::find(r.risk_flags.begin(), r.risk_flags.end(), RiskFlag::AiParams) != r.risk_flags.end());
    // Generation parameters in a comment raise their own flag and must not be taken for a software
    // entry as well.
    EXPECT_TRUE(std::find(r.risk_flags.begin(), r.risk_flags.end(), RiskFlag::Software) == r.risk_flags.end());
}

TEST(InspectMetadata, CameraRowsAreCapped) {
    ExifSpec spec;
    spec.ifd0 = {ascii_field(0x0110, std::string(300'000, 'M'))};
    const ExifInspectReport r = inspect(wrap_png(build_exif(spec)));  // too large for a JPEG segment
    ASSERT_TRUE(row(r.groups.camera, "camera.model"));
    // The 64 bytes of slack leave room for the note added after the cut, which ends in "bytes
    // total]". A value passed through whole would be 300000 bytes long.
    EXPECT_LT(row(r.groups.camera, "camera.model")->value.size(), kMaxTextValueBytes + 64);
    EXPECT_NE(row(r.groups.camera, "camera.model")->value.find("bytes total]"), std::string::npos);
}

TEST(InspectMetadata, OrientationOutOfRangeAndUnknownFormat) {
    ExifSpec spec;
    // Orientation runs from 1 to 8, so 9 is out of range and is reported as 1, both in the field
    // and in the row.
    spec.ifd0 = {short_field(false, 0x0112, {9}), ascii_field(0x010F, "Acme")};
    const ExifInspectReport r = inspect(jpeg_with(spec));
    EXPECT_EQ(r.orientation, 1);
    EXPECT_EQ(row(r.groups.file_color, "file.orientation")->value, "1 (Normal)");

    const Bytes text{'h', 'e', 'l', 'l', 'o'};
    // Five plain letters match no image signature. The error text is compared with the shared
    // constant, so callers can recognise this case by it.
    EXPECT_EQ(inspect_metadata("x", text).error(), std::string(kUnsupportedFormat));
}

TEST(InspectMetadata, XmpThatOnlyMentionsGps) {
    // The argument completes an element that xmp_packet leaves open, hence the leading space and
    // the closing "/>". XMP writes a coordinate as degrees, a comma, decimal minutes and a letter:
    // 48,51.5N is 48.8583° north.
    const std::string packet = xmp_packet(" exif:GPSLatitude='48,51.5N'/>");
    Bytes payload(kXmpSig.begin(), kXmpSig.end());
    payload.insert(payload.end(), packet.begin(), packet.end());
    const ExifInspectReport r = inspect(insert_jpeg_segments(morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8)),
                                                             {{0xE1, payload}}));
    EXPECT_TRUE(r.has_gps);
    // The user sees what raised the flag.
    EXPECT_EQ(r.groups.gps, (std::vector<MetadataItem>{{"xmp.exif:GPSLatitude", "exif:GPSLatitude", "48,51.5N", true, false}}));
    EXPECT_EQ(r.risk_flags.front(), RiskFlag::Gps);
}

// --- every place location data can hide -------------------------------------------------------

Bytes gps_block() {
    // The block has location fields and nothing else, so a flag raised in the cases below can't
    // come from some other kind of tag.
    ExifSpec spec;
    spec.gps = eiffel_gps(false);
    return build_exif(spec);
}
// The counterpart without location: it fills the first place in the files that hide GPS in a
// second one, and serves alone as a case that must not be flagged.
Bytes camera_block() {
    ExifSpec spec;
    spec.ifd0 = {ascii_field(0x010F, "Acme")};
    return build_exif(spec);
}

// Each file holds location in just one place, so a reader that overlooks that place fails exactly
// one case, and the streamed name says which.
TEST(LocationFound, EveryHidingPlace) {
    const Bytes plain_jpeg = morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8));
    const Bytes coffee = read_file(fixture_path("coffee.png"));
    const std::string gps_xmp = xmp_packet(" exif:GPSLatitude='48,51.5N'/>");
    // A complete second JPEG with GPS follows the first one's end marker. A reader that stops at
    // the end of the first image would miss it.
    Bytes trailer_jpeg = plain_jpeg;
    const Bytes second = insert_jpeg_segments(plain_jpeg, {{0xE1, exif_payload(gps_block())}});
    trailer_jpeg.insert(trailer_jpeg.end(), second.begin(), second.end());
    struct Case {
        const char* name;
        Bytes file;
    };
    // The two raw profiles differ on purpose: the "exif" one holds the payload as an APP1 segment
    // carries it, the "APP1" one the bare block, and both have to be understood. In the HEIF case
    // with two extents the block lies in pieces with a gap between them.
    const Case cases[] = {
        {"second APP1", insert_jpeg_segments(plain_jpeg, {{0xE1, exif_payload(camera_block())}, {0xE1, exif_payload(gps_block())}})},
        {"GPS pointer in IFD1", [] {
             ExifSpec spec;
             spec.ifd0 = {ascii_field(0x010F, "Acme")};
             // The GPS pointer is written as 0 for now, because the directory's offset is known
             // only once the whole block has been built.
             spec.ifd1 = {short_field(false, 0x0103, {6}), long_field(false, 0x8825, {0})};
             Bytes block = build_exif(spec);
             // Point IFD1's GPS pointer at a GPS directory appended at the end.
             const uint32_t gps_at = static_cast<uint32_t>(block.size());
             Writer w(false);
             // The single value "N" with its terminating zero takes two bytes and fits inside the
             // entry. A value over four bytes would need an offset counted from the start of the
             // whole block, which this separate writer doesn't know.
             write_ifd(w, {ascii_field(0x0001, "N")});
             Bytes gps = w.take();
             // Patch IFD1's GPS pointer (tag 0x8825, type LONG, little-endian) to the new directory.
             const std::array<uint8_t, 4> entry{0x25, 0x88, 4, 0};
             const auto at = std::search(block.begin(), block.end(), entry.begin(), entry.end());
             // A directory entry is two bytes of tag, two of type, four of count, then the value,
             // so the value starts 8 bytes after the match. The first match is used, so IFD0 must
             // not get a GPS pointer of its own here.
             const size_t value = static_cast<size_t>(at - block.begin()) + 8;
             // The lowest byte goes first: an offset of 0x0102 is stored as 02 01 00 00. It was
             // taken as the block's size before the append below, so it points exactly at the
             // directory's first byte.
             for (int i = 0; i < 4; ++i) block[value + i] = static_cast<uint8_t>(gps_at >> (8 * i));
             block.insert(block.end(), gps.begin(), gps.end());
             return insert_jpeg_segments(morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8)), {{0xE1, exif_payload(block)}});
         }()},
        {"GPS name split across extended XMP segments", [&] {
             auto segment = [](std::string_view part) {
                 Bytes p(kExtendedXmpPrefix.begin(), kExtendedXmpPrefix.end());
                 p.resize(p.size() + 40, '0');  // GUID, full length, offset
                 p.insert(p.end(), part.begin(), part.end());
                 return p;
             };
             // The name breaks after "exif:G", so neither segment holds "GPS" by itself. Both
             // carry the same filler for GUID, length and offset, so nothing in their headers
             // tells which comes first.
             return insert_jpeg_segments(plain_jpeg, {{0xE1, segment("<rdf:Description exif:G")},
                                                      {0xE1, segment("PSLatitude='48,51.5N'/>")}});
         }()},
        {"trailer JPEG", trailer_jpeg},
        {"PNG raw profile", insert_png_chunks(coffee, {{"tEXt", text_chunk("Raw profile type exif", raw_profile_hex("exif", exif_payload(gps_block())))}})},
        {"PNG zTXt raw profile", insert_png_chunks(coffee, {{"zTXt", ztxt_chunk("Raw profile type APP1", raw_profile_hex("APP1", gps_block()))}})},
        {"PNG zTXt XMP", insert_png_chunks(coffee, {{"zTXt", ztxt_chunk("XML:com.adobe.xmp", gps_xmp)}})},
        {"PNG compressed iTXt XMP", insert_png_chunks(coffee, {{"iTXt", itxt_chunk("XML:com.adobe.xmp", gps_xmp, true)}})},
        {"PNG eXIf after IEND", insert_png_chunks(coffee, {{"eXIf", gps_block()}}, true)},
        {"PNG second eXIf", insert_png_chunks(coffee, {{"eXIf", camera_block()}, {"eXIf", gps_block()}})},
        {"HEIF item in the item data box", heif_with_idat_exif(gps_block())},
        {"HEIF item of two extents", wrap_heif(gps_block(), HeifLayout{.exif_extents = 2, .gap_between_extents = true})},
        {"WebP", wrap_webp(gps_block(), true)},
    };
    for (const Case& c : cases) {
        const ExifInspectReport r = inspect(c.file);
        EXPECT_TRUE(r.has_gps) << c.name;
        EXPECT_TRUE(r.has_removable_all) << c.name;
        // front() on an empty vector is undefined, so an empty list has to end the test here.
        ASSERT_FALSE(r.risk_flags.empty()) << c.name;
        EXPECT_EQ(r.risk_flags.front(), RiskFlag::Gps) << c.name;
    }
    // The same containers without location data say so.
    const Case clean[] = {
        {"coffee", coffee},
        {"PNG camera eXIf", insert_png_chunks(coffee, {{"eXIf", camera_block()}})},
        {"JPEG with a clean trailer", [&] { Bytes j = plain_jpeg; j.insert(j.end(), plain_jpeg.begin(), plain_jpeg.end()); return j; }()},
        {"PNG zTXt XMP without GPS", insert_png_chunks(coffee, {{"zTXt", ztxt_chunk("XML:com.adobe.xmp", xmp_packet(" xmp:CreatorTool='X'/>"))}})},
    };
    // Without these cases, a scan that flagged every file would pass the loop above.
    for (const Case& c : clean) EXPECT_FALSE(inspect(c.file).has_gps) << c.name;
}

TEST(LocationFound, TrailerIsCountedAsMetadata) {
    const Bytes plain = morvane::testing::make_jpeg(morvane::testing::test_pattern(8, 8));
    Bytes motion = plain;
    const Bytes video(5000, 0x42);
    motion.insert(motion.end(), video.begin(), video.end());
    const ExifInspectReport r = inspect(motion);
    // The count equals the trailer's length exactly, so the image itself contributes nothing.
    // Unknown bytes after the image are removable but don't count as location by themselves.
    EXPECT_EQ(r.metadata_bytes, 5000u);
    EXPECT_TRUE(r.has_removable_all);
    EXPECT_FALSE(r.has_gps);
    ASSERT_TRUE(raw(r, "Trailer"));
    EXPECT_EQ(raw(r, "Trailer")->value, "5000 bytes");
    EXPECT_EQ(raw(r, "Trailer")->ifd, "Container");
    // A progressive JPEG's scans are stepped over to the real end of the image.
    const Bytes progressive = morvane::testing::make_jpeg(morvane::testing::test_pattern(64, 48), {.progressive = true});
    // A progressive image has several scans. Stopping after the first would count the remaining
    // ones as a trailer and give a size above 0.
    EXPECT_EQ(inspect(progressive).metadata_bytes, 0u);
}

TEST(LocationFound, ZipBombTextStopsAtTheCap) {
    // 100 MiB of zeros compress to about 100 KiB; inflation stops at 64 MiB and the XMP counts as
    // mentioning GPS, while another keyword is skipped.
    std::string zeros(100u << 20, '\0');
    const Bytes compressed = zlib_compress(zeros);
    // clear() alone keeps the 100 MiB allocated; shrink_to_fit asks for it to be released before
    // the inspections allocate their own buffers.
    zeros.clear();
    zeros.shrink_to_fit();
    const Bytes coffee = read_file(fixture_path("coffee.png"));
    auto chunk = [&](std::string_view keyword) {
        Writer w;
        // A zTXt chunk is the keyword, a zero byte, the compression method (0 for deflate) and the
        // zlib stream. Both calls use the same stream, so only the keyword can make the two
        // reports differ.
        w.text(keyword).u8(0).u8(0).bytes(compressed);
        return w.take();
    };
    const ExifInspectReport xmp = inspect(insert_png_chunks(coffee, {{"zTXt", chunk("XML:com.adobe.xmp")}}));
    EXPECT_TRUE(xmp.has_gps);
    const ExifInspectReport other = inspect(insert_png_chunks(coffee, {{"zTXt", chunk("Comment")}}));
    EXPECT_FALSE(other.has_gps);
    // The comment is kept cut, and says so.
    ASSERT_EQ(other.groups.xmp_iptc.size(), 1u);
    EXPECT_TRUE(other.groups.xmp_iptc[0].value.ends_with(kTextLimitNote));
}

TEST(InspectFile, MultipageTiffAndErrors) {
    const auto r = exif_inspect_file(fixture_path("multipage_rgb.tif").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->format, imaging::SourceFormat::Tiff);
    EXPECT_EQ(r->width, 10u);
    EXPECT_FALSE(r->has_gps);
    EXPECT_TRUE(r->has_removable_all);  // Software, DateTime, ImageDescription
    ASSERT_TRUE(raw(*r, "SampleFormat"));
    // The second page's directory is listed as IFD1, the same name the thumbnail directory has in
    // a photo's EXIF.
    EXPECT_TRUE(std::any_of(r->raw_tags.begin(), r->raw_tags.end(), [](const RawTag& t) { return t.ifd == "IFD1"; }));
    EXPECT_EQ(row(r->groups.datetime_software, "software.name")->value, "tifffile.py");

    morvane::testing::TempDir dir;
    const std::string missing = (dir.path() / "missing.jpg").string();
    // The message is the path followed by the system's own text for the error, so these two checks
    // depend on the platform's wording.
    EXPECT_EQ(exif_inspect_file(missing).error(), "cannot read " + missing + ": No such file or directory");
    EXPECT_EQ(exif_inspect_file(dir.path().string()).error(), "cannot read " + dir.path().string() + ": Is a directory");
    const auto text = dir.path() / "notes.jpg";
    morvane::testing::write_file(text, {'n', 'o', 't', 'e', 's'});
    // The name ends in .jpg but the content is plain text: the format is judged by the bytes, not
    // by the extension.
    EXPECT_EQ(exif_inspect_file(text.string()).error(), std::string(kUnsupportedFormat));
}

TEST(InspectFile, LargeTiffCostsItsHeaders) {
    // A TIFF whose strip is declared (and allocated sparsely) at 1 GiB: the file is not read whole.
    morvane::testing::TempDir dir;
    const auto path = dir.path() / "big.tif";
    // The strip starts at 4096 and is 1 GiB long, so the file has to be 4096 + 2^30 = 1073745920
    // bytes for the declaration to hold. The directory written here sits in front of the strip.
    Bytes head = make_tiff(false, {long_field(false, 0x0100, {1}), long_field(false, 0x0101, {1}),
                                   short_field(false, 0x0102, {8}), long_field(false, 0x0111, {4096}),
                                   long_field(false, 0x0117, {1u << 30}), ascii_field(0x0131, "Scanner")});
    morvane::testing::write_file(path, head);
    // Growing the file after the header is written leaves a hole that reads as zeros, which takes
    // hardly any disk space where the file system supports sparse files.
    std::filesystem::resize_file(path, (uint64_t{1} << 30) + 4096);
    const auto r = exif_inspect_file(path.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size_bytes, (uint64_t{1} << 30) + 4096);
    EXPECT_EQ(row(r->groups.datetime_software, "software.name")->value, "Scanner");
}

TEST(InspectBatch, ItemsInOrderWithErrorsAndCancel) {
    morvane::testing::TempDir dir;
    const auto good = dir.path() / "a.jpg";
    morvane::testing::write_file(good, phone_jpeg());
    // The same path is listed twice with a missing file in between: duplicates each get an item of
    // their own, and one failure doesn't stop the paths after it.
    const std::vector<std::string> paths{good.string(), (dir.path() / "none.jpg").string(), good.string()};
    // The counter is atomic so that it stays correct whichever threads the callback is called
    // from.
    std::atomic<int> events{0};
    const auto items = run_batch_exif_inspect(paths, 2, imaging::make_cancel_flag(),
                                              [&](const ExifInspectBatchItem& item) {
                                                  // The total is the number of paths given, with the
                                                  // one that fails included.
                                                  EXPECT_EQ(item.total, 3u);
                                                  ++events;
                                              });
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(events.load(), 3);
    // A finished item holds either a report or an error, never both, and index is the zero-based
    // position in the input list.
    EXPECT_TRUE(items[0].report && !items[0].error);
    EXPECT_TRUE(!items[1].report && items[1].error);
    EXPECT_EQ(items[1].index, 1u);
    EXPECT_TRUE(items[2].report);

    auto flag = imaging::make_cancel_flag();
    // The flag is set before the batch starts, so no path should be inspected. A null callback is
    // accepted.
    flag->store(true);
    const auto cancelled = run_batch_exif_inspect(paths, 2, flag, nullptr);
    // Being cancelled is a state of its own: such an item has neither a report nor an error, so
    // callers must not read a missing report as a failure.
    for (const auto& item : cancelled) EXPECT_TRUE(item.cancelled && !item.report && !item.error);
}

}  // namespace
}  // namespace morvane::exif_cleaner
