// Finds the EXIF block (a TIFF structure) inside an image container: the JPEG APP1 "Exif"
// segment, the PNG eXIf chunk, the WebP EXIF chunk, the HEIF Exif item, or a TIFF file itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/exif/byte_source.hpp"

namespace morvane::imaging::exif {

/// Embedded blocks larger than this (16 MiB) are treated as absent: no real camera writes one,
/// and callers copy the block. JPEG segments cap it at 65,527 bytes anyway.
inline constexpr uint64_t kMaxExifBlockBytes = uint64_t{16} << 20;

enum class ExifContainer : uint8_t { Tiff, Jpeg, Png, Webp, Heif };

/// Where the TIFF structure lies in the source. For a TIFF file it is the whole file; for the
/// other containers it starts after any "Exif\0\0" signature (JPEG, WebP) or the item's header
/// offset (HEIF). The range is not checked to hold a valid TIFF header: TiffReader does that.
struct ExifLocation {
    ExifContainer container = ExifContainer::Tiff;
    uint64_t offset = 0;
    uint64_t length = 0;

    bool operator==(const ExifLocation&) const = default;
};

/// Recognises the container by its first bytes and walks it to the first EXIF block. Nothing
/// for an unknown container, a container without EXIF, or a damaged or truncated structure.
/// Reads only headers; every walk is bounded by the source size and by a cap on its steps.
///  - JPEG: markers from offset 2 up to start of scan or end of image; the first APP1 whose data
///    is longer than 6 bytes and starts "Exif\0\0".
///  - PNG: chunks from offset 8 up to IEND; the first eXIf chunk (possibly empty). CRCs are not checked.
///  - WebP: RIFF chunks from offset 12; the first EXIF chunk, a leading "Exif\0\0" skipped.
///  - HEIF (any file opening with an ftyp box): the first item of type "Exif" in the top-level
///    meta box, located by iloc (construction method 0, extents contiguous in the file).
///  - TIFF ("II*\0" or "MM\0*"): the whole file.
std::optional<ExifLocation> locate_exif(ByteSource& source);

/// A copy of the embedded EXIF block (JPEG, PNG, WebP, HEIF), without the "Exif\0\0" signature.
/// Nothing for a TIFF file, whose directories are the image's own (read those in place with
/// locate_exif and TiffReader), and nothing when no block is found or it cannot be read.
std::optional<std::vector<uint8_t>> find_exif_block(ByteSource& source);
std::optional<std::vector<uint8_t>> find_exif_block(std::span<const uint8_t> bytes);

}  // namespace morvane::imaging::exif
