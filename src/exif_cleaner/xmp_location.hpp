// Location properties of an XMP packet, found by namespace rather than by prefix: every property
// of the EXIF namespace whose name starts with "GPS" and the position and altitude properties that
// drones write, whatever prefix the packet binds those namespaces to and in whatever case the
// names are spelt. A light XML walk (tags, attributes, comments, CDATA, namespace scopes); no
// document is built.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::exif_cleaner {

inline constexpr std::string_view kXmpExifNamespace = "http://ns.adobe.com/exif/1.0/";
inline constexpr std::string_view kXmpDjiNamespace = "http://www.dji.com/drone-dji/1.0/";

struct XmpLocationProperty {
    /// The qualified name as written ("exif:GPSLatitude", "e:GPSAltitude", "drone-dji:GpsLatitude").
    std::string name;
    /// The attribute's value or the element's text as it stands (entities undecoded); "Present"
    /// for a value that is a structure.
    std::string value;
    /// What removing the property cuts: an attribute with the white space before it, or the
    /// element from its start tag to its end tag.
    size_t begin = 0;
    size_t end = 0;
};

struct XmpLocationScan {
    std::vector<XmpLocationProperty> properties;
    /// False when the walk could not read the packet to its end (an unterminated tag, quote,
    /// comment or location element): what it did not read may name a location.
    bool complete = true;
};

/// Whether the packet can name a location at all ("gps" in any case, or a drone altitude name);
/// a packet without these needs no walk.
bool may_name_xmp_location(std::string_view packet);

/// The location properties in packet order. Prefixes are resolved through the xmlns
/// declarations in scope; the prefixes "exif" and "drone-dji" left undeclared are taken for
/// their usual namespaces, as sloppy writers leave them.
XmpLocationScan find_xmp_location(std::string_view packet);

/// Whether the packet holds location, or may hold it where it cannot be read: one of the plain
/// name markers ("exif:GPS", ":GPSLatitude", ":GPSLongitude"), a location property, or an
/// incomplete walk over a packet that may name one.
bool xmp_holds_location(std::string_view packet);

}  // namespace morvane::exif_cleaner
