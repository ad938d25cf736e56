// The location wipes: the EXIF wipe keeps the block's length and every offset, and leaves no GPS
// directory that the field reader could still reach; the XMP scrub removes location names or
// refuses; the byte search.
#include "exif_cleaner/location.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "exif_cleaner/inspect.hpp"
#include "exif_cleaner/xmp_location.hpp"
#include "imaging/exif/exif_fields.hpp"
#include "imaging/exif/ifd_reader.hpp"
#include "inspect_fixtures.hpp"

namespace morvane::exif_cleaner {
namespace {

using namespace test;

bool has_gps(const Bytes& block) {
    const auto fields = imaging::exif::read_exif_fields(block);
    return fields && exif_fields_have_gps(*fields);
}

std::optional<std::string> field_text(const Bytes& block, uint16_t tag, imaging::exif::FieldContext context) {
    const auto fields = imaging::exif::read_exif_fields(block);
    if (!fields) return std::nullopt;
    for (const auto& f : fields->fields) {
        if (f.tag == tag && f.context == context) return field_display_text(f);
    }
    return std::nullopt;
}

void zero(Bytes& b, size_t from, size_t to) { std::fill(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to), 0); }

TEST(WipeExifGps, BigEndianBlockByteTable) {
    ExifSpec spec;
    spec.big = true;
    spec.ifd0 = {ascii_field(0x010F, "Acme")};
    spec.gps = {rational_field(true, 0x0002, {{48, 1}, {51, 1}, {30132, 1000}}),
                rational_field(true, 0x0004, {{2, 1}, {17, 1}, {40128, 1000}})};
    const Bytes block = build_exif(spec);
    // Header 0..8; IFD0 at 8: count, Make (data out of line), GPSInfo, link at 34; Make's text at
    // 38..44; the GPS IFD at 44 (30 bytes), its two 24-byte RATIONAL triples at 74..122.
    ASSERT_EQ(block.size(), 122u);
    ASSERT_EQ(block[8], 0x00);
    ASSERT_EQ(block[9], 0x02);
    ASSERT_EQ((Bytes{block.begin() + 22, block.begin() + 24}), (Bytes{0x88, 0x25}));

    Bytes expected = block;
    expected[9] = 0x01;      // one entry left, big-endian
    zero(expected, 22, 38);  // the pointer's slot takes the link (0), the freed 12 bytes are zero
    zero(expected, 44, 122); // the GPS IFD and the coordinates' data
    const Bytes wiped = wipe_exif_gps(block);
    EXPECT_EQ(wiped, expected);
    EXPECT_FALSE(has_gps(wiped));
    EXPECT_EQ(field_text(wiped, 0x010F, imaging::exif::FieldContext::Tiff), "Acme");
}

TEST(WipeExifGps, UnreadableOrGpsFreeBlocksComeBackUnchanged) {
    const Bytes no_gps = make_orientation_tiff(false, 6);
    const std::vector<Bytes> cases = {
        {},
        {'I', 'I', 42},
        {'I', 'I', 42, 0, 8, 0, 0},                                         // 7 bytes
        {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0},                          // no byte order
        {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0},                          // not 42
        {'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0},              // IFD0 outside
        no_gps,
        make_orientation_tiff(true, 3),
    };
    for (const Bytes& c : cases) EXPECT_EQ(wipe_exif_gps(c), c) << c.size();
}

TEST(WipeExifGps, PointerOutsideBlockIsRemovedAndNothingElseZeroed) {
    for (const bool big : {false, true}) {
        const Bytes block = make_tiff(big, {ascii_field(0x010F, "Acme"), long_field(big, 0x8825, {0x7FFFFFF0})});
        Bytes expected = block;
        const size_t pointer = 8 + 2 + 12;
        zero(expected, pointer, pointer + 16);
        expected[big ? 9 : 8] = 1;
        EXPECT_EQ(wipe_exif_gps(block), expected) << big;
    }
}

TEST(WipeExifGps, EveryPointerGoesAndEveryOtherOffsetStays) {
    // GPS pointers in IFD0 (twice), in IFD1 and in the Exif IFD, all naming the one GPS IFD; the
    // field reader follows any pointer of a TIFF-context directory, so each would leak location.
    for (const bool big : {false, true}) {
        const Bytes thumb(300, 0xD8);
        ExifSpec spec = phone_exif_spec(thumb, big);
        const Bytes first = build_exif(spec);
        const auto reader = imaging::exif::TiffReader::open(first);
        ASSERT_TRUE(reader);
        const auto pointer = reader->find_entry(*reader->read_ifd0(), 0x8825);
        ASSERT_TRUE(pointer);
        const uint32_t gps_at = pointer->value_field;
        spec.ifd1.push_back(long_field(big, 0x8825, {gps_at}));
        spec.exif.push_back(long_field(big, 0x8825, {gps_at}));
        spec.ifd0.push_back(long_field(big, 0x8825, {gps_at}));  // after build_exif's own pointer
        Bytes block = build_exif(spec);
        // Adding entries moved the GPS IFD; point the extra pointers at it.
        const auto moved = imaging::exif::TiffReader::open(block);
        const uint32_t gps_now = moved->find_entry(*moved->read_ifd0(), 0x8825)->value_field;
        spec.ifd1.back() = long_field(big, 0x8825, {gps_now});
        spec.exif.back() = long_field(big, 0x8825, {gps_now});
        spec.ifd0.back() = long_field(big, 0x8825, {gps_now});
        block = build_exif(spec);
        ASSERT_TRUE(has_gps(block));

        const Bytes wiped = wipe_exif_gps(block);
        ASSERT_EQ(wiped.size(), block.size());
        EXPECT_FALSE(has_gps(wiped)) << big;
        EXPECT_FALSE(std::search(wiped.begin(), wiped.end(), thumb.begin(), thumb.end()) == wiped.end());
        EXPECT_EQ(std::search(wiped.begin(), wiped.end(), thumb.begin(), thumb.end()) - wiped.begin(),
                  std::search(block.begin(), block.end(), thumb.begin(), thumb.end()) - block.begin());
        EXPECT_EQ(field_text(wiped, 0x0110, imaging::exif::FieldContext::Tiff), "Acme Phone 12");
        EXPECT_EQ(field_text(wiped, 0x9003, imaging::exif::FieldContext::Exif), "2024:05:01 12:04:05");
        EXPECT_TRUE(field_text(wiped, 0x0201, imaging::exif::FieldContext::Tiff));  // the thumbnail's offset
        EXPECT_EQ(field_text(wiped, 0x0201, imaging::exif::FieldContext::Tiff),
                  field_text(block, 0x0201, imaging::exif::FieldContext::Tiff));
    }
}

TEST(WipeExifGps, PointersToSeparateGpsDirectoriesAllGo) {
    // IFD0 names two GPS IFDs, IFD1 a third and the Exif IFD a fourth: removing only IFD0's first
    // pointer would leave location the field reader still finds.
    for (const bool big : {false, true}) {
        const std::vector<Field> gps = {ascii_field(0x0001, "N")};
        std::vector<Field> ifd0 = {ascii_field(0x010F, "Acme"), long_field(big, 0x8769, {0}), long_field(big, 0x8825, {0}),
                                   long_field(big, 0x8825, {0})};
        std::vector<Field> ifd1 = {long_field(big, 0x8825, {0})};
        std::vector<Field> exif = {long_field(big, 0x8825, {0})};
        const auto ifd1_at = static_cast<uint32_t>(8 + ifd_bytes(ifd0));
        const auto exif_at = static_cast<uint32_t>(ifd1_at + ifd_bytes(ifd1));
        const auto gps_at = static_cast<uint32_t>(exif_at + ifd_bytes(exif));
        const auto step = static_cast<uint32_t>(ifd_bytes(gps));
        ifd0[1] = long_field(big, 0x8769, {exif_at});
        ifd0[2] = long_field(big, 0x8825, {gps_at});
        ifd0[3] = long_field(big, 0x8825, {gps_at + step});
        ifd1[0] = long_field(big, 0x8825, {gps_at + 2 * step});
        exif[0] = long_field(big, 0x8825, {gps_at + 3 * step});
        Writer w(big);
        w.text(big ? "MM" : "II").u16(42).u32(8);
        write_ifd(w, ifd0, ifd1_at);
        write_ifd(w, ifd1);
        write_ifd(w, exif);
        for (int i = 0; i < 4; ++i) write_ifd(w, gps);
        const Bytes block = w.take();
        ASSERT_TRUE(has_gps(block));

        const Bytes wiped = wipe_exif_gps(block);
        ASSERT_EQ(wiped.size(), block.size());
        EXPECT_FALSE(has_gps(wiped));
        EXPECT_TRUE(std::all_of(wiped.begin() + gps_at, wiped.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(field_text(wiped, 0x010F, imaging::exif::FieldContext::Tiff), "Acme");
        const auto reader = imaging::exif::TiffReader::open(wiped);
        const auto ifd0_dir = reader->read_ifd0();
        EXPECT_EQ(ifd0_dir->declared_count, 2);
        EXPECT_FALSE(reader->find_entry(*reader->read_sub_ifd(*ifd0_dir, 0x8769), 0x8825));
        EXPECT_FALSE(reader->find_entry(*reader->read_ifd(ifd1_at), 0x8825));
    }
}

TEST(WipeExifGps, DirectoryCutByTheBlockEndLosesItsReadablePointer) {
    // IFD0 declares more entries than fit; the reader still reads the ones that do.
    Bytes block = make_tiff(false, {long_field(false, 0x8825, {100}), ascii_field(0x010F, "Acme")});
    block[8] = 40;  // 40 entries declared
    const auto before = imaging::exif::TiffReader::open(block);
    ASSERT_TRUE(before && before->find_entry(*before->read_ifd0(), 0x8825));
    const Bytes wiped = wipe_exif_gps(block);
    EXPECT_EQ(wiped.size(), block.size());
    const auto reader = imaging::exif::TiffReader::open(wiped);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->find_entry(*reader->read_ifd0(), 0x8825));
    EXPECT_EQ(wiped[8], 39);
}

TEST(ScrubXmpGps, RemovesElementsAndAttributes) {
    const auto scrub = [](std::string_view text) { return scrub_xmp_gps({reinterpret_cast<const uint8_t*>(text.data()), text.size()}); };
    struct Case {
        std::string_view in;
        std::optional<std::string_view> out;
    };
    const Case cases[] = {
        {"<rdf:Description rdf:about='' exif:GPSLongitude=\"2,17.6688E\"><exif:GPSLatitude>48,51.5022N</exif:GPSLatitude>"
         "<exif:Make>Acme</exif:Make></rdf:Description>",
         "<rdf:Description rdf:about=''><exif:Make>Acme</exif:Make></rdf:Description>"},
        {"<a>\t exif:GPSAltitude=\"35\"/><exif:GPSVersionID/><b/>", "<a>/><b/>"},
        {"<exif:GPSTimeStamp\nx='1'>t</exif:GPSTimeStamp>", ""},
        {"<exif:GPSLatitude>48,51.5022N", std::nullopt},                 // no closing tag
        {"<exif:GPSLatitude", std::nullopt},                            // no ">"
        {"<d exif:GPSLatitude=48/>", std::nullopt},                     // no quoted value
        {"<d exif:GPSLatitude=\"48/>", std::nullopt},                   // unterminated value
        {"<d drone:GPSLongitude=\"2.3\"/>", std::nullopt},              // another prefix stays
        {"<x:Latitude>48</x:Latitude>", "<x:Latitude>48</x:Latitude>"}, // no "GPS" at all
        {"<dc:description>GPS was off</dc:description>", "<dc:description>GPS was off</dc:description>"},
        {"\xC3\xA9t\xC3\xA9 <exif:GPSA>1</exif:GPSA>", "\xC3\xA9t\xC3\xA9 "},
        {"\xC3 <exif:GPSA>1</exif:GPSA>", std::nullopt},               // not UTF-8
        {"no gps \xFF", std::nullopt},
        {"\xED\xA0\x80", std::nullopt},                                   // a surrogate
    };
    for (const Case& c : cases) {
        const auto got = scrub(c.in);
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
        if (got) {
            EXPECT_EQ(*got, *c.out) << c.in;
        }
    }
}

TEST(ScrubXmpGps, LocationKnownByItsNamespaceWhateverThePrefix) {
    const auto scrub = [](std::string_view text) { return scrub_xmp_gps({reinterpret_cast<const uint8_t*>(text.data()), text.size()}); };
    constexpr std::string_view e = " xmlns:e='http://ns.adobe.com/exif/1.0/'";
    constexpr std::string_view dji = " xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\"";
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        // Another prefix for the exif namespace, attributes and elements, in any case.
        {"<d" + std::string(e) + " e:GPSDestLatitude='28,35.0N'\n  e:gpsDestLongitude=\"80,39.0W\" e:Flash='1'>"
         "<e:GPSAltitude>1205/10</e:GPSAltitude><e:ExposureTime>1/8</e:ExposureTime></d>",
         "<d" + std::string(e) + " e:Flash='1'><e:ExposureTime>1/8</e:ExposureTime></d>"},
        // Single quotes, which the exif: text search does not read, are attributes all the same.
        {"<d exif:GPSLatitude='48,51.5N' exif:Make='Acme'/>", "<d exif:Make='Acme'/>"},
        // The exif namespace as the default one.
        {"<GPSLatitude xmlns='http://ns.adobe.com/exif/1.0/'>48</GPSLatitude><Model>x</Model>", "<Model>x</Model>"},
        // A drone's position and altitudes go, its gimbal stays.
        {"<d" + std::string(dji) + " drone-dji:GpsLatitude='28.6' drone-dji:GPSLONGITUDE='-80.6'"
         " drone-dji:AbsoluteAltitude='+120.5' drone-dji:GimbalYawDegree='-12'><drone-dji:RelativeAltitude>98.2"
         "</drone-dji:RelativeAltitude></d>",
         "<d" + std::string(dji) + " drone-dji:GimbalYawDegree='-12'></d>"},
        // An undeclared drone-dji prefix is taken for the drone namespace.
        {"<d drone-dji:GpsLatitude='28.6'/>", "<d/>"},
        // A location structure inside a location element goes with it; a scope ends with its element.
        {"<a" + std::string(e) + "><e:GPSAreaInformation><e:GPSLatitude>1</e:GPSLatitude></e:GPSAreaInformation></a>"
         "<b xmlns:e='http://example.com/'><e:GPSNote>kept</e:GPSNote></b>",
         "<a" + std::string(e) + "></a><b xmlns:e='http://example.com/'><e:GPSNote>kept</e:GPSNote></b>"},
        // Comments and CDATA are not properties.
        {"<d" + std::string(e) + "><!-- <e:GPSAltitude>1</e:GPSAltitude> --><![CDATA[<e:GPSAltitude>1</e:GPSAltitude>]]></d>",
         "<d" + std::string(e) + "><!-- <e:GPSAltitude>1</e:GPSAltitude> --><![CDATA[<e:GPSAltitude>1</e:GPSAltitude>]]></d>"},
        // What cannot be walked to its end when it may name a place.
        {"<d" + std::string(dji) + " drone-dji:GpsLatitude='28.6", std::nullopt},
        {"<d" + std::string(e) + "><e:GPSAltitude>1</d>", std::nullopt},
        {"<d" + std::string(e) + "><e:GPSAltitude>1", std::nullopt},
        {"<d" + std::string(dji) + " drone-dji:AbsoluteAltitude>", std::nullopt},
        {"<d>gps < 3</d>", std::nullopt},
        {"<d>no place < 3</d>", "<d>no place < 3</d>"},
    };
    for (const Case& c : cases) {
        const auto got = scrub(c.in);
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
        if (got) {
            EXPECT_EQ(*got, *c.out) << c.in;
        }
    }
}

TEST(FindXmpLocation, NamesAndValuesAsWritten) {
    const std::string packet =
        "<rdf:Description xmlns:e='http://ns.adobe.com/exif/1.0/' e:GPSLatitude='48,51.5N'>"
        "<e:GPSAltitude> 355/10 </e:GPSAltitude>"
        "<e:GPSDestLatitude><rdf:Seq><rdf:li>1,2N</rdf:li><rdf:li>3,4N</rdf:li></rdf:Seq></e:GPSDestLatitude>"
        "<e:GPSAreaInformation><x:y>z</x:y></e:GPSAreaInformation><e:GPSVersionID/></rdf:Description>";
    const XmpLocationScan scan = find_xmp_location(packet);
    EXPECT_TRUE(scan.complete);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : scan.properties) got.emplace_back(p.name, p.value);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"e:GPSLatitude", "48,51.5N"},
                                                                     {"e:GPSAltitude", "355/10"},
                                                                     {"e:GPSDestLatitude", "1,2N"},
                                                                     {"e:GPSAreaInformation", "Present"},
                                                                     {"e:GPSVersionID", "Present"}}));
    EXPECT_TRUE(xmp_holds_location(packet));
    EXPECT_FALSE(xmp_holds_location("<d xmlns:e='http://example.com/' e:GPSNote='x'>my GPS was off</d>"));
    EXPECT_TRUE(xmp_holds_location("<d>my GPS was off <</d>"));
}

TEST(ContainsGpsBytes, ThreeByteWindow) {
    const auto has = [](std::string_view s) { return contains_gps_bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); };
    EXPECT_FALSE(has(""));
    EXPECT_FALSE(has("GP"));
    EXPECT_TRUE(has("GPS"));
    EXPECT_TRUE(has(std::string_view("\0xGPSy", 6)));
    EXPECT_FALSE(has("gps GP S"));
}

}  // namespace
}  // namespace morvane::exif_cleaner
