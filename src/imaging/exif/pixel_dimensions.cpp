/*
 * Overwrites the stated picture size inside an EXIF block that is already in memory. A TiffReader
 * opened over that block finds IFD0, then the Exif IFD, then each size entry, and the store
 * helpers write back in the byte order the reader reports. Reader and writer share the same bytes,
 * so the entry offsets found by one index directly into the other's span.
 */
#include "imaging/exif/pixel_dimensions.hpp"

#include <cstddef>
#include <limits>
#include <optional>

#include "imaging/exif/ifd_reader.hpp"

namespace morvane::imaging::exif {
namespace {

void store16(std::span<uint8_t> block, uint64_t at, uint16_t value, ByteOrder order) {
    const auto hi = static_cast<uint8_t>(value >> 8), lo = static_cast<uint8_t>(value);
    block[at] = order == ByteOrder::Little ? lo : hi;
    block[at + 1] = order == ByteOrder::Little ? hi : lo;
}

// Split into two 16-bit halves whose order follows the byte order too: 4032 (0x00000FC0) becomes
// C0 0F 00 00 in little endian and 00 00 0F C0 in big endian.
void store32(std::span<uint8_t> block, uint64_t at, uint32_t value, ByteOrder order) {
    const auto high = static_cast<uint16_t>(value >> 16), low = static_cast<uint16_t>(value);
    store16(block, at, order == ByteOrder::Little ? low : high, order);
    store16(block, at + 2, order == ByteOrder::Little ? high : low, order);
}

// The entry's value field sits at entry_offset + 8; a value of one SHORT fills its first two bytes
// and the rest stays zero.
bool write_dimension(std::span<uint8_t> block, const TiffReader& reader, const Ifd& exif, uint16_t tag,
                     uint32_t value) {
    const std::optional<IfdEntry> entry = reader.find_entry(exif, tag);
    // A count of one keeps the value inside the entry; a larger count could turn the field into an
    // offset to data elsewhere.
    if (!entry || entry->count != 1 || (entry->type != kTypeShort && entry->type != kTypeLong)) return false;
    const uint64_t field = entry->entry_offset + 8;
    const ByteOrder order = reader.byte_order();
    if (entry->type == kTypeShort && value <= std::numeric_limits<uint16_t>::max()) {
        store16(block, field, static_cast<uint16_t>(value), order);
        store16(block, field + 2, 0, order);
    } else {
        // The type sits 2 bytes into the entry. A SHORT entry given 70000 is retyped here, or
        // readers would take only two of the four bytes written next.
        if (entry->type == kTypeShort) store16(block, entry->entry_offset + 2, kTypeLong, order);
        store32(block, field, value, order);
    }
    return true;
}

}  // namespace

int set_exif_pixel_dimensions(std::span<uint8_t> block, uint32_t width, uint32_t height) {
    const auto reader = TiffReader::open(std::span<const uint8_t>(block));
    if (!reader) return 0;
    const auto ifd0 = reader->read_ifd0();
    if (!ifd0) return 0;
    const auto exif = reader->read_sub_ifd(*ifd0, kTagExifIfd);
    if (!exif) return 0;
    // The first write changes only its own entry's type and value, never a tag the second lookup reads.
    int written = 0;
    written += write_dimension(block, *reader, *exif, kTagPixelXDimension, width) ? 1 : 0;
    written += write_dimension(block, *reader, *exif, kTagPixelYDimension, height) ? 1 : 0;
    return written;
}

}  // namespace morvane::imaging::exif
