// Which kinds of metadata a JPEG, PNG or WebP file carries, read from its container headers alone:
// enough to tell a user whether copied bytes still hold anything about them, without parsing it.
#pragma once

#include <cstdint>
#include <span>

namespace morvane::imaging::exif {

struct MetadataKinds {
    bool exif = false;
    bool xmp = false;
    bool iptc = false;
    bool icc = false;

    bool any() const { return exif || xmp || iptc || icc; }
    bool operator==(const MetadataKinds&) const = default;
};

/// Walks the container that the bytes open with; every length is checked against what remains and
/// each walk has a cap on its steps, so a damaged file reports what was seen before the damage.
///  - JPEG, markers up to start of scan: APP1 "Exif\0" (EXIF); APP1 with the XMP or extended-XMP
///    namespace signature (XMP); APP13 "Photoshop 3.0\0", the resource block that holds IPTC (IPTC);
///    APP2 "ICC_PROFILE\0" (ICC).
///  - PNG, chunks up to IEND: eXIf (EXIF); iTXt keyword "XML:com.adobe.xmp" (XMP); iCCP (ICC);
///    tEXt, zTXt or iTXt keyword "Raw profile type exif" or "... APP1" (EXIF), "... iptc" (IPTC),
///    "... xmp" (XMP), the raw profiles that image tools write as hexadecimal text.
///  - WebP, RIFF chunks: "EXIF", "XMP ", "ICCP".
/// Nothing for other containers.
MetadataKinds find_metadata_kinds(std::span<const uint8_t> bytes);

}  // namespace morvane::imaging::exif
