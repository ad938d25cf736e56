// Location-only cleaning of single metadata pieces: the GPS directories of an EXIF block wiped in
// place (same length, every other offset still valid), XMP location elements and attributes cut
// out of a packet, and a plain byte search for packets that cannot be parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvane::exif_cleaner {

/// A copy of the EXIF (TIFF-structured, without "Exif\0\0") block of the same length with every
/// GPS pointer removed from every directory that holds one (IFD0, IFD1 and later, the Exif IFD,
/// duplicates included) and the GPS directories with their out-of-line data zeroed. A block it
/// cannot read comes back unchanged; it never fails and never touches bytes outside the block.
std::vector<uint8_t> wipe_exif_gps(std::span<const uint8_t> block);

/// The XMP packet without its exif:GPS elements and attributes and without every other location
/// property (find_xmp_location: the exif namespace under any prefix, drone positions); nothing
/// when the packet is not UTF-8 or cannot be scrubbed with certainty (callers then drop it).
std::optional<std::string> scrub_xmp_gps(std::span<const uint8_t> packet);

/// Whether the three bytes "GPS" occur anywhere.
bool contains_gps_bytes(std::span<const uint8_t> bytes);

}  // namespace morvane::exif_cleaner
