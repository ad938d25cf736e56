// Container walks that find the EXIF block. Each one checks every length against the bytes
// that remain (in 64 bits), advances on every step and stops after a fixed number of steps,
// so a truncated or hostile file ends the walk with nothing found.
#include "imaging/exif/exif_locator.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/exif/endian.hpp"

namespace morvane::imaging::exif {

namespace {

constexpr uint32_t kMaxJpegMarkers = 65536;    // markers before start of scan
constexpr uint32_t kMaxPngChunks = 1u << 20;   // many small IDAT chunks can precede eXIf
constexpr uint32_t kMaxWebpChunks = 65536;
constexpr uint32_t kMaxBoxes = 4096;           // boxes per level, items per iloc
constexpr uint32_t kMaxExtents = 64;           // extents of the Exif item

constexpr std::array<uint8_t, 6> kExifSignature{'E', 'x', 'i', 'f', 0, 0};
constexpr std::array<uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

constexpr uint32_t fourcc(const char (&s)[5]) {
    return (uint32_t{static_cast<uint8_t>(s[0])} << 24) | (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
}

struct Range {
    uint64_t offset = 0;
    uint64_t length = 0;
};

std::optional<uint8_t> read_u8(ByteSource& s, uint64_t at) {
    std::array<uint8_t, 1> b{};
    if (!s.read(at, b)) return std::nullopt;
    return b[0];
}
std::optional<uint16_t> read_be16(ByteSource& s, uint64_t at) {
    std::array<uint8_t, 2> b{};
    if (!s.read(at, b)) return std::nullopt;
    return load_be16(b.data());
}
std::optional<uint32_t> read_be32(ByteSource& s, uint64_t at) {
    std::array<uint8_t, 4> b{};
    if (!s.read(at, b)) return std::nullopt;
    return load_be32(b.data());
}
std::optional<uint32_t> read_le32(ByteSource& s, uint64_t at) {
    std::array<uint8_t, 4> b{};
    if (!s.read(at, b)) return std::nullopt;
    return load_le32(b.data());
}

bool starts_with_exif_signature(ByteSource& s, Range r) {
    std::array<uint8_t, kExifSignature.size()> b{};
    return r.length >= b.size() && s.read(r.offset, b) && b == kExifSignature;
}

// Position of the first byte at or after `at` that is not 0xFF, scanning in small chunks.
std::optional<uint64_t> skip_fill_bytes(ByteSource& s, uint64_t at) {
    std::array<uint8_t, 256> chunk{};
    const uint64_t size = s.size();
    while (at < size) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
        if (!s.read(at, std::span<uint8_t>(chunk.data(), n))) return std::nullopt;
        const auto it = std::find_if(chunk.begin(), chunk.begin() + n, [](uint8_t b) { return b != 0xFF; });
        if (it != chunk.begin() + n) return at + static_cast<uint64_t>(it - chunk.begin());
        at += n;
    }
    return std::nullopt;
}

std::optional<Range> jpeg_exif(ByteSource& s) {
    const uint64_t size = s.size();
    uint64_t pos = 2;
    for (uint32_t step = 0; step < kMaxJpegMarkers && pos <= size && size - pos >= 4; ++step) {
        if (read_u8(s, pos) != 0xFF) return std::nullopt;
        const auto marker_at = skip_fill_bytes(s, pos + 1);
        if (!marker_at) return std::nullopt;
        const auto marker = read_u8(s, *marker_at);
        if (!marker) return std::nullopt;
        pos = *marker_at + 1;
        if (*marker == 0xDA || *marker == 0xD9) return std::nullopt;  // scan data or end: no more headers
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD8)) continue;  // no length field
        const auto length = read_be16(s, pos);
        if (!length || *length < 2 || *length > size - pos) return std::nullopt;
        const Range data{pos + 2, uint64_t{*length} - 2};
        if (*marker == 0xE1 && data.length > kExifSignature.size() && starts_with_exif_signature(s, data))
            return Range{data.offset + kExifSignature.size(), data.length - kExifSignature.size()};
        pos += *length;
    }
    return std::nullopt;
}

std::optional<Range> png_exif(ByteSource& s) {
    const uint64_t size = s.size();
    uint64_t pos = kPngSignature.size();
    for (uint32_t step = 0; step < kMaxPngChunks && size - pos >= 12; ++step) {
        const auto length = read_be32(s, pos);
        const auto type = read_be32(s, pos + 4);
        if (!length || !type || *length > size - pos - 12) return std::nullopt;
        if (*type == fourcc("eXIf")) return Range{pos + 8, *length};
        if (*type == fourcc("IEND")) return std::nullopt;
        pos += 12 + uint64_t{*length};
    }
    return std::nullopt;
}

std::optional<Range> webp_exif(ByteSource& s) {
    // The RIFF size bounds the walk: whatever follows the RIFF form (padding, another file) is not
    // WebP chunks, and walking it 8 bytes at a time would read it all.
    const auto riff = read_le32(s, 4);
    if (!riff) return std::nullopt;
    const uint64_t size = std::min<uint64_t>(s.size(), 8 + uint64_t{*riff});
    uint64_t pos = 12;
    for (uint32_t step = 0; step < kMaxWebpChunks && pos <= size && size - pos >= 8; ++step) {
        const auto code = read_be32(s, pos);
        const auto length = read_le32(s, pos + 4);
        if (!code || !length || *length > size - pos - 8) return std::nullopt;
        if (*code == fourcc("EXIF")) {
            Range r{pos + 8, *length};
            // Some writers keep the JPEG-style signature inside the chunk.
            if (starts_with_exif_signature(s, r)) r = {r.offset + kExifSignature.size(), r.length - kExifSignature.size()};
            return r;
        }
        pos += 8 + uint64_t{*length} + (*length & 1);  // odd payloads carry one pad byte
    }
    return std::nullopt;
}

// --- ISO base media file format (HEIF) ---------------------------------------------------

struct Box {
    uint32_t type = 0;
    uint64_t payload = 0;  ///< first byte after the header
    uint64_t end = 0;      ///< clipped to the enclosing limit
};

// One box header at `pos` within [pos, limit): 32-bit size, type, and a 64-bit size when the
// 32-bit one is 1; size 0 runs to the limit. A box running past the limit is clipped to it.
std::optional<Box> read_box(ByteSource& s, uint64_t pos, uint64_t limit) {
    if (pos > limit || limit - pos < 8) return std::nullopt;
    const auto size32 = read_be32(s, pos);
    const auto type = read_be32(s, pos + 4);
    if (!size32 || !type) return std::nullopt;
    uint64_t header = 8;
    uint64_t size = *size32;
    if (*size32 == 1) {
        if (limit - pos < 16) return std::nullopt;
        std::array<uint8_t, 8> b{};
        if (!s.read(pos + 8, b)) return std::nullopt;
        size = load_be64(b.data());
        header = 16;
    } else if (*size32 == 0) {
        size = limit - pos;
    }
    if (size < header) return std::nullopt;
    return Box{*type, pos + header, size > limit - pos ? limit : pos + size};
}

// Reads big-endian fields in order inside [pos, end); any read past `end` fails and sticks.
struct FieldCursor {
    ByteSource& source;
    uint64_t pos;
    uint64_t end;
    bool ok = true;

    uint64_t take(unsigned bytes) {
        if (!ok || pos > end || end - pos < bytes) {
            ok = false;
            return 0;
        }
        std::array<uint8_t, 8> b{};
        if (bytes > 0 && !source.read(pos, std::span<uint8_t>(b.data(), bytes))) {
            ok = false;
            return 0;
        }
        pos += bytes;
        uint64_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | b[i];
        return value;
    }
    void skip(uint64_t bytes) {
        if (!ok || pos > end || end - pos < bytes) ok = false;
        else pos += bytes;
    }
};

bool valid_field_size(unsigned bytes) {
    return bytes == 0 || bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8;
}

// Item id of the first "Exif" item of an iinf box (infe versions 2 and 3 name an item type).
std::optional<uint32_t> exif_item_id(ByteSource& s, const Box& iinf) {
    const auto version = read_u8(s, iinf.payload);
    if (!version) return std::nullopt;
    // The declared entry count is not trusted: the child boxes are walked to the box's end.
    uint64_t pos = iinf.payload + (*version == 0 ? 6 : 8);
    for (uint32_t step = 0; step < kMaxBoxes; ++step) {
        const auto box = read_box(s, pos, iinf.end);
        if (!box) break;
        pos = box->end;
        if (box->type != fourcc("infe")) continue;
        FieldCursor c{s, box->payload, box->end};
        const auto infe_version = c.take(1);
        c.skip(3);  // flags
        if (infe_version != 2 && infe_version != 3) continue;
        const auto id = c.take(infe_version == 3 ? 4 : 2);
        c.skip(2);  // protection index
        const auto type = c.take(4);
        if (c.ok && type == fourcc("Exif")) return static_cast<uint32_t>(id);
    }
    return std::nullopt;
}

// Byte range of item `wanted` from an iloc box: construction method 0 (file offsets) only, and
// its extents must follow one another in the file.
std::optional<Range> item_range(ByteSource& s, const Box& iloc, uint32_t wanted) {
    FieldCursor c{s, iloc.payload, iloc.end};
    const auto version = c.take(1);
    c.skip(3);
    const auto sizes1 = c.take(1);
    const auto sizes2 = c.take(1);
    if (!c.ok || version > 2) return std::nullopt;
    const unsigned offset_size = static_cast<unsigned>(sizes1 >> 4);
    const unsigned length_size = static_cast<unsigned>(sizes1 & 0x0F);
    const unsigned base_size = static_cast<unsigned>(sizes2 >> 4);
    const unsigned index_size = version >= 1 ? static_cast<unsigned>(sizes2 & 0x0F) : 0;
    if (!valid_field_size(offset_size) || !valid_field_size(length_size) || !valid_field_size(base_size) ||
        !valid_field_size(index_size))
        return std::nullopt;
    const uint64_t items = c.take(version < 2 ? 2 : 4);
    const uint64_t extent_bytes = uint64_t{index_size} + offset_size + length_size;

    for (uint64_t i = 0; c.ok && i < std::min<uint64_t>(items, kMaxBoxes); ++i) {
        const uint64_t id = c.take(version < 2 ? 2 : 4);
        const uint64_t method = version >= 1 ? (c.take(2) & 0x0F) : 0;
        const uint64_t data_reference = c.take(2);
        const uint64_t base = c.take(base_size);
        const uint64_t extents = c.take(2);
        if (!c.ok) return std::nullopt;
        if (id != wanted) {
            c.skip(extents * extent_bytes);  // at most 65535 × 24 bytes: no overflow
            continue;
        }
        if (method != 0 || data_reference != 0 || extents == 0 || extents > kMaxExtents) return std::nullopt;
        Range r;
        for (uint64_t e = 0; e < extents; ++e) {
            c.skip(index_size);
            const uint64_t offset = c.take(offset_size);
            const uint64_t length = c.take(length_size);
            if (!c.ok || length == 0 || offset > UINT64_MAX - base) return std::nullopt;
            if (e == 0) {
                r.offset = base + offset;
            } else if (base + offset != r.offset + r.length) {
                return std::nullopt;  // scattered extents would need a copy to join
            }
            if (length > UINT64_MAX - r.offset - r.length) return std::nullopt;
            r.length += length;
        }
        if (r.offset > s.size() || r.length > s.size() - r.offset) return std::nullopt;
        return r;
    }
    return std::nullopt;
}

std::optional<Range> heif_exif(ByteSource& s) {
    const uint64_t size = s.size();
    uint64_t pos = 0;
    for (uint32_t step = 0; step < kMaxBoxes; ++step) {
        const auto box = read_box(s, pos, size);
        if (!box) return std::nullopt;
        pos = box->end;
        if (box->type != fourcc("meta")) continue;

        // meta is a full box: version and flags precede its children.
        std::optional<uint32_t> exif_id;
        std::optional<Box> iloc;
        uint64_t child_pos = box->payload + 4;
        for (uint32_t child_step = 0; child_step < kMaxBoxes; ++child_step) {
            const auto child = read_box(s, child_pos, box->end);
            if (!child) break;
            child_pos = child->end;
            if (child->type == fourcc("iinf") && !exif_id) exif_id = exif_item_id(s, *child);
            if (child->type == fourcc("iloc") && !iloc) iloc = child;
        }
        if (!exif_id || !iloc) return std::nullopt;
        const auto item = item_range(s, *iloc, *exif_id);
        if (!item || item->length < 4) return std::nullopt;
        // The item opens with a 32-bit offset from its 5th byte to the TIFF header.
        const auto header_offset = read_be32(s, item->offset);
        if (!header_offset || *header_offset > item->length - 4) return std::nullopt;
        Range r{item->offset + 4 + *header_offset, item->length - 4 - *header_offset};
        if (starts_with_exif_signature(s, r)) r = {r.offset + kExifSignature.size(), r.length - kExifSignature.size()};
        return r;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ExifLocation> locate_exif(ByteSource& source) {
    std::array<uint8_t, 12> head{};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(head.size(), source.size()));
    if (n < 4 || !source.read(0, std::span<uint8_t>(head.data(), n))) return std::nullopt;

    const auto embedded = [](ExifContainer container, std::optional<Range> r) -> std::optional<ExifLocation> {
        if (!r || r->length > kMaxExifBlockBytes) return std::nullopt;
        return ExifLocation{container, r->offset, r->length};
    };
    if (head[0] == 0xFF && head[1] == 0xD8) return embedded(ExifContainer::Jpeg, jpeg_exif(source));
    if (n >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), head.begin()))
        return embedded(ExifContainer::Png, png_exif(source));
    if (n >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
        if (source.size() < 20) return std::nullopt;
        return embedded(ExifContainer::Webp, webp_exif(source));
    }
    if (std::memcmp(head.data(), "II*\0", 4) == 0 || std::memcmp(head.data(), "MM\0*", 4) == 0)
        return ExifLocation{ExifContainer::Tiff, 0, source.size()};
    if (n >= 8 && std::memcmp(head.data() + 4, "ftyp", 4) == 0) return embedded(ExifContainer::Heif, heif_exif(source));
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> find_exif_block(ByteSource& source) {
    const auto where = locate_exif(source);
    if (!where || where->container == ExifContainer::Tiff) return std::nullopt;
    std::vector<uint8_t> block(static_cast<size_t>(where->length));
    if (!source.read(where->offset, block)) return std::nullopt;
    return block;
}

std::optional<std::vector<uint8_t>> find_exif_block(std::span<const uint8_t> bytes) {
    MemorySource source(bytes);
    return find_exif_block(source);
}

}  // namespace morvane::imaging::exif
