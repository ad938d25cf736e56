// XMP properties, IPTC datasets, generation parameters and the cap on text values.
#include <gtest/gtest.h>

#include <string>

#include "exif_cleaner/container_scan.hpp"

namespace morvane::exif_cleaner {
namespace {

// Keeps the scan's own row order, so comparisons against it check order as well as content. The
// sensitive flag is left out and has to be checked separately.
std::vector<std::pair<std::string, std::string>> rows_of(const ContainerScan& s) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : s.xmp_iptc) out.emplace_back(r.key, r.value);
    return out;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

TEST(XmpPacket, PropertiesByAttributeOrElement) {
    struct Case {
        const char* name;
        std::string packet;
        Rows rows;
    };
    // Values are expected trimmed: the attribute of three spaces counts as absent, and "
    // 2024-02-03 " comes back as "2024-02-03". Entities stay as written, so "A &amp; B" is not
    // decoded.
    const Case cases[] = {
        {"blank attribute falls back to the element",
         R"(<x xmp:CreatorTool="   "/><xmp:CreatorTool>Paint 3</xmp:CreatorTool>)", {{"xmp.creatorTool", "Paint 3"}}},
        {"first rdf:li of a sequence",
         "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bob</rdf:li></rdf:Seq></dc:creator>", {{"xmp.creator", "Ann"}}},
        {"language alternative keeps entities",
         R"(<dc:description><rdf:Alt><rdf:li xml:lang="x-default">A &amp; B</rdf:li></rdf:Alt></dc:description>)",
         {{"xmp.description", "A &amp; B"}}},
        {"nested markup without rdf:li gives nothing", "<dc:rights><rdf:Bag/></dc:rights>", {}},
        {"history anywhere", "<x photoshop:History=''/>", {{"xmp.editHistory", "Present"}}},
        {"attribute dates", R"(<x xmp:CreateDate="2024-01-02" xmp:ModifyDate=" 2024-02-03 "/>)",
         {{"xmp.createDate", "2024-01-02"}, {"xmp.modifyDate", "2024-02-03"}}},
    };
    for (const Case& c : cases) {
        ContainerScan scan;
        scan_xmp_packet(c.packet, scan);
        EXPECT_EQ(rows_of(scan), c.rows) << c.name;
        // The text flag has to agree with the rows. The dc:rights case holds markup but yields no
        // row, so the flag must stay false there.
        EXPECT_EQ(scan.text_metadata, !c.rows.empty()) << c.name;
        EXPECT_FALSE(scan.xmp_gps_mentioned) << c.name;
    }
    ContainerScan history;
    scan_xmp_packet("<x photoshop:History=''/>", history);
    EXPECT_TRUE(history.xmp_iptc.at(0).sensitive);
}

// A bare property name is enough, even outside any markup, as "exif:GPSVersionID" shows. The match
// is case-sensitive, which the lower-case text at the end confirms.
TEST(XmpPacket, GpsMentionsAreFlaggedWithoutRows) {
    for (const char* text : {"exif:GPSVersionID", "<exif:GPSLatitude>1</exif:GPSLatitude>", "a:GPSLongitude=''"}) {
        ContainerScan scan;
        scan_xmp_packet(text, scan);
        EXPECT_TRUE(scan.xmp_gps_mentioned) << text;
    }
    ContainerScan lower;
    scan_xmp_packet("gpslatitude", lower);
    EXPECT_FALSE(lower.xmp_gps_mentioned);
}

// Builds a dataset with the standard header: marker 0x1C, record, number and a big-endian 16-bit
// length. dataset(2, 80, "Ann") gives 1C 02 50 00 03 and then the three letters. Values must stay
// below 32,768 bytes, because the top length bit announces an extended length.
std::string dataset(uint8_t record, uint8_t number, std::string_view value) {
    std::string out = {'\x1C', static_cast<char>(record), static_cast<char>(number),
                       static_cast<char>(value.size() >> 8), static_cast<char>(value.size() & 0xFF)};
    return out + std::string(value);
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(IptcIim, DatasetsKeywordsAndResynchronisation) {
    // The five leading bytes are not a dataset, so the scan has to search forward for the first
    // marker. The city is built with an explicit length of 8 because its first byte is NUL, where
    // a plain C string would end.
    const std::string block = "\x05junk" + dataset(2, 25, "sea") + dataset(2, 80, "Ann Author") + dataset(1, 90, "ignored") +
                              dataset(2, 25, "sun") + dataset(2, 90, std::string("\0Paris \0", 8)) + dataset(2, 5, "object");
    ContainerScan scan;
    scan_iptc_iim(bytes_of(block), scan);
    // Rows come in a fixed order, not that of the block: the keywords start first in the data but
    // are listed last. Both keyword datasets are joined into one row, and the dataset of record 1
    // adds nothing.
    EXPECT_EQ(rows_of(scan), (Rows{{"iptc.byline", "Ann Author"}, {"iptc.city", "Paris"}, {"iptc.keywords", "sea, sun"}}));
    EXPECT_TRUE(scan.xmp_iptc[0].sensitive);
    EXPECT_FALSE(scan.xmp_iptc[2].sensitive);
    EXPECT_TRUE(scan.text_metadata);

    // Dataset 2:5 has no row of its own but still counts as text metadata, so an empty row list
    // does not mean that nothing was found.
    ContainerScan object_name;
    scan_iptc_iim(bytes_of(dataset(2, 5, "object")), object_name);
    EXPECT_TRUE(object_name.xmp_iptc.empty());
    EXPECT_TRUE(object_name.text_metadata);
}

TEST(IptcIim, ExtendedLengthsAndTruncation) {
    // Extended length: top bit set, 2 length bytes follow.
    const std::string extended = std::string("\x1C\x02\x78\x80\x02\x00\x03", 7) + "cap";
    ContainerScan scan;
    scan_iptc_iim(bytes_of(extended), scan);
    EXPECT_EQ(rows_of(scan), (Rows{{"iptc.caption", "cap"}}));

    // Five length bytes are declared here. They spell the value 3 and "cap" does follow, so the
    // missing row comes from the size of the length field, not from absent data.
    ContainerScan too_many;
    scan_iptc_iim(bytes_of(std::string("\x1C\x02\x78\x80\x05\x00\x00\x00\x00\x03", 10) + "cap"), too_many);
    EXPECT_TRUE(too_many.xmp_iptc.empty());

    // The whole dataset is 8 bytes. Cutting it to 6 leaves the header, which promises 3 bytes, and
    // a single letter; the partial value must not become a row.
    ContainerScan truncated;
    scan_iptc_iim(bytes_of(dataset(2, 80, "Ann").substr(0, 6)), truncated);
    EXPECT_TRUE(truncated.xmp_iptc.empty());
}

TEST(GenerationParameters, KeywordsAndValues) {
    struct Case {
        const char* keyword;
        const char* value;
        bool expected;
    };
    // Some keywords decide alone, even with an empty value. Comment-like keywords also need a
    // telling value: "Steps: 20" is too little, while adding "Sampler:" is enough. Software is not
    // accepted whatever this value says.
    const Case cases[] = {
        {"Parameters", "", true},
        {"prompt", "x", true},
        {"Generation Data", "x", true},
        {"sd-metadata", "x", true},
        {"Comment", "Steps: 20", false},
        {"Comment", "Steps: 20, Sampler: Euler", true},
        {"description", "  Negative prompt: blurry", true},
        {"usercomment", R"({"3": {"class_type": "KSampler"}})", true},
        {"usercomment", R"(x {"cfg_scale": 7})", false},
        {"Software", "Negative prompt: x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_generation_parameter_entry(c.keyword, c.value), c.expected) << c.keyword << c.value;
}

TEST(CapTextValue, BoundaryAndMultiByteCut) {
    // The cap applies after trimming: with two spaces and a newline the input is 3 bytes over, yet
    // it comes back whole and without a notice.
    const std::string exact(kMaxTextValueBytes, 'a');
    EXPECT_EQ(cap_text_value("  " + exact + "\n"), exact);

    // 262,142 ASCII bytes and a 3-byte character end at 262,145: the cut falls before the character.
    const std::string longer = std::string(kMaxTextValueBytes - 2, 'b') + "\xE2\x82\xAC";
    const std::string capped = cap_text_value(longer);
    // The total in the notice is the size before the cut. The notice is added after the cut, so
    // the result may be longer than the cap.
    EXPECT_EQ(capped, std::string(kMaxTextValueBytes - 2, 'b') + "\n\xE2\x80\xA6 [truncated, 262145 bytes total]");
    EXPECT_EQ(cap_text_value("\xE3\x80\x80 x \xC2\xA0"), "x");  // ideographic and no-break spaces trimmed
}

TEST(LossyUtf8, InvalidSequencesBecomeReplacementCharacters) {
    const std::vector<uint8_t> bytes{'a', 0xFF, 'b', 0xE2, 0x82, 'c', 0xC0, 0xAF, 0xF0, 0x9F, 0x98, 0x80};
    // The broken pair E2 82 becomes one replacement character, while C0 and AF become one each.
    // The literal is split before "b" and "c" because a hex escape would otherwise take those
    // letters as further digits.
    EXPECT_EQ(lossy_utf8(bytes), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace morvane::exif_cleaner
