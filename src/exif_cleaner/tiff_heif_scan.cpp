// The TIFF primary-directory walk and the HEIF box walk of the container scan, plus the HEIF
// metadata blocks as libheif reads them (item data box, several extents), so that every EXIF
// item is looked at for location data.
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include "exif_cleaner/container_scan.hpp"
#include "imaging/exif/endian.hpp"
#include "imaging/exif/exif_locator.hpp"
#include "imaging/exif/ifd_reader.hpp"
#include "imaging/heif_items.hpp"

namespace morvane::exif_cleaner {

using imaging::exif::ByteSource;
using imaging::exif::load_be16;
using imaging::exif::load_be32;
using imaging::exif::load_be64;
using imaging::exif::load_le16;
using imaging::exif::load_le32;

namespace {

constexpr uint32_t fourcc(const char (&s)[5]) { return imaging::heif::fourcc(s); }

// Unsigned overflow wraps, so a sum below a has overflowed: UINT64_MAX - 1 plus 5 wraps to 3 and
// UINT64_MAX is returned instead. A clamped offset then fails the file-size checks, where a
// wrapped one could pass for a small valid position.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

std::optional<std::vector<uint8_t>> read_range(ByteSource& source, uint64_t offset, uint64_t length) {
    return read_source_range(source, offset, length);
}

uint8_t type_size(uint16_t type) { return imaging::exif::tiff_type_size(type); }

// Big-endian read of size bytes: 01 02 with size 2 gives 258, and size 0 gives 0 without touching
// the data. It checks no bounds, so callers must first make sure that at + size lies inside the
// span. Beyond 8 bytes the high ones would be shifted out.
uint64_t read_sized(std::span<const uint8_t> b, size_t at, unsigned size) {
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v = (v << 8) | b[at + i];
    return v;
}

// One item of the iloc box. The offset is that of the first extent only, while length is the sum
// over the stored extents, so an item in several pieces must be read through the extents list.
struct Location {
    uint64_t offset = 0;
    uint32_t id = 0;
    uint64_t length = 0;
    std::vector<std::pair<uint64_t, uint64_t>> extents;  ///< file offset and length, the first 64
};

// Takes the iloc payload from its version byte on. A cut-off or unsupported entry ends the walk,
// but the items read before it are still returned. Items with no bytes, or with a construction
// method other than 0, are left out because only method 0 gives offsets into the file itself.
std::vector<Location> read_iloc(std::span<const uint8_t> p) {
    std::vector<Location> out;
    if (p.size() < 8) return out;
    const uint8_t version = p[0];
    // The field widths are packed two to a byte, in bytes: 0x44 in p[4] means 4-byte offsets and
    // 4-byte lengths. A width of 0 means the field is absent and reads as 0.
    const unsigned offset_size = p[4] >> 4;
    const unsigned length_size = p[4] & 0x0F;
    const unsigned base_size = p[5] >> 4;
    const unsigned index_size = (version == 1 || version == 2) ? p[5] & 0x0F : 0;
    size_t pos;
    uint64_t count;
    if (version < 2) {
        count = load_be16(&p[6]);
        pos = 8;
    } else {
        if (p.size() < 10) return out;
        count = load_be32(&p[6]);
        pos = 10;
    }
    // The count comes from the file, so it is capped to bound the work and the number of stored
    // items.
    count = std::min<uint64_t>(count, 4096);
    const auto valid = [](unsigned s) { return s == 0 || s == 1 || s == 2 || s == 4 || s == 8; };
    // pos never passes p.size(), since both header lengths are checked above and each advance
    // follows a successful need(). That is what keeps the subtraction from wrapping; keep the
    // check before every new read.
    const auto need = [&](size_t n) { return p.size() - pos >= n; };
    for (uint64_t i = 0; i < count; ++i) {
        Location loc;
        const unsigned id_size = version == 2 ? 4 : 2;
        if (!need(id_size)) break;
        loc.id = static_cast<uint32_t>(read_sized(p, pos, id_size));
        pos += id_size;
        uint16_t method = 0;
        if (version == 1 || version == 2) {
            if (!need(2)) break;
            // Only the low four bits hold the construction method; the remaining bits are masked
            // off.
            method = static_cast<uint16_t>(load_be16(&p[pos]) & 0x0F);
            pos += 2;
        }
        if (!need(2)) break;
        pos += 2;  // data reference index
        if (!valid(base_size)) break;
        if (!need(base_size)) break;
        const uint64_t base = read_sized(p, pos, base_size);
        pos += base_size;
        if (!need(2)) break;
        const uint16_t extents = load_be16(&p[pos]);
        pos += 2;
        // With no extents nothing more belongs to this entry, so pos already stands at the next
        // one.
        if (extents == 0) continue;
        // The extent widths matter only once there are extents to read. An unlisted width makes
        // the position of all later entries unknowable, hence break and not continue.
        if (!valid(offset_size) || !valid(length_size) || !valid(index_size)) break;
        const size_t extent_bytes = index_size + offset_size + length_size;
        uint64_t first_offset = 0;
        uint64_t total = 0;
        bool ok = true;
        for (uint16_t e = 0; e < extents; ++e) {
            if (!need(extent_bytes)) { ok = false; break; }
            // Extents past the 64th are neither stored nor added to the total, but pos still moves
            // over them so that the next item is read from its true start.
            if (e < 64) {
                const uint64_t off = read_sized(p, pos + index_size, offset_size);
                const uint64_t len = read_sized(p, pos + index_size + offset_size, length_size);
                if (e == 0) first_offset = off;
                total = saturating_add(total, len);
                // Extent offsets are relative to the item's base: base 1000 and offset 24 give
                // file offset 1024.
                loc.extents.emplace_back(saturating_add(base, off), len);
            }
            pos += extent_bytes;
        }
        // The table ended inside this item's extents, so the item is dropped and there is no later
        // entry to find.
        if (!ok) break;
        loc.offset = saturating_add(base, first_offset);
        loc.length = total;
        if (loc.length == 0 || method != 0) continue;
        out.push_back(loc);
    }
    return out;
}

// An item whose TIFF data cannot be found may hide location data.
void add_exif_item(std::span<const uint8_t> data, ContainerScan& scan) {
    // The box walk, the libheif pass and the meta box pass all end here. Nothing removes repeats
    // between them, so exif_blocks can hold the same item more than once.
    if (auto block = heif_exif_item_block(data)) {
        scan.exif_blocks.push_back(std::move(*block));
    } else {
        scan.unreadable_exif = true;
    }
}

// The item's bytes joined from its extents, without the 4-byte TIFF header offset that opens it.
void collect_exif_item(std::span<const uint8_t> file, const Location& loc, ContainerScan& scan) {
    std::vector<uint8_t> data;
    for (const auto& [offset, length] : loc.extents) {
        // The offset is tested first so that file.size() - offset cannot wrap, and the length is
        // bounded by the file before it is added to data.size(). One bad extent gives up the whole
        // item: a block with a hole would be parsed at wrong offsets.
        if (offset > file.size() || length > file.size() - offset ||
            data.size() + length > imaging::exif::kMaxExifBlockBytes) {
            scan.unreadable_exif = true;
            return;
        }
        data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(offset),
                    file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }
    add_exif_item(data, scan);
}

// One deleter with an overload for each libheif type, so both kinds of unique_ptr can share it. In
// the function below the handle is declared inside the loop and is therefore released before its
// context.
struct HeifDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};

// The Exif and XMP metadata blocks libheif attaches to each top-level image, resolved through
// every construction method it reads; XMP items the box walk already scanned are not scanned twice.
void read_heif_metadata_blocks(std::span<const uint8_t> file, const std::set<uint32_t>& xmp_scanned,
                               ContainerScan& scan) {
    // A file that libheif cannot open ends this pass without setting a flag; the results of the
    // box walk stay, and read_heif_exif_items still runs afterwards.
    std::unique_ptr<heif_context, HeifDeleter> ctx(heif_context_alloc());
    if (!ctx) return;
    // libheif keeps pointing into file instead of copying it, so the bytes must outlive ctx. They
    // do, because ctx is destroyed when this function returns.
    if (heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr).code != heif_error_Ok)
        return;
    const int images = heif_context_get_number_of_top_level_images(ctx.get());
    if (images <= 0) return;
    std::vector<heif_item_id> ids(static_cast<size_t>(images));
    heif_context_get_list_of_top_level_image_IDs(ctx.get(), ids.data(), images);
    std::set<heif_item_id> seen;
    for (const heif_item_id id : ids) {
        heif_image_handle* raw = nullptr;
        // An image that cannot be opened is skipped alone; the others may still carry metadata.
        if (heif_context_get_image_handle(ctx.get(), id, &raw).code != heif_error_Ok || !raw) continue;
        std::unique_ptr<heif_image_handle, HeifDeleter> handle(raw);
        const int blocks = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
        if (blocks <= 0) continue;
        std::vector<heif_item_id> block_ids(static_cast<size_t>(blocks));
        heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, block_ids.data(), blocks);
        for (const heif_item_id block : block_ids) {
            // Several images can refer to the same metadata item. insert() reports false for an id
            // already seen, so each block is handled once in this pass.
            if (!seen.insert(block).second) continue;
            const std::string type = heif_image_handle_get_metadata_type(handle.get(), block);
            const char* content = heif_image_handle_get_metadata_content_type(handle.get(), block);
            const bool is_exif = type == "Exif";
            // content is tested before the string_view is built, because building one from a null
            // pointer is undefined.
            const bool is_xmp = type == "mime" && content && std::string_view(content).find("rdf+xml") != std::string_view::npos;
            if (!is_exif && !is_xmp) continue;
            const size_t size = heif_image_handle_get_metadata_size(handle.get(), block);
            // Checked before the buffer is allocated. A block too large to load is reported
            // through the flag of its kind, so that data nobody looked at is not taken for data
            // without a location. The failed read below does the same.
            if (size > (is_exif ? imaging::exif::kMaxExifBlockBytes : kMaxInflatedBytes)) {
                if (is_exif) scan.unreadable_exif = true;
                if (is_xmp) scan.xmp_gps_mentioned = true;
                continue;
            }
            std::vector<uint8_t> data(size);
            if (heif_image_handle_get_metadata(handle.get(), block, data.data()).code != heif_error_Ok) {
                if (is_exif) scan.unreadable_exif = true;
                if (is_xmp) scan.xmp_gps_mentioned = true;
                continue;
            }
            if (is_xmp) {
                // Block ids are HEIF item ids, the same numbers the box walk takes from the infe
                // boxes, so the two can be compared directly.
                if (!xmp_scanned.contains(block)) scan_xmp_packet(lossy_utf8(data), scan);
                continue;
            }
            add_exif_item(data, scan);
        }
    }
}

// Every Exif item of the meta box, wherever its data lies (the file, the item data box, several
// extents), whether or not an image refers to it: libheif only offers the blocks of images.
void read_heif_exif_items(std::span<const uint8_t> file, ContainerScan& scan) {
    const auto meta = imaging::heif::read_meta(file);
    if (!meta) return;
    for (const auto& item : meta->items) {
        if (item.type != fourcc("Exif")) continue;
        for (const auto& location : item.locations) {
            // Each location of an item is judged on its own: one that cannot be read raises the
            // flag, and the remaining ones are still collected.
            if (!location.readable) {
                scan.unreadable_exif = true;
                continue;
            }
            std::vector<uint8_t> data;
            bool ok = true;
            for (const auto& extent : location.extents) {
                // Ends are checked against the file and begins against ends before any iterator is
                // formed, so the inserted range is ordered and inside the file. The size limit
                // applies to the joined extents, not to each one.
                if (extent.end > file.size() || extent.begin > extent.end ||
                    data.size() + extent.size() > imaging::exif::kMaxExifBlockBytes) {
                    ok = false;
                    break;
                }
                data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(extent.begin),
                            file.begin() + static_cast<std::ptrdiff_t>(extent.end));
            }
            // The joined bytes are incomplete here, so they are dropped and only the flag is kept.
            if (!ok) {
                scan.unreadable_exif = true;
                continue;
            }
            add_exif_item(data, scan);
        }
    }
}

}  // namespace

// Reads the header of the box at position, or nothing if none fits before limit. On success
// position + header_length <= end <= limit <= b.size(), and the callers rely on this when they
// subtract offsets to make subspans. A box that claims to run past its parent is cut to it: at
// position 100 with limit 300, a size of 500 gives end 300.
std::optional<BoxHeader> read_bmff_box_header(std::span<const uint8_t> b, uint64_t position, uint64_t limit) {
    limit = std::min<uint64_t>(limit, b.size());
    if (position > limit || limit - position < 8) return std::nullopt;
    const auto at = static_cast<size_t>(position);
    uint64_t size = load_be32(&b[at]);
    BoxHeader h;
    h.type = load_be32(&b[at + 4]);
    // A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes long. A
    // total smaller than its own header is refused.
    if (size == 1) {
        if (limit - position < 16) return std::nullopt;
        size = load_be64(&b[at + 8]);
        h.header_length = 16;
        if (size < 16) return std::nullopt;
    } else if (size == 0) {
        h.header_length = 8;
        size = limit - position;
    } else {
        h.header_length = 8;
        if (size < 8) return std::nullopt;
    }
    // The size is compared with the room left, not added first, since a huge 64-bit size would
    // make position + size wrap.
    h.end = size > limit - position ? limit : position + size;
    if (h.end < position + h.header_length) return std::nullopt;
    return h;
}

// Walks the first directory of a TIFF file and follows no link to later ones. Anything that cannot
// be read ends the walk and leaves in scan what was gathered so far.
void scan_tiff_ifd0(ByteSource& source, ContainerScan& scan) {
    const uint64_t file_size = source.size();
    if (file_size < 8) return;
    std::array<uint8_t, 8> header{};
    if (!source.read(0, header)) return;
    const bool little = header[0] == 'I';
    // All further numbers go through these two helpers, since the byte order holds for the whole
    // file.
    const auto u16 = [little](const uint8_t* p) { return little ? load_le16(p) : load_be16(p); };
    const auto u32 = [little](const uint8_t* p) { return little ? load_le32(p) : load_be32(p); };
    if (u16(&header[2]) != 42) return;  // BigTIFF and anything else: the format alone
    // Widened to 64 bits so that adding to a 32-bit offset near its maximum cannot wrap past the
    // size checks.
    const uint64_t ifd0 = u32(&header[4]);
    std::array<uint8_t, 2> count_bytes{};
    if (ifd0 + 2 > file_size || !source.read(ifd0, count_bytes)) return;
    const uint32_t count = std::min<uint32_t>(u16(count_bytes.data()), 512);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow the 2-byte count: with ifd0 = 8, entry 2 starts at
        // 8 + 2 + 24 = 34.
        const uint64_t at = ifd0 + 2 + uint64_t{i} * 12;
        std::array<uint8_t, 12> e{};
        if (at + 12 > file_size || !source.read(at, e)) break;
        const uint16_t tag = u16(&e[0]);
        const uint16_t type = u16(&e[2]);
        const uint32_t n = u32(&e[4]);
        const uint64_t offset = u32(&e[8]);
        // n counts elements, so 3 elements of 8 bytes make 24. For a type without a known size, n
        // itself is taken as the byte count. The product is computed in 64 bits because n can fill
        // all 32.
        const uint64_t size = type_size(type) ? uint64_t{n} * type_size(type) : n;
        const bool in_file = size != 0 && offset + size <= file_size;
        switch (tag) {
            case 0x010E: case 0x010F: case 0x0110: case 0x0131: case 0x0132: case 0x013B: case 0x8298:
            case 0x8769: case 0x8825:
                // The values are not read, only counted, and at no less than the 12 bytes of the
                // entry itself.
                scan.count(std::max<uint64_t>(size, 12));
                break;
            case 0x02BC:
                scan.count_text(size);
                if (in_file) {
                    if (size <= kMaxInflatedBytes) {
                        if (const auto data = read_range(source, offset, size)) scan_xmp_packet(lossy_utf8(*data), scan);
                    } else {
                        // A packet too large to load cannot be searched, so it is reported as
                        // possibly naming a location.
                        scan.xmp_gps_mentioned = true;
                    }
                }
                scan.raw_tags.push_back({"Container", "0x02BC", "XMP", std::to_string(size) + " bytes"});
                break;
            case 0x83BB:
                scan.count_text(size);
                if (in_file && size <= kMaxInflatedBytes) {
                    if (const auto data = read_range(source, offset, size)) scan_iptc_iim(*data, scan);
                }
                break;
            case 0x8649:
                scan.count_text(size);
                break;
            case 0x8773:
                if (in_file) {
                    scan.has_icc_profile = true;
                    scan.icc_bytes = size;
                    // A later profile replaces an earlier one, so the old name is cleared first.
                    // Otherwise a new profile that is too large or unreadable would be shown under
                    // the previous name.
                    scan.icc_profile_name.reset();
                    if (size <= kMaxInflatedBytes) {
                        if (const auto data = read_range(source, offset, size)) scan.icc_profile_name = icc_profile_description(*data);
                    }
                }
                break;
            default: break;
        }
    }
}

// Walks top-level boxes, then the children of meta, and only gathers item ids and the iloc payload
// on the way. Items are resolved after the walk because iloc may stand before iinf. The libheif
// pass and the meta box pass follow. Each nesting level has its own cap on the number of boxes, so
// the work stays bounded.
void scan_heif_boxes(std::span<const uint8_t> file, ContainerScan& scan) {
    std::vector<uint32_t> exif_ids;
    std::vector<uint32_t> xmp_ids;
    std::optional<std::span<const uint8_t>> iloc;
    const uint64_t end = file.size();
    uint64_t pos = 0;
    for (int top = 0; top < 4096; ++top) {
        const auto box = read_bmff_box_header(file, pos, end);
        if (!box) break;
        // The four bytes after the meta header are its version and flags; the child boxes start
        // behind them.
        if (box->type == fourcc("meta") && box->end >= pos + box->header_length + 4) {
            uint64_t child = pos + box->header_length + 4;
            for (int c = 0; c < 4096; ++c) {
                const auto ch = read_bmff_box_header(file, child, box->end);
                if (!ch) break;
                const uint64_t body = child + ch->header_length;
                // The header reader keeps body <= ch->end <= file.size(), so neither the
                // subtraction nor the subspan can go out of range.
                const auto payload = file.subspan(static_cast<size_t>(body), static_cast<size_t>(ch->end - body));
                if (ch->type == fourcc("iprp")) {
                    uint64_t q = body;
                    for (int k = 0; k < 4096; ++k) {
                        const auto ipco = read_bmff_box_header(file, q, ch->end);
                        if (!ipco) break;
                        if (ipco->type == fourcc("ipco")) {
                            uint64_t r = q + ipco->header_length;
                            for (int m = 0; m < 65536; ++m) {
                                const auto prop = read_bmff_box_header(file, r, ipco->end);
                                if (!prop) break;
                                const uint64_t pb = r + prop->header_length;
                                const auto pp = file.subspan(static_cast<size_t>(pb), static_cast<size_t>(prop->end - pb));
                                if (prop->type == fourcc("ispe") && pp.size() >= 12) {
                                    const uint32_t w = load_be32(&pp[4]);
                                    const uint32_t h = load_be32(&pp[8]);
                                    // The largest area wins, so a tile or thumbnail does not set
                                    // the reported size. The first size needs both sides non-zero.
                                    // Areas are compared in 64 bits, as 65536 x 65536 would be 0
                                    // in 32.
                                    if (!scan.item_size) {
                                        if (w && h) scan.item_size = {w, h};
                                    } else if (uint64_t{w} * h > uint64_t{scan.item_size->first} * scan.item_size->second) {
                                        scan.item_size = {w, h};
                                    }
                                } else if (prop->type == fourcc("colr") && pp.size() >= 5) {
                                    const uint32_t kind = load_be32(pp.data());
                                    // These two kinds carry a profile after the 4-byte kind, hence
                                    // the minus 4 and subspan(4).
                                    if (kind == fourcc("prof") || kind == fourcc("rICC")) {
                                        scan.has_icc_profile = true;
                                        // The largest profile gives the byte count, while the
                                        // first one with a readable description gives the name, so
                                        // the two may come from different profiles.
                                        scan.icc_bytes = std::max<uint64_t>(scan.icc_bytes, pp.size() - 4);
                                        if (!scan.icc_profile_name) scan.icc_profile_name = icc_profile_description(pp.subspan(4));
                                    }
                                }
                                if (prop->end <= r) break;
                                r = prop->end;
                            }
                        }
                        if (ipco->end <= q) break;
                        q = ipco->end;
                    }
                } else if (ch->type == fourcc("iinf") && payload.size() >= 8) {
                    const uint8_t version = payload[0];
                    // Skips version and flags (4 bytes) and the entry count, which takes 2 bytes
                    // in version 0 and 4 otherwise. The count is not used: the walk goes by the
                    // box ends.
                    uint64_t q = body + (version == 0 ? 6 : 8);
                    for (int k = 0; k < 4096; ++k) {
                        const auto infe = read_bmff_box_header(file, q, ch->end);
                        if (!infe) break;
                        const uint64_t ib = q + infe->header_length;
                        const auto ip = file.subspan(static_cast<size_t>(ib), static_cast<size_t>(infe->end - ib));
                        if (infe->type == fourcc("infe") && ip.size() >= 12) {
                            const uint8_t v = ip[0];
                            std::optional<uint32_t> id;
                            uint32_t type = 0;
                            size_t content_at = 0;
                            // Version 3 has a 32-bit id, so the type sits at 4 + 4 + 2 = 10;
                            // version 2 has a 16-bit id and the type sits at 4 + 2 + 2 = 8. Other
                            // versions leave id empty and the entry is ignored.
                            if (v == 3 && ip.size() >= 14) {
                                id = load_be32(&ip[4]);
                                type = load_be32(&ip[10]);
                                content_at = 14;
                            } else if (v == 2) {
                                id = load_be16(&ip[4]);
                                type = load_be32(&ip[8]);
                                content_at = 12;
                            }
                            if (id && type == fourcc("Exif")) exif_ids.push_back(*id);
                            // Seven is the length of "rdf+xml". The search covers everything after
                            // the type, item name included, so the strings need not be split at
                            // their terminators.
                            if (id && type == fourcc("mime") && ip.size() >= content_at + 7) {
                                const std::string_view rest(reinterpret_cast<const char*>(ip.data() + content_at),
                                                            ip.size() - content_at);
                                if (rest.find("rdf+xml") != std::string_view::npos) xmp_ids.push_back(*id);
                            }
                        }
                        if (infe->end <= q) break;
                        q = infe->end;
                    }
                } else if (ch->type == fourcc("iloc")) {
                    iloc = payload;
                }
                if (ch->end <= child) break;
                child = ch->end;
            }
        }
        if (box->end <= pos) break;
        pos = box->end;
    }
    std::set<uint32_t> xmp_scanned;
    if (iloc && (!exif_ids.empty() || !xmp_ids.empty())) {
        for (const Location& loc : read_iloc(*iloc)) {
            const bool exif = std::find(exif_ids.begin(), exif_ids.end(), loc.id) != exif_ids.end();
            const bool xmp = std::find(xmp_ids.begin(), xmp_ids.end(), loc.id) != xmp_ids.end();
            if (exif) {
                // Counted before the data is looked at, so an item that turns out unreadable still
                // adds to the metadata size.
                scan.count(loc.length);
                collect_exif_item(file, loc, scan);
            }
            if (xmp) {
                scan.count_text(loc.length);
                // Written as a subtraction so that a saturated offset or length cannot wrap. An
                // item that fails is not put into xmp_scanned, which leaves it to the libheif
                // pass.
                if (loc.offset <= file.size() && loc.length <= file.size() - loc.offset) {
                    scan_xmp_packet(lossy_utf8(file.subspan(static_cast<size_t>(loc.offset), static_cast<size_t>(loc.length))),
                                    scan);
                    xmp_scanned.insert(loc.id);
                }
                scan.raw_tags.push_back({"Container", "XMP", "XMP", std::to_string(loc.length) + " bytes"});
            }
        }
    }
    // Must come after the loop above, which fills xmp_scanned; run earlier, it would scan the same
    // packets twice.
    read_heif_metadata_blocks(file, xmp_scanned, scan);
    read_heif_exif_items(file, scan);
}

}  // namespace morvane::exif_cleaner
