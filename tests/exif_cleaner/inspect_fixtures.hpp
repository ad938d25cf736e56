// EXIF blocks with several directories (IFD0, Exif, GPS, IFD1 with its thumbnail) and the files
// that carry them: a phone photo is a real JPEG given such a block, plus the holes a cleaner must
// not miss (a second APP1, a hex raw profile, compressed XMP, a trailer).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/exif/exif_builders.hpp"

namespace morvane::exif_cleaner::test {

using imaging::exif::test::Bytes;
using imaging::exif::test::Field;
using imaging::exif::test::Writer;
using namespace imaging::exif::test;

inline Field rational_field(bool big, uint16_t tag, std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
    Writer w(big);
    for (auto [n, d] : values) w.u32(n).u32(d);
    return {tag, 5, static_cast<uint32_t>(values.size()), w.take()};
}
inline Field undefined_field(uint16_t tag, const Bytes& data) { return {tag, 7, static_cast<uint32_t>(data.size()), data}; }

/// Bytes a directory of these fields takes (entries, link, out-of-line data padded to even).
inline size_t ifd_bytes(const std::vector<Field>& fields) {
    size_t n = 2 + 12 * fields.size() + 4;
    for (const Field& f : fields) {
        if (f.raw.size() > 4) n += f.raw.size() + (f.raw.size() % 2);
    }
    return n;
}

struct ExifSpec {
    bool big = false;
    std::vector<Field> ifd0;
    std::vector<Field> exif;
    std::vector<Field> gps;
    std::vector<Field> ifd1;
    Bytes thumbnail;  ///< stored after IFD1; JPEGInterchangeFormat(Length) are added to IFD1
};

/// Lays out IFD0, then the Exif, GPS and IFD1 directories, then the thumbnail; the pointer tags
/// are added to IFD0 (sorted into place) for the directories that have fields.
inline Bytes build_exif(ExifSpec spec) {
    const bool big = spec.big;
    auto add = [](std::vector<Field>& fields, Field f) {
        auto it = fields.begin();
        while (it != fields.end() && it->tag < f.tag) ++it;
        fields.insert(it, std::move(f));
    };
    if (!spec.exif.empty()) add(spec.ifd0, long_field(big, 0x8769, {0}));
    if (!spec.gps.empty()) add(spec.ifd0, long_field(big, 0x8825, {0}));
    if (!spec.thumbnail.empty()) {
        add(spec.ifd1, long_field(big, 0x0201, {0}));
        add(spec.ifd1, long_field(big, 0x0202, {static_cast<uint32_t>(spec.thumbnail.size())}));
    }
    const uint32_t ifd0_at = 8;
    const uint32_t exif_at = ifd0_at + static_cast<uint32_t>(ifd_bytes(spec.ifd0));
    const uint32_t gps_at = exif_at + (spec.exif.empty() ? 0 : static_cast<uint32_t>(ifd_bytes(spec.exif)));
    const uint32_t ifd1_at = gps_at + (spec.gps.empty() ? 0 : static_cast<uint32_t>(ifd_bytes(spec.gps)));
    const uint32_t thumb_at = ifd1_at + (spec.ifd1.empty() ? 0 : static_cast<uint32_t>(ifd_bytes(spec.ifd1)));
    auto set = [&](std::vector<Field>& fields, uint16_t tag, uint32_t v) {
        for (Field& f : fields) {
            if (f.tag == tag) f.raw = encode(big, {v}, 4);
        }
    };
    set(spec.ifd0, 0x8769, exif_at);
    set(spec.ifd0, 0x8825, gps_at);
    set(spec.ifd1, 0x0201, thumb_at);
    Writer w(big);
    w.text(big ? "MM" : "II").u16(42).u32(ifd0_at);
    write_ifd(w, spec.ifd0, spec.ifd1.empty() ? 0 : ifd1_at);
    if (!spec.exif.empty()) write_ifd(w, spec.exif);
    if (!spec.gps.empty()) write_ifd(w, spec.gps);
    if (!spec.ifd1.empty()) write_ifd(w, spec.ifd1);
    w.bytes(spec.thumbnail);
    return w.take();
}

/// GPS of a photo taken at the Eiffel tower: 48° 51' 30.132" N, 2° 17' 40.128" E, 35.5 m.
inline std::vector<Field> eiffel_gps(bool big) {
    return {{0x0000, 1, 4, {2, 3, 0, 0}},
            ascii_field(0x0001, "N"),
            rational_field(big, 0x0002, {{48, 1}, {51, 1}, {30132, 1000}}),
            ascii_field(0x0003, "E"),
            rational_field(big, 0x0004, {{2, 1}, {17, 1}, {40128, 1000}}),
            {0x0005, 1, 1, {0}},
            rational_field(big, 0x0006, {{355, 10}}),
            rational_field(big, 0x0007, {{10, 1}, {4, 1}, {5, 1}}),
            ascii_field(0x001D, "2024:05:01")};
}

/// What a phone writes: Make/Model, dates, exposure, a MakerNote, GPS and a thumbnail.
inline ExifSpec phone_exif_spec(const Bytes& thumbnail, bool big = false) {
    ExifSpec s;
    s.big = big;
    s.ifd0 = {ascii_field(0x010F, "Acme"), ascii_field(0x0110, "Acme Phone 12"), short_field(big, 0x0112, {1}),
              ascii_field(0x0132, "2024:05:01 12:04:05")};
    s.exif = {rational_field(big, 0x829A, {{1, 120}}),
              rational_field(big, 0x829D, {{18, 10}}),
              short_field(big, 0x8827, {100}),
              {0x9000, 7, 4, {'0', '2', '3', '2'}},
              ascii_field(0x9003, "2024:05:01 12:04:05"),
              rational_field(big, 0x920A, {{42, 10}}),
              undefined_field(0x927C, Bytes(40, 0x5A))};
    s.gps = eiffel_gps(big);
    s.ifd1 = {short_field(big, 0x0103, {6})};
    s.thumbnail = thumbnail;
    return s;
}

/// A JPEG with `segments` (marker, payload) placed right after SOI.
inline Bytes insert_jpeg_segments(const Bytes& jpeg, const std::vector<std::pair<uint8_t, Bytes>>& segments) {
    Writer w;
    w.u8(0xFF).u8(0xD8);
    for (const auto& [marker, payload] : segments) jpeg_segment(w, marker, payload);
    w.bytes(Bytes(jpeg.begin() + 2, jpeg.end()));
    return w.take();
}

inline Bytes zlib_compress(std::string_view text) {
    uLongf size = compressBound(text.size());
    Bytes out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
    out.resize(size);
    return out;
}

/// A PNG chunk list inserted before IEND of a PNG file (CRCs are not checked by the scan).
inline Bytes insert_png_chunks(const Bytes& png, const std::vector<std::pair<std::string, Bytes>>& chunks,
                               bool after_iend = false) {
    const size_t iend = png.size() - 12;
    Writer w;
    w.bytes(Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(after_iend ? png.size() : iend)));
    for (const auto& [type, data] : chunks) png_chunk(w, type, data);
    if (!after_iend) w.bytes(Bytes(png.begin() + static_cast<std::ptrdiff_t>(iend), png.end()));
    return w.take();
}

inline Bytes text_chunk(std::string_view keyword, std::string_view text) {
    Writer w;
    w.text(keyword).u8(0).text(text);
    return w.take();
}
inline Bytes ztxt_chunk(std::string_view keyword, std::string_view text) {
    Writer w;
    w.text(keyword).u8(0).u8(0).bytes(zlib_compress(text));
    return w.take();
}
inline Bytes itxt_chunk(std::string_view keyword, std::string_view text, bool compressed) {
    Writer w;
    w.text(keyword).u8(0).u8(compressed ? 1 : 0).u8(0).u8(0).u8(0);
    if (compressed) w.bytes(zlib_compress(text)); else w.text(text);
    return w.take();
}

/// ImageMagick's hex form of a raw profile: "\nexif\n   LENGTH\n" and 72 hex digits a line.
inline std::string raw_profile_hex(std::string_view name, const Bytes& data) {
    std::string out = "\n" + std::string(name) + "\n" + std::string(8, ' ') + std::to_string(data.size());
    static constexpr char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 36 == 0) out += "\n";
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    out += "\n";
    return out;
}

inline const std::string kExtendedXmpPrefix("http://ns.adobe.com/xmp/extension/\0", 35);
inline const std::string kXmpSig("http://ns.adobe.com/xap/1.0/\0", 29);

inline std::string xmp_packet(std::string_view body) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about=''"
           " xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:exif='http://ns.adobe.com/exif/1.0/'" +
           std::string(body) + "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

/// A HEIF file whose Exif item lies in the meta box's item data box (construction method 1),
/// split into two extents there.
inline Bytes heif_with_idat_exif(const Bytes& block) {
    Writer item;
    item.u32(0).bytes(block);
    const Bytes exif = item.take();
    const size_t half = exif.size() / 2;
    Writer iinf;
    iinf.bytes(full_box_head(0)).u16(2);
    for (auto [id, type] : {std::pair<uint16_t, std::string_view>{1, "hvc1"}, {2, "Exif"}}) {
        Writer e;
        e.bytes(full_box_head(2)).u16(id).u16(0).text(type).u8(0);
        box(iinf, "infe", e.take());
    }
    Writer iloc;
    iloc.bytes(full_box_head(1)).u8(0x44).u8(0x00).u16(1);
    iloc.u16(2).u16(1).u16(0).u16(2).u32(0).u32(static_cast<uint32_t>(half)).u32(static_cast<uint32_t>(half))
        .u32(static_cast<uint32_t>(exif.size() - half));
    Writer hdlr;
    hdlr.bytes(full_box_head(0)).u32(0).text("pict").u32(0).u32(0).u32(0).u8(0);
    Writer iprp;
    box(iprp, "ipco", {});
    Writer meta;
    meta.bytes(full_box_head(0));
    box(meta, "hdlr", hdlr.take());
    box(meta, "iinf", iinf.take());
    box(meta, "iloc", iloc.take());
    box(meta, "iprp", iprp.take());
    box(meta, "idat", exif);
    Writer file;
    box(file, "ftyp", Writer().text("heic").u32(0).text("mif1").text("heic").take());
    box(file, "meta", meta.take());
    return file.take();
}

}  // namespace morvane::exif_cleaner::test
