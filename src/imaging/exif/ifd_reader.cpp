// Bounded TIFF/IFD reading: every offset is checked against the structure's length in 64 bits,
// and nothing is allocated from a count read out of the data.
#include "imaging/exif/ifd_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/exif/endian.hpp"

namespace morvane::imaging::exif {

namespace {

constexpr uint64_t kEntryBytes = 12;

// Tests the offset first so that size - offset cannot wrap, and never forms offset + length, which
// could overflow. With size 100, offset 96 takes a length of 4 but not 5; an empty range at offset
// 100 still passes.
bool range_inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

uint8_t tiff_type_size(uint16_t type) {
    // Indexed by the type number; slot 0 is a filler because types start at 1.
    static constexpr std::array<uint8_t, 14> sizes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizes.size() ? sizes[type] : 0;
}

std::optional<TiffReader> TiffReader::open(std::span<const uint8_t> block) {
    TiffReader reader;
    // The span is borrowed, so the block must outlive the reader. source_ stays null, which is how
    // read_bytes knows to copy from memory.
    reader.memory_ = block;
    reader.length_ = block.size();
    return from_header(reader);
}

std::optional<TiffReader> TiffReader::open(ByteSource& source, uint64_t offset, uint64_t length) {
    // Once this holds, base_ + offset in read_bytes cannot overflow or leave the range, since
    // offsets there are checked against length_ alone.
    if (!range_inside(offset, length, source.size())) return std::nullopt;
    TiffReader reader;
    reader.source_ = &source;
    reader.base_ = offset;
    reader.length_ = length;
    return from_header(reader);
}

std::optional<TiffReader> TiffReader::from_header(TiffReader reader) {
    std::array<uint8_t, 8> header{};
    if (!reader.read_bytes(0, header)) return std::nullopt;
    if (header[0] == 'I' && header[1] == 'I') {
        reader.order_ = ByteOrder::Little;
    } else if (header[0] == 'M' && header[1] == 'M') {
        reader.order_ = ByteOrder::Big;
    } else {
        return std::nullopt;
    }
    const bool little = reader.order_ == ByteOrder::Little;
    // The magic is decoded in the order just found: "II" followed by 00 2A reads as 10752 and is
    // refused.
    if ((little ? load_le16(&header[2]) : load_be16(&header[2])) != 42) return std::nullopt;
    // Stored unchecked: a header pointing at 0 or past the end still opens, and read_ifd0 then
    // returns nothing.
    reader.ifd0_offset_ = little ? load_le32(&header[4]) : load_be32(&header[4]);
    return reader;
}

bool TiffReader::read_bytes(uint64_t offset, std::span<uint8_t> out) const {
    if (!range_inside(offset, out.size(), length_)) return false;
    if (source_ != nullptr) return source_->read(base_ + offset, out);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!out.empty()) std::memcpy(out.data(), memory_.data() + offset, out.size());
    return true;
}

std::optional<uint16_t> TiffReader::read_u16(uint64_t offset) const {
    std::array<uint8_t, 2> b{};
    if (!read_bytes(offset, b)) return std::nullopt;
    return order_ == ByteOrder::Little ? load_le16(b.data()) : load_be16(b.data());
}

std::optional<uint32_t> TiffReader::read_u32(uint64_t offset) const {
    std::array<uint8_t, 4> b{};
    if (!read_bytes(offset, b)) return std::nullopt;
    return order_ == ByteOrder::Little ? load_le32(b.data()) : load_be32(b.data());
}

std::optional<Ifd> TiffReader::read_ifd(uint64_t offset) const {
    if (offset == 0) return std::nullopt;  // 0 ends a chain; it never addresses a directory
    const auto count = read_u16(offset);
    if (!count) return std::nullopt;
    Ifd ifd;
    ifd.offset = offset;
    ifd.declared_count = *count;
    // With length_ 100, offset 8 and 10 declared entries, room is 90 / 12 = 7, so 7 entries are
    // readable.
    const uint64_t room = (length_ - offset - 2) / kEntryBytes;  // offset + 2 <= length_ here
    ifd.readable_count = static_cast<uint16_t>(std::min<uint64_t>(*count, room));
    // The link follows the declared entries, not the readable ones. If any entry is cut off, this
    // position is past the end, the read fails and the chain ends here.
    const uint64_t link = offset + 2 + uint64_t{*count} * kEntryBytes;
    ifd.next_offset = read_u32(link).value_or(0);
    return ifd;
}

std::vector<Ifd> TiffReader::read_ifd_chain(size_t max_length) const {
    std::vector<Ifd> chain;
    auto ifd = read_ifd0();
    while (ifd && chain.size() < max_length) {
        const uint64_t at = ifd->offset;
        // Compared before the push, so a directory that links to itself is listed once.
        if (std::any_of(chain.begin(), chain.end(), [at](const Ifd& seen) { return seen.offset == at; }))
            break;
        chain.push_back(*ifd);
        ifd = read_ifd(ifd->next_offset);
    }
    return chain;
}

std::optional<IfdEntry> TiffReader::read_entry(const Ifd& ifd, uint16_t index) const {
    if (index >= ifd.readable_count) return std::nullopt;
    const uint64_t at = ifd.offset + 2 + uint64_t{index} * kEntryBytes;
    std::array<uint8_t, kEntryBytes> b{};
    if (!read_bytes(at, b)) return std::nullopt;
    const bool little = order_ == ByteOrder::Little;
    IfdEntry entry;
    entry.tag = little ? load_le16(&b[0]) : load_be16(&b[0]);
    entry.type = little ? load_le16(&b[2]) : load_be16(&b[2]);
    entry.count = little ? load_le32(&b[4]) : load_be32(&b[4]);
    // Not the value of a short inline type: a big-endian SHORT 6 is stored as 00 06 00 00 and
    // gives 0x00060000 here. read_unsigned reads it from its own bytes instead.
    entry.value_field = little ? load_le32(&b[8]) : load_be32(&b[8]);
    entry.entry_offset = at;
    return entry;
}

std::optional<IfdEntry> TiffReader::find_entry(const Ifd& ifd, uint16_t tag) const {
    for (uint16_t i = 0; i < ifd.readable_count; ++i) {
        const auto entry = read_entry(ifd, i);
        // A failed read ends the search, so callers cannot tell it from a missing tag.
        if (!entry) return std::nullopt;
        if (entry->tag == tag) return entry;
    }
    return std::nullopt;
}

std::optional<Ifd> TiffReader::read_sub_ifd(const Ifd& parent, uint16_t tag) const {
    const auto entry = find_entry(parent, tag);
    // Checked here because read_unsigned would also accept BYTE and SHORT; it does refuse a count
    // of 0.
    if (!entry || (entry->type != kTypeLong && entry->type != kTypeIfd)) return std::nullopt;
    const auto offset = read_unsigned(*entry);
    if (!offset) return std::nullopt;
    return read_ifd(*offset);
}

std::optional<uint64_t> TiffReader::data_offset(const IfdEntry& entry) const {
    // Must come first: an unknown type has byte_size 0, would count as inline and would yield an
    // offset.
    if (tiff_type_size(entry.type) == 0) return std::nullopt;
    const uint64_t size = entry.byte_size();
    // Two SHORTs fill the 4-byte field and stay inline; three need 6 bytes, so the field holds
    // their offset.
    const uint64_t at = entry.is_inline() ? entry.entry_offset + 8 : uint64_t{entry.value_field};
    if (!range_inside(at, size, length_)) return std::nullopt;
    return at;
}

std::optional<uint32_t> TiffReader::read_unsigned(const IfdEntry& entry, uint32_t index) const {
    if (index >= entry.count) return std::nullopt;
    const auto at = data_offset(entry);
    if (!at) return std::nullopt;
    // Stays inside the range data_offset checked, because index is below count.
    const uint64_t component = *at + uint64_t{index} * tiff_type_size(entry.type);
    switch (entry.type) {
        case kTypeByte: {
            std::array<uint8_t, 1> b{};
            if (!read_bytes(component, b)) return std::nullopt;
            return b[0];
        }
        case kTypeShort:
            if (const auto v = read_u16(component)) return *v;
            return std::nullopt;
        case kTypeLong:
        case kTypeIfd:
            return read_u32(component);
        default:
            return std::nullopt;
    }
}

}  // namespace morvane::imaging::exif
