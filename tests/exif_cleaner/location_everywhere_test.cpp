// Location wherever photos carry it: drone XMP, the exif namespace under another prefix, EXIF and
// XMP in PNG raw-profile text, GPS fields that image tools copy into PNG text, compressed XMP. Each
// file, made here by our own writers or by exiftool, is inspected (the rows that raised the flag
// shown) and cleaned of its location only (nothing left that we or exiftool read as location;
// make and date kept).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include "clean_fixtures.hpp"
#include "exif_cleaner/clean.hpp"
#include "exif_cleaner/container_scan.hpp"
#include "exif_cleaner/inspect.hpp"
#include "imaging/exif/endian.hpp"
#include "support/temp_dir.hpp"

namespace morvane::exif_cleaner {
namespace {

using namespace test;
using morvane::testing::fixture_path;
using morvane::testing::read_file;
using morvane::testing::TempDir;
using morvane::testing::write_file;

// Copies exactly the characters of the view, with no terminating zero, so the sizes written into
// chunks match the text.
Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

/// Make and date, no location.
Bytes camera_only_exif() {
    // Serves as the EXIF of files whose location sits elsewhere. Make and date are what the
    // cleaning test looks for afterwards, so a case without them would fail even if its location
    // was removed.
    ExifSpec spec;
    spec.ifd0 = {ascii_field(0x010F, "Acme"), ascii_field(0x0110, "Acme Phone 12")};
    spec.exif = {ascii_field(0x9003, "2024:05:01 12:04:05")};
    return build_exif(spec);
}

/// Make, date and the Eiffel tower.
Bytes camera_and_gps_exif() {
    ExifSpec spec;
    spec.ifd0 = {ascii_field(0x010F, "Acme"), ascii_field(0x0110, "Acme Phone 12")};
    spec.exif = {ascii_field(0x9003, "2024:05:01 12:04:05")};
    // Here the location shares a block with the fields to be kept, so the cleaner can't pass by
    // dropping the block as a whole.
    spec.gps = eiffel_gps(false);
    return build_exif(spec);
}

// The names are written "Gps", not "GPS", and the two altitudes don't contain those letters at
// all, so a case-sensitive search for GPS would miss all four. The gimbal angle isn't among the
// rows the cases ask for.
const std::string kDroneXmp = xmp_packet(
    " xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/' drone-dji:GpsLatitude='28.608402'"
    " drone-dji:GpsLongitude='-80.604201' drone-dji:AbsoluteAltitude='+120.5' drone-dji:RelativeAltitude='+98.2'"
    " drone-dji:GimbalYawDegree='-12.3'/>");
// The exif namespace bound to "e", in attribute and element form, one name in another case.
const std::string kPrefixedXmp =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:e='http://ns.adobe.com/exif/1.0/' xmlns:xmp='http://ns.adobe.com/xap/1.0/'"
    " e:GPSDestLatitude='28,35.0N' e:gpsDestLongitude='80,39.0W' xmp:CreatorTool=\"Acme Editor\">"
    "<e:GPSAltitude>1205/10</e:GPSAltitude><e:ExposureProgram>2</e:ExposureProgram>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

// The signature in front is what tells an XMP segment from an EXIF one, as both use marker 0xE1.
Bytes xmp_app1(std::string_view packet) {
    Bytes p(kXmpSig.begin(), kXmpSig.end());
    p.insert(p.end(), packet.begin(), packet.end());
    return p;
}

/// The CRC of every chunk set, so that other readers take the file as written.
Bytes with_png_crcs(Bytes png) {
    // Chunks start after the 8-byte signature, and each takes 12 + n bytes: length, type, n bytes
    // of data, CRC. IHDR at 8 with 13 bytes of data has its CRC at 29, and the next chunk starts
    // at 33.
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t n = imaging::exif::load_be32(&png[at]);
        // A chunk whose length runs past the end stops the walk, and the rest is left as it was,
        // so nothing is read or written outside the buffer.
        if (at + 12 + n > png.size()) break;
        // The CRC covers the type and the data but not the length, hence the start at 4 and the n
        // + 4 bytes. It is stored with the highest byte first.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[at + 4], static_cast<uInt>(n + 4)));
        for (int i = 0; i < 4; ++i) png[at + 8 + n + size_t(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += 12 + n;
    }
    return png;
}

/// A WebP with the camera EXIF and an "XMP " chunk, its VP8X saying so.
Bytes webp_with_xmp(std::string_view packet) {
    morvane::testing::WebpFixture options;
    options.exif = camera_only_exif();
    Bytes webp = morvane::testing::make_webp(morvane::testing::test_pattern(32, 24), options);
    Writer w;
    riff_chunk(w, "XMP ", b(packet));
    const Bytes chunk = w.take();
    webp.insert(webp.end(), chunk.begin(), chunk.end());
    // The RIFF size leaves out the first 8 bytes, the "RIFF" tag and the size itself, and is
    // stored lowest byte first. It has to be computed after the chunk is appended, or readers that
    // trust it would stop before the XMP.
    const uint32_t riff = static_cast<uint32_t>(webp.size() - 8);
    for (int i = 0; i < 4; ++i) webp[4 + size_t(i)] = static_cast<uint8_t>(riff >> (8 * i));
    // The flag byte set below is at 20 only if VP8X is the first chunk: 12 bytes of RIFF header,
    // then 8 of chunk header. An ASSERT can't be used here, because it returns without a value and
    // this function returns bytes.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(&webp[12]), 4), "VP8X");
    // Bit 0x04 of the VP8X flags announces XMP. It is or-ed in so that the flags already set, such
    // as the one for EXIF, remain.
    webp[20] |= 0x04;
    return webp;
}

// Collects standard output until the command closes it. The exit status is dropped, so a failing
// command shows only through missing output. The pointer's deleter closes the pipe and waits for
// the process.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buf[4096];
    while (const size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

/// What exiftool reads: every "[group] Tag: value" line.
std::vector<std::string> exiftool_lines(const fs::path& file) {
    // -a keeps duplicate tags, which exiftool would otherwise hide, so a second copy of a location
    // isn't missed. -G1 puts the exact group in front, and the doubled -s prints bare tag names.
    // The path stands in single quotes and so must not contain one.
    std::istringstream text(run("exiftool -a -G1 -s -s '" + file.string() + "' 2>/dev/null"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

/// The lines whose tag reads as location: a GPS field or an altitude.
std::vector<std::string> location_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        // Only the part before the first colon is searched, in lower case: "[GPS] GPSLatitude: 48"
        // gives "[gps] gpslatitude". The group is included, so any tag of the GPS group counts,
        // while a value that mentions GPS does not.
        const std::string tag = ascii_lower(line.substr(0, line.find(':')));
        if (tag.find("gps") != std::string::npos || tag.find("altitude") != std::string::npos) found.push_back(line);
    }
    return found;
}

// The tail starts at the group's closing bracket, as in "] Make: Acme", so any group will do but
// the tag name must match whole: a LensMake line would not pass.
bool has_line(const std::vector<std::string>& lines, std::string_view tail) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(tail); });
}

// Creating the file is left to a function because the folder exists only once the test reaches the
// case, and because some files need a tool that may be missing.
struct Case {
    std::string name;
    std::string file;  ///< its name, which gives the format
    /// Makes the file in the folder; false when the machine cannot (no exiftool).
    std::function<bool(const fs::path&)> make;
    std::vector<std::string> rows;  ///< rawName of gps rows the report must show
};

// The bytes move into the returned function, which owns them, so the caller's buffers may be gone
// by the time the file is written.
std::function<bool(const fs::path&)> bytes_of(Bytes bytes) {
    return [bytes = std::move(bytes)](const fs::path& file) {
        write_file(file, bytes);
        return true;
    };
}

std::function<bool(const fs::path&)> by_exiftool(std::string source, std::string arguments) {
    // Captures by value, since the function runs long after the parameters are gone. The copy
    // needs a target that doesn't exist yet, which the fresh folder of each case provides.
    return [=](const fs::path& file) {
        if (!have_exiftool()) return false;
        fs::copy_file(fixture_path(source), file);
        // -overwrite_original keeps exiftool from leaving a backup copy beside the file. The
        // arguments pass through the shell, so those with spaces, like the date, bring their own
        // quotes.
        return run_quiet("exiftool -q -overwrite_original " + arguments + " '" + file.string() + "'") == 0;
    };
}

std::vector<Case> cases() {
    const Bytes rocket = read_file(fixture_path("rocket.jpg"));
    const Bytes coffee = read_file(fixture_path("coffee.png"));
    const std::vector<std::string> drone = {"drone-dji:GpsLatitude", "drone-dji:GpsLongitude", "drone-dji:AbsoluteAltitude",
                                            "drone-dji:RelativeAltitude"};
    // Rows keep the name as the file writes it, with the prefix "e" and the lower-case "gps",
    // though the match must go by namespace and ignore case.
    const std::vector<std::string> prefixed = {"e:GPSDestLatitude", "e:gpsDestLongitude", "e:GPSAltitude"};
    // coffee.png isn't given an EXIF block in the exiftool case, so these arguments supply the
    // make and date that the test expects to survive.
    const std::string camera = "-IFD0:Make=Acme '-ExifIFD:DateTimeOriginal=2024:05:01 12:04:05' ";
    return {
        {"drone XMP in a JPEG", "drone.jpg",
         bytes_of(insert_jpeg_segments(rocket, {{0xE1, exif_payload(camera_only_exif())}, {0xE1, xmp_app1(kDroneXmp)}})), drone},
        {"exif namespace under another prefix in a JPEG", "prefixed.jpg",
         bytes_of(insert_jpeg_segments(rocket, {{0xE1, exif_payload(camera_only_exif())}, {0xE1, xmp_app1(kPrefixedXmp)}})),
         prefixed},
        {"drone XMP in a WebP", "drone.webp", bytes_of(webp_with_xmp(kDroneXmp)), drone},
        {"EXIF in a compressed raw profile, as ImageMagick writes it", "raw-exif.png",
         bytes_of(with_png_crcs(insert_png_chunks(
             coffee, {{"zTXt", ztxt_chunk("Raw profile type exif", raw_profile_hex("exif", exif_payload(camera_and_gps_exif())))}}))),
         {"GPSCoordinates", "GPSLatitude", "GPSLongitude", "GPSAltitude"}},
        {"drone XMP in a raw profile", "raw-xmp.png",
         bytes_of(with_png_crcs(insert_png_chunks(
             coffee, {{"eXIf", camera_only_exif()}, {"zTXt", ztxt_chunk("Raw profile type xmp", raw_profile_hex("xmp", b(kDroneXmp)))}}))),
         drone},
        {"GPS fields copied into PNG text, as ImageMagick writes them", "im-text.png",
         bytes_of(with_png_crcs(insert_png_chunks(coffee, {{"eXIf", camera_only_exif()},
                                                            {"tEXt", text_chunk("exif:GPSLatitude", "48/1, 51/1, 30132/1000")},
                                                            {"tEXt", text_chunk("exif:GPSLatitudeRef", "N")},
                                                            {"zTXt", ztxt_chunk("exif:GPSLongitude", "2/1, 17/1, 40128/1000")}}))),
         {"PNG:exif:GPSLatitude", "PNG:exif:GPSLatitudeRef", "PNG:exif:GPSLongitude"}},
        {"prefixed XMP in a compressed iTXt", "itxt.png",
         bytes_of(with_png_crcs(
             insert_png_chunks(coffee, {{"eXIf", camera_only_exif()}, {"iTXt", itxt_chunk("XML:com.adobe.xmp", kPrefixedXmp, true)}}))),
         prefixed},
        {"drone XMP written by exiftool", "exiftool-drone.jpg",
         by_exiftool("rocket.jpg", camera + "-XMP-drone-dji:GPSLatitude=28.6 -XMP-drone-dji:GPSLongitude=-80.6 "
                                            "-XMP-drone-dji:AbsoluteAltitude=120.5 -XMP-drone-dji:RelativeAltitude=98.2"),
         drone},
        {"XMP GPS in a PNG written by exiftool", "exiftool-xmp.png",
         by_exiftool("coffee.png", camera + "-XMP-exif:GPSLatitude=48.8 -XMP-exif:GPSLongitude=2.29 -XMP-exif:GPSAltitude=35"),
         {"exif:GPSLatitude", "exif:GPSLongitude", "exif:GPSAltitude"}},
    };
}

// Finds a row by the name used in the file rather than by the report's key, as the cases list
// their rows that way. Gives null when there is none.
const MetadataItem* row_named(const std::vector<MetadataItem>& rows, std::string_view raw_name) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const MetadataItem& r) { return r.raw_name == raw_name; });
    return it == rows.end() ? nullptr : &*it;
}

TEST(LocationEverywhere, InspectedWithItsRowsAndCleanedOfItAlone) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path source = dir / c.file;
        if (!c.make(source)) {
            std::printf("skipped (exiftool is not installed): %s\n", c.name.c_str());
            continue;
        }
        if (have_exiftool()) {
            // Checks first that an independent reader sees the location. Without this, finding
            // none after cleaning would prove nothing.
            ASSERT_FALSE(location_lines(exiftool_lines(source)).empty()) << "exiftool should see the location it was given";
        }

        auto report = exif_inspect_file(source.string());
        ASSERT_TRUE(report) << report.error();
        EXPECT_TRUE(report->has_gps);
        ASSERT_FALSE(report->risk_flags.empty());
        EXPECT_EQ(report->risk_flags.front(), RiskFlag::Gps);
        for (const std::string& name : c.rows) {
            const MetadataItem* row = row_named(report->groups.gps, name);
            ASSERT_TRUE(row) << name;
            EXPECT_TRUE(row->sensitive) << name;
            EXPECT_FALSE(row->value.empty()) << name;
        }

        ExifCleanRequest request;
        request.input = source.string();
        // The output gets a name of its own in the same folder, so the source is not the file
        // being written.
        request.output = (dir / ("clean-" + c.file)).string();
        request.mode = ExifCleanMode::GpsOnly;
        auto cleaned = exif_clean_file(request);
        ASSERT_TRUE(cleaned) << cleaned.error();
        EXPECT_FALSE(cleaned->skipped);
        EXPECT_TRUE(cleaned->lossless);
        // Where the location can be taken out precisely, nothing else is lost and no warning is
        // due, unlike the profile that can't be decoded in the last test.
        EXPECT_TRUE(cleaned->warnings.empty());

        // Reads the path the cleaner reports, so a wrong path in the result would fail here too.
        auto after = exif_inspect_file(cleaned->output);
        ASSERT_TRUE(after) << after.error();
        EXPECT_FALSE(after->has_gps);
        EXPECT_TRUE(after->groups.gps.empty());
        // Looks the key up in the camera and date groups and gives an empty string when it is
        // missing, so a lost field shows as a failed comparison instead of a null access.
        const auto camera = [&](std::string_view key) -> std::string {
            for (const auto* group : {&after->groups.camera, &after->groups.datetime_software}) {
                for (const MetadataItem& r : *group) {
                    if (r.key == key) return r.value;
                }
            }
            return {};
        };
        EXPECT_EQ(camera("camera.make"), "Acme");
        EXPECT_EQ(camera("datetime.original"), "2024:05:01 12:04:05");
        if (have_exiftool()) {
            const auto lines = exiftool_lines(cleaned->output);
            // Comparing with an empty list, rather than testing for emptiness, makes a failure
            // print the location lines that are left.
            EXPECT_EQ(location_lines(lines), std::vector<std::string>{});
            EXPECT_TRUE(has_line(lines, "] Make: Acme"));
            EXPECT_TRUE(has_line(lines, "] DateTimeOriginal: 2024:05:01 12:04:05"));
        }
    }
}

TEST(LocationEverywhere, RawProfilesAreReportedByWhatTheyHold) {
    const Bytes coffee = read_file(fixture_path("coffee.png"));
    // The chunk CRCs aren't recomputed here, because only our own reader sees these bytes and they
    // never reach a file.
    const Bytes png = insert_png_chunks(
        coffee, {{"zTXt", ztxt_chunk("Raw profile type exif", raw_profile_hex("exif", exif_payload(camera_and_gps_exif())))},
                 {"tEXt", text_chunk("Raw profile type xmp", raw_profile_hex("xmp", b(kPrefixedXmp)))}});
    const auto report = inspect_metadata("raw.png", png);
    ASSERT_TRUE(report) << report.error();
    // The EXIF as an eXIf chunk's: its camera and GPS rows; the XMP as an XMP chunk's.
    EXPECT_TRUE(report->gps.has_value());
    ASSERT_FALSE(report->groups.camera.empty());
    EXPECT_EQ(report->groups.camera[0].value, "Acme");
    EXPECT_TRUE(row_named(report->groups.gps, "e:GPSAltitude"));
    EXPECT_TRUE(row_named(report->groups.xmp_iptc, "xmp:CreatorTool"));
    // No rows of hex digits; the chunks named among the container tags.
    for (const MetadataItem& row : report->groups.xmp_iptc) EXPECT_FALSE(row.key.starts_with("png.Raw profile")) << row.key;
    // A container tag has the chunk type as its id and the text keyword as its name, so both
    // profiles stay traceable to the chunk they came from.
    const auto tag = [&](std::string_view id, std::string_view name) {
        return std::any_of(report->raw_tags.begin(), report->raw_tags.end(),
                           [&](const RawTag& t) { return t.ifd == "Container" && t.tag_id == id && t.name == name; });
    };
    EXPECT_TRUE(tag("zTXt", "Raw profile type exif"));
    EXPECT_TRUE(tag("tEXt", "Raw profile type xmp"));
}

TEST(LocationEverywhere, RawProfileThatCannotBeCleanedIsDroppedWithAWarning) {
    const Bytes coffee = read_file(fixture_path("coffee.png"));
    TempDir dir;
    ExifCleanRequest request;
    request.input = (dir / "raw.png").string();
    request.output = (dir / "clean.png").string();
    request.mode = ExifCleanMode::GpsOnly;
    // Hex that does not decode: its location cannot be ruled out, nor taken out.
    write_file(request.input, insert_png_chunks(coffee, {{"eXIf", camera_only_exif()},
                                                         {"tEXt", text_chunk("Raw profile type exif", "\nexif\n  40\nzz")}}));
    // The text follows the raw profile form of name, byte count and hex, but "zz" is not hex and
    // falls short of the 40 bytes announced. What can't be read must count as location.
    ASSERT_TRUE(exif_inspect_file(request.input)->has_gps);
    const auto cleaned = exif_clean_file(request);
    ASSERT_TRUE(cleaned) << cleaned.error();
    // Exactly one warning is expected: the user is told that a whole profile went, not just its
    // location.
    EXPECT_EQ(cleaned->warnings, std::vector<std::string>{kWarningRawProfileDropped});
    const auto after = exif_inspect_file(cleaned->output);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->has_gps);
    ASSERT_FALSE(after->groups.camera.empty());
    // The make comes from the separate eXIf chunk, so dropping the profile must leave the other
    // metadata in place.
    EXPECT_EQ(after->groups.camera[0].value, "Acme");
    // Pins the text itself. The check above compares only with the constant and would still pass
    // if its value changed.
    EXPECT_EQ(std::string(kWarningRawProfileDropped), "rawProfileDropped");
}

}  // namespace
}  // namespace morvane::exif_cleaner
