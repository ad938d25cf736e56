// Which metadata a container carries: one table of crafted files per container, each piece alone,
// the look-alikes that are not that piece, and damaged or cut files that must not be read past.
#include "imaging/exif/metadata_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "exif_builders.hpp"

namespace morvane::imaging::exif {
namespace {

using namespace test;

constexpr MetadataKinds kNone{};
// Designated initializers leave the other flags at their defaults, so a comparison also fails when
// a kind is reported beyond the expected one.
constexpr MetadataKinds kExif{.exif = true};
constexpr MetadataKinds kXmp{.xmp = true};
constexpr MetadataKinds kIptc{.iptc = true};
constexpr MetadataKinds kIcc{.icc = true};
// Filled by position, so it depends on the order and number of the members in MetadataKinds.
constexpr MetadataKinds kAll{true, true, true, true};

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The default rest puts four bytes behind the signature, so that a piece is more than its
// signature alone.
Bytes with_payload(std::string_view signature, const Bytes& rest = {1, 2, 3, 4}) {
    Bytes b = text_bytes(signature);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// Returns the first place where the text occurs, so the text must not also appear earlier in the
// file. If it is missing, the test is marked as failed but goes on, with the file's size as the
// result.
size_t find_text(const Bytes& file, std::string_view text) {
    const auto at = std::search(file.begin(), file.end(), text.begin(), text.end());
    EXPECT_NE(at, file.end()) << text;
    return size_t(at - file.begin());
}

// The length is given because the signature includes its closing NUL: 28 characters and the NUL
// make 29. Built from the literal alone, the view would stop before the NUL.
const std::string_view kXmpApp1{"http://ns.adobe.com/xap/1.0/\0", 29};
const std::string_view kExtendedXmpApp1{"http://ns.adobe.com/xmp/extension/\0", 35};

struct Case {
    const char* name;
    Bytes file;
    MetadataKinds expected;
};

void check(const std::vector<Case>& cases) {
    // EXPECT lets the loop go on after a mismatch, so one wrong case does not hide the later ones;
    // the name and the four flags tell them apart.
    for (const Case& c : cases) {
        const MetadataKinds found = find_metadata_kinds(c.file);
        EXPECT_EQ(found, c.expected) << c.name << ": exif " << found.exif << " xmp " << found.xmp << " iptc "
                                     << found.iptc << " icc " << found.icc;
    }
}

// SOI, APP0, the given segments, DQT, then a scan whose data holds `in_scan`.
Bytes jpeg_with(const std::vector<std::pair<uint8_t, Bytes>>& segments, const Bytes& in_scan = {}) {
    Writer w;
    w.u8(0xFF).u8(0xD8);
    jpeg_segment(w, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    for (const auto& [marker, data] : segments) jpeg_segment(w, marker, data);
    jpeg_segment(w, 0xDB, Bytes(65, 1));
    // The scan header's length of 8 counts its own two bytes and the six that follow. in_scan
    // comes after that header, where the segment walk must already have ended.
    w.u8(0xFF).u8(0xDA).u16(8).bytes({1, 1, 0, 0, 0x3F, 0}).bytes(in_scan).u8(0xFF).u8(0xD9);
    return w.take();
}

TEST(MetadataScan, JpegSegments) {
    const Bytes exif = exif_payload(make_orientation_tiff(false, 1));
    const Bytes icc = with_payload(std::string_view("ICC_PROFILE\0", 12), {1, 1, 9, 9});
    const Bytes xmp = with_payload(kXmpApp1);
    const Bytes iptc = with_payload(std::string_view("Photoshop 3.0\0", 14));
    Bytes cut = jpeg_with({{0xE2, icc}, {0xE1, exif}});
    // Eight bytes keep the six-byte signature and two bytes of the TIFF header. The segment's
    // length now runs past the end, so a complete signature is not enough to report Exif, while
    // the whole ICC segment before it still counts.
    cut.resize(find_text(cut, "Exif") + 8);  // inside the APP1 segment: only what came before is seen
    // A piece counts when marker and signature agree: APP1 for Exif and XMP, APP13 for Photoshop,
    // APP2 for ICC. In the case with all four, the walk must go on after the first APP1 to find
    // the second.
    check({
        {"none", jpeg_with({}), kNone},
        {"APP1 Exif", jpeg_with({{0xE1, exif}}), kExif},
        {"APP1 XMP", jpeg_with({{0xE1, xmp}}), kXmp},
        {"APP1 extended XMP", jpeg_with({{0xE1, with_payload(kExtendedXmpApp1)}}), kXmp},
        {"APP13 Photoshop", jpeg_with({{0xED, iptc}}), kIptc},
        {"APP2 ICC", jpeg_with({{0xE2, icc}}), kIcc},
        {"all four", jpeg_with({{0xE1, exif}, {0xE1, xmp}, {0xED, iptc}, {0xE2, icc}}), kAll},
        {"fill bytes before the marker", [&] {
             Writer w;
             // These two bytes come on top of the 0xFF that starts the segment's own marker. The
             // file ends right after the segment, so Exif must be found without a scan or an
             // end-of-image marker.
             w.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xFF);
             jpeg_segment(w, 0xE1, exif);
             return w.take();
         }(), kExif},
        // Look-alikes: the signature in the wrong segment, cut short, or inside the scan data.
        {"Exif in APP2", jpeg_with({{0xE2, exif}}), kNone},
        {"ICC_PROFILE in APP1", jpeg_with({{0xE1, icc}}), kNone},
        {"XMP signature without its NUL", jpeg_with({{0xE1, text_bytes("http://ns.adobe.com/xap/1.0/")}}), kNone},
        {"APP13 of another kind", jpeg_with({{0xED, text_bytes("Adobe_CM")}}), kNone},
        {"Exif in the comment", jpeg_with({{0xFE, exif}}), kNone},
        {"Exif bytes after start of scan", jpeg_with({}, {0xFF, 0xE1, 0, 10, 'E', 'x', 'i', 'f', 0, 0}), kNone},
        {"cut inside a later segment", cut, kIcc},
    });
}

Bytes png_with(const std::vector<std::pair<std::string, Bytes>>& chunks, const Bytes& after_iend_exif = {}) {
    Writer w;
    w.bytes(png_signature());
    png_chunk(w, "IHDR", png_ihdr());
    for (const auto& [type, data] : chunks) png_chunk(w, type, data);
    // The image data follows the given chunks, so a case that needs a chunk behind image data
    // passes an IDAT of its own first.
    png_chunk(w, "IDAT", Bytes(11, 0x78));
    png_chunk(w, "IEND", {});
    // An empty block means that no chunk is written after IEND.
    if (!after_iend_exif.empty()) png_chunk(w, "eXIf", after_iend_exif);
    return w.take();
}

Bytes keyword(std::string_view key, const Bytes& rest = {0, 0, 0, 'x'}) {
    Bytes b = text_bytes(key);
    // The NUL ends the keyword, as PNG text chunks and iCCP require. It also makes the match
    // exact: a longer keyword that starts with "Raw profile type exif" has another letter where
    // the NUL should be.
    b.push_back(0);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(MetadataScan, PngChunks) {
    const Bytes exif = make_orientation_tiff(true, 1);
    // For text chunks the keyword decides the kind, not the chunk type: raw profiles are
    // recognised in tEXt, zTXt and iTXt alike. "APP1" counts as Exif, and "8bim" is not taken for
    // IPTC.
    check({
        {"none", png_with({{"tEXt", keyword("Comment")}}), kNone},
        {"eXIf", png_with({{"eXIf", exif}}), kExif},
        {"iCCP", png_with({{"iCCP", keyword("icc", {0, 0x78, 0x9C})}}), kIcc},
        {"iTXt XMP", png_with({{"iTXt", keyword("XML:com.adobe.xmp")}}), kXmp},
        {"tEXt raw exif", png_with({{"tEXt", keyword("Raw profile type exif")}}), kExif},
        {"tEXt raw APP1", png_with({{"tEXt", keyword("Raw profile type APP1")}}), kExif},
        {"zTXt raw iptc", png_with({{"zTXt", keyword("Raw profile type iptc")}}), kIptc},
        {"iTXt raw xmp", png_with({{"iTXt", keyword("Raw profile type xmp")}}), kXmp},
        {"text after the image data", png_with({{"IDAT", Bytes(3, 0)}, {"zTXt", keyword("Raw profile type xmp")}}), kXmp},
        {"all four",
         png_with({{"iCCP", keyword("icc")}, {"eXIf", exif}, {"iTXt", keyword("XML:com.adobe.xmp")},
                   {"tEXt", keyword("Raw profile type iptc")}}),
         kAll},
        // Look-alikes: another raw profile, a keyword that only starts like one, chunks after IEND.
        {"raw 8bim", png_with({{"tEXt", keyword("Raw profile type 8bim")}}), kNone},
        {"raw exif, longer keyword", png_with({{"tEXt", keyword("Raw profile type exifdata")}}), kNone},
        {"eXIf after IEND", png_with({}, exif), kNone},
        {"chunk longer than the file", [&] {
             Bytes f = png_with({{"iCCP", keyword("icc")}, {"eXIf", exif}});
             // Keeps the four type bytes and six bytes of data, fewer than the chunk's length
             // announces, so the type name alone must not set the Exif flag.
             f.resize(find_text(f, "eXIf") + 10);  // cuts into eXIf: iCCP was whole
             return f;
         }(), kIcc},
    });
}

Bytes webp_with(const std::vector<std::pair<std::string, Bytes>>& chunks, const Bytes& beyond_riff = {}) {
    Writer w;
    w.text("RIFF").u32(0).text("WEBP");
    // The flags byte 0x2C announces ICC, Exif and XMP in every file built here, even in the one
    // expected to have none. The result must therefore come from the chunks that are present, not
    // from these flags.
    riff_chunk(w, "VP8X", {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (const auto& [code, data] : chunks) riff_chunk(w, code, data);
    Bytes file = finish_riff(w);
    // Added after finish_riff, so the RIFF size does not cover these bytes.
    file.insert(file.end(), beyond_riff.begin(), beyond_riff.end());
    return file;
}

TEST(MetadataScan, WebpChunks) {
    const Bytes exif = make_orientation_tiff(false, 1);
    Writer stray;
    riff_chunk(stray, "EXIF", exif);
    // RIFF pads odd chunks to an even length: after the three ALPH bytes the walk must step over
    // one more to land on ICCP. The code for XMP has four characters, the last one a space, so
    // "XMP_" is a different chunk.
    check({
        {"none", webp_with({{"VP8L", Bytes(9, 1)}}), kNone},
        {"EXIF", webp_with({{"VP8 ", Bytes(15, 1)}, {"EXIF", exif}}), kExif},
        {"XMP", webp_with({{"VP8 ", Bytes(15, 1)}, {"XMP ", Bytes(7, 'x')}}), kXmp},
        {"ICCP after an odd chunk", webp_with({{"ALPH", Bytes(3, 1)}, {"ICCP", Bytes(5, 1)}}), kIcc},
        {"EXIF, XMP and ICCP", webp_with({{"ICCP", Bytes(4, 1)}, {"ANIM", Bytes(6, 0)}, {"EXIF", exif}, {"XMP ", Bytes(2, 'x')}}),
         {.exif = true, .xmp = true, .icc = true}},
        {"XMP without its space", webp_with({{"XMP_", Bytes(7, 'x')}}), kNone},
        {"EXIF beyond the RIFF size", webp_with({{"VP8 ", Bytes(15, 1)}}, stray.take()), kNone},
    });
}

TEST(MetadataScan, OtherContainersAndCutFilesGiveWhatWasWhole) {
    // The TIFF case expects nothing even though the file holds an orientation tag: this scan
    // reports no kinds for a bare TIFF.
    check({
        {"empty", {}, kNone},
        {"TIFF", make_orientation_tiff(false, 1), kNone},
        {"JPEG signature only", {0xFF, 0xD8}, kNone},
        {"PNG signature only", png_signature(), kNone},
        {"RIFF of another kind", [] {
             Writer w;
             // The chunk inside is a well-formed EXIF chunk, so it is the form type after the size
             // that must rule the file out.
             w.text("RIFF").u32(0).text("WAVE");
             riff_chunk(w, "EXIF", make_orientation_tiff(false, 1));
             return finish_riff(w);
         }(), kNone},
    });
    // Every prefix of a file that has everything: never more than the whole file has, never a read
    // past the end (the sanitizer build checks that).
    const Bytes files[] = {
        jpeg_with({{0xE1, exif_payload(make_orientation_tiff(false, 1))},
                   {0xED, with_payload(std::string_view("Photoshop 3.0\0", 14))}}),
        png_with({{"eXIf", make_orientation_tiff(true, 1)}, {"iCCP", keyword("icc")}}),
        webp_with({{"ICCP", Bytes(3, 1)}, {"EXIF", Bytes(9, 1)}}),
    };
    // Lengths run from 0 to one byte short of the file, which puts a cut inside each header,
    // length field and payload.
    for (const Bytes& file : files) {
        for (size_t length = 0; length < file.size(); ++length) {
            const MetadataKinds part = find_metadata_kinds(std::span<const uint8_t>(file.data(), length));
            const MetadataKinds whole = find_metadata_kinds(file);
            // Each part reads as "if the prefix has it, the whole file has it". A prefix may lack
            // a kind whose piece was cut, but it must not report one that the whole file does not
            // have.
            EXPECT_TRUE((!part.exif || whole.exif) && (!part.xmp || whole.xmp) && (!part.iptc || whole.iptc) &&
                        (!part.icc || whole.icc))
                << length;
        }
    }
}

}  // namespace
}  // namespace morvane::imaging::exif
