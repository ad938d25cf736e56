// ISO BMFF boxes (ISO/IEC 14496-12) as HEIF uses them: meta holding pitm, iinf/infe, iloc, idat and
// iprp/ipco/ipma. Every read is bounds-checked and every loop has a cap, so a crafted file cannot
// make the walk read out of bounds or spin.
#include "imaging/heif_items.hpp"

#include <algorithm>

namespace morvane::imaging::heif {
namespace {

constexpr size_t kMaxBoxesPerLevel = 4096;
constexpr uint32_t kMaxEntries = 65536;

struct Reader {
    std::span<const uint8_t> b;
    bool u8(size_t at, uint32_t& v) const { return at < b.size() ? (v = b[at], true) : false; }
    // Big-endian unsigned of `width` bytes (0, 2, 4 or 8; 0 reads as 0).
    bool uint(size_t at, unsigned width, uint64_t& v) const {
        v = 0;
        if (at > b.size() || width > b.size() - at) return false;
        for (unsigned i = 0; i < width; ++i) v = v << 8 | b[at + i];
        return true;
    }
    bool u16(size_t at, uint32_t& v) const {
        uint64_t x = 0;
        return uint(at, 2, x) ? (v = uint32_t(x), true) : false;
    }
    bool u32(size_t at, uint32_t& v) const {
        uint64_t x = 0;
        return uint(at, 4, x) ? (v = uint32_t(x), true) : false;
    }
};

struct Box {
    uint32_t type;
    size_t body;  // first byte after the header
    size_t end;
};

// Children of [begin, end); the walk stops at the first box that does not fit.
std::vector<Box> children(const Reader& r, size_t begin, size_t end) {
    std::vector<Box> out;
    size_t at = begin;
    while (end >= 8 && at <= end - 8 && out.size() < kMaxBoxesPerLevel) {
        uint32_t size32 = 0, type = 0;
        r.u32(at, size32), r.u32(at + 4, type);
        uint64_t size = size32;
        size_t header = 8;
        if (size32 == 1) {
            if (!r.uint(at + 8, 8, size)) break;
            header = 16;
        } else if (size32 == 0) {
            size = end - at;
        }
        if (size < header || size > end - at) break;
        out.push_back({type, at + header, at + size_t(size)});
        at += size_t(size);
    }
    return out;
}

std::optional<Box> child(const std::vector<Box>& boxes, uint32_t type) {
    for (const Box& b : boxes)
        if (b.type == type) return b;
    return std::nullopt;
}

// Item positions sorted by id, so ipma and iloc entries find theirs in log time.
class ItemIndex {
public:
    explicit ItemIndex(std::vector<Item>& items) : items_(items) {
        for (size_t i = 0; i < items.size(); ++i) order_.push_back({items[i].id, i});
        std::sort(order_.begin(), order_.end());
    }
    bool has_repeats() const {
        return std::adjacent_find(order_.begin(), order_.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }) != order_.end();
    }
    Item* find(uint64_t id) {
        auto it = std::lower_bound(order_.begin(), order_.end(), std::pair<uint64_t, size_t>{id, 0});
        return it != order_.end() && it->first == id ? &items_[it->second] : nullptr;
    }

private:
    std::vector<Item>& items_;
    std::vector<std::pair<uint64_t, size_t>> order_;
};

// A reader that cannot see past the end of `box`; offsets stay file offsets.
Reader inside(const Reader& r, const Box& box) { return Reader{r.b.first(box.end)}; }

bool read_items(const Reader& file, const Box& iinf, std::vector<Item>& items) {
    const Reader r = inside(file, iinf);
    uint32_t version = 0;
    if (!r.u8(iinf.body, version)) return false;
    const size_t first = iinf.body + 4 + (version == 0 ? 2 : 4);  // after the entry count
    if (first > iinf.end) return false;
    for (const Box& infe : children(r, first, iinf.end)) {
        if (infe.type != fourcc("infe")) continue;
        const Reader e = inside(r, infe);
        uint32_t v = 0, id = 0, type = 0;
        if (!e.u8(infe.body, v)) continue;
        if (v < 2) {
            if (!e.u16(infe.body + 4, id)) continue;
        } else if (v == 2) {
            if (!e.u16(infe.body + 4, id) || !e.u32(infe.body + 8, type)) continue;
        } else {
            if (!e.u32(infe.body + 4, id) || !e.u32(infe.body + 10, type)) continue;
        }
        items.push_back({id, type, {}, {}});
    }
    return true;
}

void read_associations(const Reader& file, const Box& ipma, size_t property_count, ItemIndex& items) {
    const Reader r = inside(file, ipma);
    uint32_t version = 0, flags = 0, count = 0;
    if (!r.u8(ipma.body, version) || !r.u32(ipma.body, flags) || !r.u32(ipma.body + 4, count)) return;
    flags &= 0xFFFFFF;
    size_t at = ipma.body + 8;
    for (uint32_t i = 0; i < count && i < kMaxEntries && at < ipma.end; ++i) {
        uint32_t id = 0, n = 0;
        if (!(version < 1 ? r.u16(at, id) : r.u32(at, id))) return;
        at += version < 1 ? 2 : 4;
        if (!r.u8(at, n)) return;
        ++at;
        std::vector<uint32_t> found;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t index = 0;
            if (flags & 1) {
                if (!r.u16(at, index)) return;
                index &= 0x7FFF, at += 2;
            } else {
                if (!r.u8(at, index)) return;
                index &= 0x7F, at += 1;
            }
            // Index 0 means "no property"; ipco counts from 1.
            if (index != 0 && index <= property_count) found.push_back(index - 1);
        }
        if (Item* item = items.find(id)) item->properties.insert(item->properties.end(), found.begin(), found.end());
    }
}

// iloc versions 0 to 2. Construction method 0 points into the file, 1 into idat; libheif reads no other.
void read_locations(const Reader& file, const Box& iloc, std::optional<Box> idat, size_t file_size,
                    ItemIndex& items) {
    const Reader r = inside(file, iloc);
    uint32_t version = 0, sizes = 0, more = 0;
    if (!r.u8(iloc.body, version) || version > 2) return;
    if (!r.u8(iloc.body + 4, sizes) || !r.u8(iloc.body + 5, more)) return;
    // libheif 1.15 reads a field of 4 or 8 bytes and takes any other size as 0, reading nothing:
    // a walk that refused such an iloc would leave unseen the data the decoder goes on to use.
    const auto field = [](unsigned s) { return s == 4 || s == 8 ? s : 0u; };
    const unsigned offset_size = field(sizes >> 4), length_size = field(sizes & 15), base_size = field(more >> 4);
    // libheif 1.15 reads extent indices in version 2 only (the standard has them in version 1 too):
    // a version 1 table is walked as the decoder walks it, or the two would see different extents.
    const unsigned index_size = version >= 2 ? field(more & 15) : 0;
    size_t at = iloc.body + 6;
    uint64_t count = 0;
    if (!r.uint(at, version < 2 ? 2 : 4, count)) return;
    at += version < 2 ? 2 : 4;
    for (uint64_t i = 0; i < count && i < kMaxEntries; ++i) {
        uint64_t id = 0, method = 0, base = 0, extents = 0;
        if (!r.uint(at, version < 2 ? 2 : 4, id)) return;
        at += version < 2 ? 2 : 4;
        if (version >= 1) {
            if (!r.uint(at, 2, method)) return;
            method &= 15, at += 2;
        }
        at += 2;  // data_reference_index
        if (!r.uint(at, base_size, base) || !r.uint(at + base_size, 2, extents)) return;
        at += base_size + 2;
        ItemLocation location;
        // Offsets count from the file or from idat's body. libheif 1.15 bounds an idat read by the
        // box's whole size, header included, so it reads on past the body into whatever follows:
        // the walk does the same and only stops at the end of the file.
        const size_t container_begin = method == 1 && idat ? idat->body : 0;
        const size_t container_end = method == 1 && !idat ? 0 : file_size;
        location.readable = method == 0 || (method == 1 && idat.has_value());
        for (uint64_t e = 0; e < extents; ++e) {
            uint64_t offset = 0, length = 0;
            at += index_size;
            if (!r.uint(at, offset_size, offset) || !r.uint(at + offset_size, length_size, length)) return;
            at += offset_size + length_size;
            const uint64_t room = container_end - container_begin;
            if (base > room || offset > room - base || length > room - base - offset) {
                location.readable = false;
                continue;
            }
            const size_t begin = container_begin + size_t(base + offset);
            location.extents.push_back({begin, begin + size_t(length)});
        }
        if (Item* item = items.find(id)) item->locations.push_back(std::move(location));
    }
}

// iref version 0 holds 16-bit item ids, version 1 32-bit ones. Read the way libheif 1.15 reads it:
// each entry's box header, then its fields one after the other, whatever size the header gives, so
// the references seen here are the ones the decoder will follow.
void read_references(const Reader& file, const Box& iref, std::vector<Reference>& out) {
    const Reader r = inside(file, iref);
    uint32_t version = 0;
    if (!r.u8(iref.body, version) || version > 1) return;
    const unsigned id_size = version == 0 ? 2 : 4;
    size_t at = iref.body + 4;
    while (at < iref.end) {
        uint32_t size32 = 0, type = 0;
        if (!r.u32(at, size32) || !r.u32(at + 4, type)) return;
        at += 8 + (size32 == 1 ? 8 : 0) + (type == fourcc("uuid") ? 16 : 0);
        Reference ref{type, 0, {}};
        uint64_t from = 0, count = 0;
        if (!r.uint(at, id_size, from) || !r.uint(at + id_size, 2, count)) return;
        at += id_size + 2;
        ref.from = uint32_t(from);
        for (uint64_t i = 0; i < count; ++i, at += id_size) {
            uint64_t to = 0;
            if (!r.uint(at, id_size, to)) break;
            ref.to.push_back(uint32_t(to));
        }
        out.push_back(std::move(ref));
    }
}

}  // namespace

std::optional<Meta> read_meta(std::span<const uint8_t> file) {
    const Reader r{file};
    // libheif keeps the last top-level meta it reads and stops at a box it cannot parse, so with two
    // it is not certain which one it decodes: such a file gets no table. The walk has no box cap
    // (each box moves on at least 8 bytes), so no meta can hide behind a run of small boxes.
    size_t metas = 0;
    for (size_t at = 0; file.size() >= 8 && at <= file.size() - 8;) {
        uint32_t size32 = 0, type = 0;
        r.u32(at, size32), r.u32(at + 4, type);
        uint64_t size = size32;
        if (size32 == 1 && !r.uint(at + 8, 8, size)) break;
        if (size32 == 0) size = file.size() - at;
        if (size < (size32 == 1 ? 16u : 8u) || size > file.size() - at) break;
        if (type == fourcc("meta") && ++metas > 1) return std::nullopt;
        at += size_t(size);
    }
    const auto meta = child(children(r, 0, file.size()), fourcc("meta"));
    if (!meta || meta->end - meta->body < 4) return std::nullopt;
    const std::vector<Box> boxes = children(r, meta->body + 4, meta->end);  // full box: version and flags
    const auto iinf = child(boxes, fourcc("iinf"));
    const auto iprp = child(boxes, fourcc("iprp"));
    if (!iinf || !iprp) return std::nullopt;
    const std::vector<Box> iprp_boxes = children(r, iprp->body, iprp->end);
    const auto ipco = child(iprp_boxes, fourcc("ipco"));
    if (!ipco) return std::nullopt;

    Meta out;
    if (const auto pitm = child(boxes, fourcc("pitm"))) {
        const Reader p = inside(r, *pitm);
        uint32_t version = 0;
        const bool read = p.u8(pitm->body, version) &&
                          (version == 0 ? p.u16(pitm->body + 4, out.primary) : p.u32(pitm->body + 4, out.primary));
        if (!read) out.primary = 0;
    }
    for (const Box& b : children(r, ipco->body, ipco->end)) out.properties.push_back({b.type, {b.body, b.end}});
    if (!read_items(r, *iinf, out.items)) return std::nullopt;
    ItemIndex index(out.items);
    // An id that two infe boxes claim leaves it open which one the decoder takes.
    if (index.has_repeats()) return std::nullopt;
    for (const Box& ipma : iprp_boxes)
        if (ipma.type == fourcc("ipma")) read_associations(r, ipma, out.properties.size(), index);
    if (const auto iloc = child(boxes, fourcc("iloc")))
        read_locations(r, *iloc, child(boxes, fourcc("idat")), file.size(), index);
    if (const auto iref = child(boxes, fourcc("iref"))) read_references(r, *iref, out.references);
    return out;
}

}  // namespace morvane::imaging::heif
