// Photos to clean, made by the tests: real pictures given what a phone or an editor leaves in
// them (camera EXIF with GPS and a thumbnail, XMP naming the location, a comment, a trailer), and
// the pieces a cleaned file is compared by (the JPEG scan, the PNG image data, the WebP bitstream).
#pragma once


#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inspect_fixtures.hpp"
#include "support/fixtures.hpp"

namespace morvane::exif_cleaner::test {

namespace fs = std::filesystem;

inline const std::string kGpsXmpBody =
    " exif:GPSLongitude='2,17.6688E'><exif:GPSLatitude>48,51.5022N</exif:GPSLatitude>"
    "<xmp:CreatorTool>Acme Camera</xmp:CreatorTool></rdf:Description>";

inline Bytes xmp_app1_payload(std::string_view body) {
    Writer w;
    w.text(kXmpSig).text(xmp_packet(body));
    return w.take();
}

/// Bytes after the end of the picture that carry nothing (a maker's padding, say).
inline Bytes plain_trailer() { return Bytes(48, 0xA5); }

inline Bytes camera_exif(bool big = false) {
    return build_exif(phone_exif_spec(morvane::testing::make_jpeg(morvane::testing::test_pattern(16, 12)), big));
}

/// Camera EXIF with GPS (no thumbnail) and the given orientation.
inline Bytes exif_block_with_orientation_and_gps(uint16_t orientation = 6) {
    ExifSpec spec = phone_exif_spec({});
    spec.ifd0[2] = short_field(false, 0x0112, {orientation});
    return build_exif(spec);
}

/// rocket.jpg (JFIF, Adobe RGB profile, a comment) given camera EXIF with GPS and a thumbnail, an
/// XMP packet with the location, and a trailer after the end of the picture.
inline Bytes phone_jpeg(uint16_t orientation = 1) {
    const Bytes rocket = morvane::testing::read_file(morvane::testing::fixture_path("rocket.jpg"));
    ExifSpec spec = phone_exif_spec(morvane::testing::make_jpeg(morvane::testing::test_pattern(16, 12)));
    spec.ifd0[2] = short_field(false, 0x0112, {orientation});
    Bytes jpeg = insert_jpeg_segments(rocket, {{0xE1, exif_payload(build_exif(spec))}, {0xE1, xmp_app1_payload(kGpsXmpBody)}});
    const Bytes trailer = plain_trailer();
    jpeg.insert(jpeg.end(), trailer.begin(), trailer.end());
    return jpeg;
}

/// coffee.png given an eXIf chunk with camera EXIF and GPS, an XMP iTXt with the location, a text
/// comment, and a few bytes after IEND.
inline Bytes phone_png() {
    const Bytes coffee = morvane::testing::read_file(morvane::testing::fixture_path("coffee.png"));
    Bytes png = insert_png_chunks(coffee, {{"eXIf", camera_exif()},
                                           {"iTXt", itxt_chunk("XML:com.adobe.xmp", xmp_packet(kGpsXmpBody), false)},
                                           {"tEXt", text_chunk("Comment", "shot on the tower")}});
    png.insert(png.end(), {0, 0, 0, 1, 'x'});
    return png;
}

/// A lossy WebP with camera EXIF and GPS.
inline Bytes phone_webp() {
    morvane::testing::WebpFixture options;
    options.lossless = false;
    options.exif = camera_exif();
    return morvane::testing::make_webp(morvane::testing::test_pattern(64, 48), options);
}

inline int run_quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

/// Writes the location of the Eiffel tower into a file with exiftool (for TIFF and HEIC, whose
/// own structures the tests do not build by hand). False when exiftool could not.
inline bool exiftool_add_gps(const fs::path& file) {
    return run_quiet("exiftool -q -overwrite_original -GPSLatitude=48.858370 -GPSLatitudeRef=N "
                     "-GPSLongitude=2.294480 -GPSLongitudeRef=E -Make=Acme -Model='Acme Phone 12' '" +
                     file.string() + "'") == 0;
}

/// What exiftool finds of the location ("" when nothing).
inline std::string exiftool_gps(const fs::path& file) {
    const std::string command = "exiftool -a -G1 -gps:all '" + file.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buf[4096];
    while (const size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

inline bool have_exiftool() { return run_quiet("command -v exiftool") == 0; }

using morvane::testing::display_p3_profile;

/// An 8-bit RGB TIFF of `pages` pages, with a profile when given.
inline Bytes rgb_tiff(int pages, std::optional<Bytes> icc = std::nullopt) {
    std::vector<morvane::testing::TiffPage> list;
    for (int i = 0; i < pages; ++i) {
        auto page = morvane::testing::tiff_page_from(morvane::testing::test_pattern(40, 30),
                                                     morvane::testing::TiffPage::Kind::Rgb);
        page.icc = icc;
        list.push_back(std::move(page));
    }
    return morvane::testing::make_tiff(list);
}

/// From the first start-of-scan marker to the end-of-image marker, inclusive.
inline Bytes jpeg_scan(const Bytes& jpeg) {
    size_t sos = 2;
    while (sos + 1 < jpeg.size() && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) {
        if (jpeg[sos] == 0xFF && jpeg[sos + 1] >= 0xC0 && jpeg[sos + 1] != 0xFF && jpeg[sos + 1] != 0xD8)
            sos += 2 + ((size_t(jpeg[sos + 2]) << 8) | jpeg[sos + 3]);
        else
            ++sos;
    }
    size_t eoi = jpeg.size();
    while (eoi >= 2 && !(jpeg[eoi - 2] == 0xFF && jpeg[eoi - 1] == 0xD9)) --eoi;
    if (sos + 1 >= jpeg.size() || eoi < sos) return {};
    return Bytes(jpeg.begin() + std::ptrdiff_t(sos), jpeg.begin() + std::ptrdiff_t(eoi));
}

/// Every IDAT chunk, whole (length, type, data, CRC), in order.
inline Bytes png_idat(const Bytes& png) {
    Bytes out;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t n = (size_t(png[at]) << 24) | (size_t(png[at + 1]) << 16) | (size_t(png[at + 2]) << 8) | png[at + 3];
        if (at + 12 + n > png.size()) break;
        if (std::string_view(reinterpret_cast<const char*>(&png[at + 4]), 4) == "IDAT")
            out.insert(out.end(), png.begin() + std::ptrdiff_t(at), png.begin() + std::ptrdiff_t(at + 12 + n));
        at += 12 + n;
    }
    return out;
}

/// The payload of the first "VP8 " or "VP8L" chunk.
inline Bytes webp_bitstream(const Bytes& webp) {
    for (size_t at = 12; at + 8 <= webp.size();) {
        const std::string_view id(reinterpret_cast<const char*>(&webp[at]), 4);
        const size_t n = size_t(webp[at + 4]) | (size_t(webp[at + 5]) << 8) | (size_t(webp[at + 6]) << 16) |
                         (size_t(webp[at + 7]) << 24);
        if (at + 8 + n > webp.size()) break;
        if (id == "VP8 " || id == "VP8L")
            return Bytes(webp.begin() + std::ptrdiff_t(at + 8), webp.begin() + std::ptrdiff_t(at + 8 + n));
        at += 8 + n + (n & 1);
    }
    return {};
}

}  // namespace morvane::exif_cleaner::test
