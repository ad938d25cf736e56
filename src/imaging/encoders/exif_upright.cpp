// extract_exif_upright: the source's EXIF block for re-embedding next to pixels the loader has
// already turned upright, so its Orientation must say 1 or viewers would turn the image again.
#include "imaging/encoders/encoders.hpp"
#include "imaging/exif/byte_source.hpp"
#include "imaging/exif/exif_locator.hpp"
#include "imaging/exif/ifd_reader.hpp"

namespace morvane::imaging {
namespace {

// The first IFD0 entry that is Orientation, SHORT, count 1 gets the value 1; its value sits in the
// first two bytes of the entry's value field. Later entries and other bytes are left alone.
void reset_orientation(std::vector<uint8_t>& block) {
    const auto reader = exif::TiffReader::open(block);
    if (!reader) return;
    const auto ifd0 = reader->read_ifd0();
    if (!ifd0) return;
    for (uint16_t i = 0; i < ifd0->readable_count; ++i) {
        const auto entry = reader->read_entry(*ifd0, i);
        if (!entry) return;
        if (entry->tag != exif::kTagOrientation || entry->type != exif::kTypeShort || entry->count != 1) continue;
        const size_t at = static_cast<size_t>(entry->entry_offset + 8);  // inside the block: the entry was read
        const bool little = reader->byte_order() == exif::ByteOrder::Little;
        block[at] = little ? 1 : 0;
        block[at + 1] = little ? 0 : 1;
        return;
    }
}

}  // namespace

std::optional<std::vector<uint8_t>> extract_exif_upright(std::span<const uint8_t> file_bytes) {
    exif::MemorySource source(file_bytes);
    const auto where = exif::locate_exif(source);
    if (!where) return std::nullopt;
    // TIFF and HEIF sources are not among the containers whose EXIF is carried over.
    if (where->container != exif::ExifContainer::Jpeg && where->container != exif::ExifContainer::Png &&
        where->container != exif::ExifContainer::Webp)
        return std::nullopt;
    std::vector<uint8_t> block(static_cast<size_t>(where->length));
    if (!source.read(where->offset, block)) return std::nullopt;
    if (!block.empty()) reset_orientation(block);
    return block;
}

}  // namespace morvane::imaging
