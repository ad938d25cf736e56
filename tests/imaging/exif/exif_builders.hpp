// Byte-level builders for EXIF tests: TIFF blocks in either byte order, and the containers that
// carry them (JPEG APP1, PNG eXIf, WebP EXIF chunk, HEIF Exif item, bare TIFF).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::imaging::exif::test {

using Bytes = std::vector<uint8_t>;

/// Appends integers in one byte order, and patches them later.
class Writer {
public:
    // Big-endian is the default because the JPEG, PNG and HEIF builders rely on it; RIFF sizes
    // need a separate little-endian writer.
    explicit Writer(bool big_endian = true) : big_(big_endian) {}
    Writer& u8(uint8_t v) { out_.push_back(v); return *this; }
    Writer& u16(uint16_t v) { return uint(v, 2); }
    Writer& u32(uint32_t v) { return uint(v, 4); }
    Writer& u64(uint64_t v) { return uint(v, 8); }
    // Appends the low `bytes` bytes of v; higher ones are dropped silently. With 0x0112 and 2
    // bytes, big-endian shifts by 8 then 0 and gives 01 12, little-endian gives 12 01. A width of
    // 0 writes nothing, which the HEIF builder uses for absent fields. The width must not exceed
    // 8, or the shift would pass 63.
    Writer& uint(uint64_t v, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) {
            const unsigned shift = 8 * (big_ ? bytes - 1 - i : i);
            out_.push_back(static_cast<uint8_t>(v >> shift));
        }
        return *this;
    }
    // Appends the characters alone, with no length and no terminator.
    Writer& text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); return *this; }
    Writer& bytes(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); return *this; }
    // Overwrites four bytes already written, in the writer's own order. There is no bounds check,
    // so at + 4 must not exceed size().
    void put_u32_at(size_t at, uint32_t v) {
        for (unsigned i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * (big_ ? 3 - i : i)));
    }
    size_t size() const { return out_.size(); }
    // Gives direct access to the buffer; tests resize it to pad with zeros up to a chosen offset.
    Bytes& data() { return out_; }
    // Moves the buffer out, so this is meant as the last call on a writer.
    Bytes take() { return std::move(out_); }

private:
    bool big_;
    Bytes out_;
};

/// One IFD entry; `raw` is its data already in the block's byte order. Up to 4 bytes go in the
/// value field, more go after the directory.
struct Field {
    uint16_t tag = 0;
    uint16_t type = 0;
    // Counts components, not bytes, and is written as given without being checked against `raw`.
    // That lets a test claim more data than it supplies.
    uint32_t count = 0;
    Bytes raw;
};

inline Bytes encode(bool big, std::initializer_list<uint32_t> values, unsigned bytes) {
    Writer w(big);
    for (uint32_t v : values) w.uint(v, bytes);
    return w.take();
}
// Type 3 is SHORT, two bytes a value; a value above 65535 loses its upper half.
inline Field short_field(bool big, uint16_t tag, std::initializer_list<uint32_t> values) {
    return {tag, 3, static_cast<uint32_t>(values.size()), encode(big, values, 2)};
}
inline Field long_field(bool big, uint16_t tag, std::initializer_list<uint32_t> values) {
    return {tag, 4, static_cast<uint32_t>(values.size()), encode(big, values, 4)};
}
// The count includes the terminating zero: "N" counts 2 and fits the value field, "Acme" counts 5
// and goes after the directory.
inline Field ascii_field(uint16_t tag, std::string_view s) {
    Bytes raw(s.begin(), s.end());
    raw.push_back(0);
    return {tag, 2, static_cast<uint32_t>(raw.size()), raw};
}

/// Writes one directory at the writer's end; returns the offset of its next-IFD link.
inline size_t write_ifd(Writer& w, const std::vector<Field>& fields, uint32_t next_ifd = 0) {
    const size_t start = w.size();
    // A directory takes 2 bytes for the count, 12 per entry and 4 for the link. Starting at 8 with
    // three fields, the data begins at 8 + 2 + 36 + 4 = 50. Offsets are measured from the writer's
    // first byte, so the TIFF header has to be there.
    size_t data_at = start + 2 + 12 * fields.size() + 4;
    w.u16(static_cast<uint16_t>(fields.size()));
    Bytes out_of_line;
    // Entries are written in the order given, without sorting, so the caller decides whether tags
    // ascend.
    for (const Field& f : fields) {
        w.u16(f.tag).u16(f.type).u32(f.count);
        if (f.raw.size() <= 4) {
            Bytes inline_value = f.raw;
            // Short data sits at the front of the value field and is padded behind: a big-endian
            // SHORT 1 becomes 00 01 00 00.
            inline_value.resize(4, 0);
            w.bytes(inline_value);
        } else {
            // The offset has to be taken before this field's data is appended, while the collected
            // size still marks its start.
            w.u32(static_cast<uint32_t>(data_at + out_of_line.size()));
            out_of_line.insert(out_of_line.end(), f.raw.begin(), f.raw.end());
            // The pad byte keeps the next value at an even distance from data_at and is not
            // counted in the field.
            if (out_of_line.size() % 2) out_of_line.push_back(0);
        }
    }
    const size_t link = w.size();
    w.u32(next_ifd);
    // Must follow the link directly, because data_at was computed for exactly this position.
    w.bytes(out_of_line);
    return link;
}

/// A TIFF structure with IFD0 at offset 8 holding `fields`.
inline Bytes make_tiff(bool big, const std::vector<Field>& fields, uint32_t next_ifd = 0) {
    Writer w(big);
    // Order mark, 42 and the offset make 8 bytes, so the directory written next really starts at
    // offset 8.
    w.text(big ? "MM" : "II").u16(42).u32(8);
    write_ifd(w, fields, next_ifd);
    return w.take();
}

/// A typical camera IFD0: a few tags around the orientation (absent when `orientation` is empty).
inline Bytes make_orientation_tiff(bool big, std::optional<uint32_t> orientation, uint16_t type = 3) {
    std::vector<Field> fields{ascii_field(0x010F, "Morvane Cam"), ascii_field(0x0110, "Model 7")};
    if (orientation) {
        // The type sets the width: 4 gives four bytes, 3 gives two and anything else one.
        // Orientation 6 as a big-endian SHORT is 00 06.
        fields.push_back(type == 4 ? long_field(big, 0x0112, {*orientation})
                                   : Field{0x0112, type, 1, encode(big, {*orientation}, type == 3 ? 2 : 1)});
    }
    fields.push_back(long_field(big, 0x011A, {72, 1}));  // a RATIONAL-sized pair, stored out of line
    // Relabels two LONGs as one RATIONAL. The eight data bytes stay as they are; only type and
    // count change.
    fields.back().type = 5;
    fields.back().count = 1;
    fields.push_back(short_field(big, 0x0128, {2}));
    return make_tiff(big, fields);
}

// --- containers -----------------------------------------------------------------------------

inline void jpeg_segment(Writer& w, uint8_t marker, const Bytes& data) {
    // The JPEG length counts its own two bytes but not the marker, so 14 data bytes are stored as
    // 16. It holds 16 bits, which limits the data to 65533 bytes.
    w.u8(0xFF).u8(marker).u16(static_cast<uint16_t>(data.size() + 2)).bytes(data);
}
inline Bytes exif_payload(const Bytes& block) {
    Bytes p{'E', 'x', 'i', 'f', 0, 0};
    p.insert(p.end(), block.begin(), block.end());
    return p;
}
inline Bytes jpeg_scan_tail() {
    return {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9};
}
inline Bytes wrap_jpeg(const Bytes& block) {
    Writer w;
    w.u8(0xFF).u8(0xD8);
    // Placed ahead of the Exif segment, so a reader has to step over one segment by its length
    // first.
    jpeg_segment(w, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    jpeg_segment(w, 0xE1, exif_payload(block));
    jpeg_segment(w, 0xDB, Bytes(65, 1));
    w.bytes(jpeg_scan_tail());
    return w.take();
}

inline void png_chunk(Writer& w, std::string_view type, const Bytes& data) {
    // Unlike in JPEG, the length covers the data alone, without type or CRC.
    w.u32(static_cast<uint32_t>(data.size())).text(type).bytes(data).u32(0);  // CRC not checked by the reader
}
inline Bytes png_signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }
inline Bytes png_ihdr() { return {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}; }
inline Bytes wrap_png(const Bytes& block) {
    Writer w;
    w.bytes(png_signature());
    png_chunk(w, "IHDR", png_ihdr());
    png_chunk(w, "eXIf", block);
    png_chunk(w, "IDAT", Bytes(11, 0x78));
    png_chunk(w, "IEND", {});
    return w.take();
}

inline void riff_chunk(Writer& w, std::string_view code, const Bytes& data) {
    w.text(code);
    // The outer writer may be big-endian while RIFF sizes are little-endian, so the size is
    // encoded separately.
    Writer le(false);
    le.u32(static_cast<uint32_t>(data.size()));
    w.bytes(le.take()).bytes(data);
    // The pad byte is not part of the stored size: the 3-byte ICCP chunk says 3 but occupies 4.
    if (data.size() % 2) w.u8(0);
}
// Fills in the size after "RIFF", so the writer must already hold that tag and its four-byte
// placeholder. The size leaves out those first 8 bytes. It is patched by hand because put_u32_at()
// would follow the writer's big-endian order.
inline Bytes finish_riff(Writer& w) {
    Bytes out = w.take();
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    for (unsigned i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return out;
}
/// EXIF chunk after an odd-sized ICCP chunk (so the walk must skip its pad byte).
inline Bytes wrap_webp(const Bytes& block, bool with_signature = false) {
    Writer w;
    w.text("RIFF").u32(0).text("WEBP");
    riff_chunk(w, "VP8X", {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    riff_chunk(w, "ICCP", {1, 2, 3});
    riff_chunk(w, "VP8 ", Bytes(15, 0x9D));
    riff_chunk(w, "EXIF", with_signature ? exif_payload(block) : block);
    return finish_riff(w);
}

// A box size includes its header. Ten payload bytes give 18, or 26 in the large form, where the
// 32-bit size is 1 and the real one follows the type in 64 bits.
inline void box(Writer& w, std::string_view type, const Bytes& payload, bool largesize = false) {
    if (largesize) {
        w.u32(1).text(type).u64(payload.size() + 16);
    } else {
        w.u32(static_cast<uint32_t>(payload.size() + 8)).text(type);
    }
    w.bytes(payload);
}
inline Bytes full_box_head(uint8_t version) { return {version, 0, 0, 0}; }

struct HeifLayout {
    uint8_t iinf_version = 0;
    uint8_t infe_version = 2;
    uint8_t iloc_version = 1;
    // The four sizes are byte widths, each stored in four bits. Zero leaves the field out of the
    // file.
    unsigned offset_size = 4;
    unsigned length_size = 4;
    // Zero puts absolute offsets in the extents; otherwise the base holds the item's start and the
    // extents are relative to it.
    unsigned base_offset_size = 0;
    unsigned index_size = 0;       ///< iloc versions 1 and 2 only
    // Only written into iloc; the item data stays in mdat whatever the value.
    uint16_t construction_method = 0;
    Bytes item_prefix{};           ///< bytes between the 4-byte header offset and the TIFF header
    int exif_extents = 1;          ///< 1 or 2
    bool gap_between_extents = false;
    bool iloc_before_iinf = false;
    // Has no effect together with mdat_before_meta, which writes its own meta header.
    bool meta_largesize = false;
    bool mdat_before_meta = false; ///< meta then comes last, with size 0 (runs to the end)
    uint32_t exif_item_id = 2;
};

namespace detail {
// Builds the whole file for an assumed position of mdat's first data byte. That position affects
// the offsets written into iloc but no box size, which is what makes the two passes of wrap_heif()
// work.
inline Bytes heif_once(const Bytes& block, const HeifLayout& l, uint64_t data_start) {
    const uint32_t image_id = 1;
    const Bytes image_data(10, 0xAB);
    Writer item;
    // The leading number tells how many bytes to skip before the TIFF header, so it equals the
    // prefix length.
    item.u32(static_cast<uint32_t>(l.item_prefix.size())).bytes(l.item_prefix).bytes(block);
    const Bytes exif_item = item.take();
    // Rounds down, so an odd item has its extra byte in the second extent: 51 bytes split into 25
    // and 26.
    const size_t half = exif_item.size() / 2;
    const size_t gap = l.gap_between_extents ? 3 : 0;

    Writer mdat_payload;
    mdat_payload.bytes(image_data);
    // Taken while mdat holds just the 10 image bytes, so the Exif item starts at data_start + 10.
    const uint64_t exif_at = data_start + mdat_payload.size();
    if (l.exif_extents == 2) {
        mdat_payload.bytes(Bytes(exif_item.begin(), exif_item.begin() + static_cast<std::ptrdiff_t>(half)));
        mdat_payload.bytes(Bytes(gap, 0xEE));
        mdat_payload.bytes(Bytes(exif_item.begin() + static_cast<std::ptrdiff_t>(half), exif_item.end()));
    } else {
        mdat_payload.bytes(exif_item);
    }

    Writer iinf;
    iinf.bytes(full_box_head(l.iinf_version));
    if (l.iinf_version == 0) iinf.u16(2); else iinf.u32(2);
    auto infe = [&](uint32_t id, std::string_view type) {
        Writer e;
        e.bytes(full_box_head(l.infe_version));
        // Version 3 stores the item ID in 32 bits, the others in 16, so a larger ID needs version
        // 3.
        if (l.infe_version == 3) e.u32(id); else e.u16(static_cast<uint16_t>(id));
        e.u16(0).text(type).u8(0);
        box(iinf, "infe", e.take());
    };
    infe(image_id, "hvc1");
    infe(l.exif_item_id, "Exif");

    const bool base_used = l.base_offset_size > 0;
    Writer iloc;
    iloc.bytes(full_box_head(l.iloc_version));
    iloc.u8(static_cast<uint8_t>((l.offset_size << 4) | l.length_size));
    // The low half is the index width from version 1 on; version 0 leaves it zero and writes no
    // index below.
    iloc.u8(static_cast<uint8_t>((l.base_offset_size << 4) | (l.iloc_version >= 1 ? l.index_size : 0)));
    if (l.iloc_version < 2) iloc.u16(2); else iloc.u32(2);
    auto loc = [&](uint32_t id, uint64_t at, std::vector<std::pair<uint64_t, uint64_t>> extents) {
        if (l.iloc_version < 2) iloc.u16(static_cast<uint16_t>(id)); else iloc.u32(id);
        if (l.iloc_version >= 1) iloc.u16(l.construction_method);
        iloc.u16(0);
        iloc.uint(base_used ? at : 0, l.base_offset_size);
        iloc.u16(static_cast<uint16_t>(extents.size()));
        for (auto [offset, length] : extents) {
            if (l.iloc_version >= 1) iloc.uint(0, l.index_size);
            // With a base of 200, an extent at 230 is stored as 30; without one, as 230.
            iloc.uint(base_used ? offset - at : offset, l.offset_size);
            iloc.uint(length, l.length_size);
        }
    };
    loc(image_id, data_start, {{data_start, image_data.size()}});
    if (l.exif_extents == 2) {
        loc(l.exif_item_id, exif_at, {{exif_at, half}, {exif_at + half + gap, exif_item.size() - half}});
    } else {
        loc(l.exif_item_id, exif_at, {{exif_at, exif_item.size()}});
    }

    Writer hdlr;
    hdlr.bytes(full_box_head(0)).u32(0).text("pict").u32(0).u32(0).u32(0).u8(0);
    Writer meta;
    meta.bytes(full_box_head(0));
    box(meta, "hdlr", hdlr.take());
    // Both boxes are finished before either is added to meta, so their order can be swapped
    // freely.
    const Bytes iinf_box = [&] { Writer b; box(b, "iinf", iinf.take()); return b.take(); }();
    const Bytes iloc_box = [&] { Writer b; box(b, "iloc", iloc.take()); return b.take(); }();
    meta.bytes(l.iloc_before_iinf ? iloc_box : iinf_box).bytes(l.iloc_before_iinf ? iinf_box : iloc_box);

    Writer file;
    box(file, "ftyp", Writer().text("heic").u32(0).text("mif1").text("heic").take());
    if (l.mdat_before_meta) {
        box(file, "mdat", mdat_payload.take());
        const Bytes m = meta.take();
        // Size 0 means the box runs to the end of the file, so nothing may be written after it.
        file.u32(0).text("meta").bytes(m);
    } else {
        box(file, "meta", meta.take(), l.meta_largesize);
        box(file, "mdat", mdat_payload.take());
    }
    return file.take();
}
}  // namespace detail

/// A HEIF file: ftyp, meta (hdlr, iinf, iloc) and mdat holding an image item and the Exif item.
inline Bytes wrap_heif(const Bytes& block, const HeifLayout& layout = {}) {
    // Field sizes do not depend on the offsets, so a first pass finds where mdat's data starts.
    const Bytes draft = detail::heif_once(block, layout, 0);
    // Counts what follows mdat's header: image data, the 4-byte offset, prefix, block and gap. It
    // must match what heif_once() puts there, or the offsets in the second pass point to the wrong
    // place.
    const size_t tail = 10 + 4 + layout.item_prefix.size() + block.size() +
                        (layout.exif_extents == 2 && layout.gap_between_extents ? 3 : 0);
    // Holds when mdat is the last box, so that the draft ends with exactly this tail.
    uint64_t data_start = draft.size() - tail;
    if (layout.mdat_before_meta) {
        data_start = 24 + 8;  // after ftyp (24 bytes) and mdat's header
    }
    return detail::heif_once(block, layout, data_start);
}

enum class Container { Tiff, Jpeg, Png, Webp, Heif };

inline const char* container_name(Container c) {
    switch (c) {
        case Container::Tiff: return "tiff";
        case Container::Jpeg: return "jpeg";
        case Container::Png: return "png";
        case Container::Webp: return "webp";
        case Container::Heif: return "heif";
    }
    return "?";
}

/// The block carried by a container; a TIFF file is the block itself.
inline Bytes wrap(Container c, const Bytes& block) {
    switch (c) {
        case Container::Tiff: return block;
        case Container::Jpeg: return wrap_jpeg(block);
        case Container::Png: return wrap_png(block);
        case Container::Webp: return wrap_webp(block);
        case Container::Heif: return wrap_heif(block);
    }
    return {};
}

// A new container has to be added here by hand, or tests looping over this list will skip it.
inline constexpr Container kAllContainers[] = {Container::Tiff, Container::Jpeg, Container::Png, Container::Webp,
                                               Container::Heif};

}  // namespace morvane::imaging::exif::test
