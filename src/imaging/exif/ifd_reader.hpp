// A small bounded reader of TIFF structures (the layout of an EXIF block and of a TIFF file):
// header, image file directories (IFDs), their entries and scalar values. Reads a block in
// memory or a range of a ByteSource in place, so a TIFF file's IFD0 is read without copying it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/exif/byte_source.hpp"

namespace morvane::imaging::exif {

enum class ByteOrder : uint8_t { Little, Big };

inline constexpr uint16_t kTagOrientation = 0x0112;  ///< 274, IFD0
inline constexpr uint16_t kTagExifIfd = 0x8769;      ///< 34665, pointer to the Exif IFD
inline constexpr uint16_t kTagGpsIfd = 0x8825;       ///< 34853, pointer to the GPS IFD
inline constexpr uint16_t kTagInteropIfd = 0xA005;   ///< 40965, pointer in the Exif IFD
inline constexpr uint16_t kTagPixelXDimension = 0xA002;  ///< 40962, Exif IFD: the image's width
inline constexpr uint16_t kTagPixelYDimension = 0xA003;  ///< 40963, Exif IFD: the image's height

/// TIFF field types 1..12 (BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG,
/// SRATIONAL, FLOAT, DOUBLE) and 13 (IFD).
inline constexpr uint16_t kTypeByte = 1;
inline constexpr uint16_t kTypeShort = 3;
inline constexpr uint16_t kTypeLong = 4;
inline constexpr uint16_t kTypeIfd = 13;

/// Bytes per component of a field type; 0 for an unknown type.
uint8_t tiff_type_size(uint16_t type);

/// One 12-byte directory entry as stored.
struct IfdEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value_field = 0;   ///< the 4-byte value field as a number: the data offset when the data is not inline
    uint64_t entry_offset = 0;  ///< block offset of the entry; its value field is at entry_offset + 8

    /// count × type size, in 64 bits; 0 for an unknown type.
    uint64_t byte_size() const { return uint64_t{count} * tiff_type_size(type); }
    /// Whether the data sits in the value field itself (at most 4 bytes).
    bool is_inline() const { return byte_size() <= 4; }
};

/// A directory: where it is, how many entries it declares and how many lie wholly in the block.
struct Ifd {
    uint64_t offset = 0;           ///< block offset of the 16-bit entry count
    uint16_t declared_count = 0;
    uint16_t readable_count = 0;   ///< entries that lie wholly inside the block (a prefix)
    uint32_t next_offset = 0;      ///< link to the next IFD; 0 when none or when it lies outside the block
};

/// Reader over one TIFF structure. Offsets in and out are relative to the structure's start
/// (the byte-order mark). Only classic TIFF (magic 42) is read; BigTIFF is refused.
/// A reader made over a ByteSource borrows it: the source must outlive the reader.
class TiffReader {
public:
    /// Directories followed by `read_ifd_chain` at most (IFD0, IFD1 thumbnail, ...).
    static constexpr size_t kMaxChainLength = 64;

    /// The header must hold "II" or "MM", 42 in that byte order and the IFD0 offset.
    static std::optional<TiffReader> open(std::span<const uint8_t> block);
    /// The structure is [offset, offset + length) of `source`; that range must lie in the source.
    static std::optional<TiffReader> open(ByteSource& source, uint64_t offset, uint64_t length);

    ByteOrder byte_order() const { return order_; }
    uint32_t ifd0_offset() const { return ifd0_offset_; }
    uint64_t size() const { return length_; }

    /// The directory at `offset`; nothing when offset is 0 or its entry count is outside the block.
    std::optional<Ifd> read_ifd(uint64_t offset) const;
    std::optional<Ifd> read_ifd0() const { return read_ifd(ifd0_offset_); }
    /// IFD0 and the directories linked after it, in order; stops at a link to 0, at a
    /// directory already listed (loops), at one that cannot be read, or at `max_length`.
    std::vector<Ifd> read_ifd_chain(size_t max_length = kMaxChainLength) const;

    /// Entry `index` of `ifd`, for index < readable_count.
    std::optional<IfdEntry> read_entry(const Ifd& ifd, uint16_t index) const;
    /// The first readable entry of `ifd` with `tag`.
    std::optional<IfdEntry> find_entry(const Ifd& ifd, uint16_t tag) const;
    /// The directory a pointer entry (kTagExifIfd, kTagGpsIfd, kTagInteropIfd, ...) of `parent`
    /// points to; the entry must be LONG or IFD with at least one component.
    std::optional<Ifd> read_sub_ifd(const Ifd& parent, uint16_t tag) const;

    /// Block offset of the entry's data (the value field when inline); nothing for an unknown
    /// type or data that does not lie wholly inside the block.
    std::optional<uint64_t> data_offset(const IfdEntry& entry) const;
    /// Component `index` of a BYTE, SHORT, LONG or IFD entry as an unsigned number.
    std::optional<uint32_t> read_unsigned(const IfdEntry& entry, uint32_t index = 0) const;
    /// Raw bytes of the structure; fails outside it.
    bool read_bytes(uint64_t offset, std::span<uint8_t> out) const;

private:
    TiffReader() = default;
    static std::optional<TiffReader> from_header(TiffReader reader);
    std::optional<uint16_t> read_u16(uint64_t offset) const;
    std::optional<uint32_t> read_u32(uint64_t offset) const;

    std::span<const uint8_t> memory_;  ///< the block, when reading memory
    ByteSource* source_ = nullptr;     ///< else the source and the structure's place in it
    uint64_t base_ = 0;
    uint64_t length_ = 0;
    ByteOrder order_ = ByteOrder::Little;
    uint32_t ifd0_offset_ = 0;
};

}  // namespace morvane::imaging::exif
