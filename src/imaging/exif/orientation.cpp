// Orientation lookup: locate the TIFF structure, then read IFD0 in place (no block copy).
#include "imaging/exif/orientation.hpp"

#include "imaging/exif/exif_locator.hpp"
#include "imaging/exif/ifd_reader.hpp"

namespace morvane::imaging {

// Orientation comes from a chain of lookups on one source: the EXIF block, its TIFF header, IFD0,
// then the tag, where any step that fails ends the chain with 1, so a caller cannot tell a read
// error from an upright picture.
uint16_t read_exif_orientation(exif::ByteSource& source) {
    const auto where = exif::locate_exif(source);
    if (!where) return 1;
    const auto tiff = exif::TiffReader::open(source, where->offset, where->length);
    if (!tiff) return 1;
    const auto ifd0 = tiff->read_ifd0();
    if (!ifd0) return 1;
    const auto entry = tiff->find_entry(*ifd0, exif::kTagOrientation);
    if (!entry || (entry->type != exif::kTypeShort && entry->type != exif::kTypeLong)) return 1;
    const auto value = tiff->read_unsigned(*entry);
    if (!value || *value < 1 || *value > 8) return 1;
    return static_cast<uint16_t>(*value);
}

// The MemorySource only has to live for this call, since the result is a plain number.
uint16_t read_exif_orientation(std::span<const uint8_t> bytes) {
    exif::MemorySource source(bytes);
    return read_exif_orientation(source);
}

}  // namespace morvane::imaging
