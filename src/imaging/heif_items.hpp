// A bounded walk of a HEIF file's meta box: the primary item, each item's type, its properties in
// association order and where its data lies. Nothing is copied; every range lies inside the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvane::imaging::heif {

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

struct ByteRange {
    size_t begin = 0;
    size_t end = 0;
    size_t size() const { return end - begin; }
};

struct Property {
    uint32_t type = 0;
    ByteRange body;  ///< after the box header; a full box's version and flags included
};

/// One iloc entry of an item, resolved to file ranges. `readable` is false where libheif would
/// refuse to read it: an extent past the end of the file, idat missing, or a construction method
/// it lacks. An idat extent may run past the idat box, as libheif reads it.
struct ItemLocation {
    std::vector<ByteRange> extents;  ///< in order; the item's data is their concatenation
    bool readable = true;
};

struct Item {
    uint32_t id = 0;
    uint32_t type = 0;                   ///< infe item_type; 0 for infe versions without one
    std::vector<uint32_t> properties;    ///< indices into Meta::properties, association order
    std::vector<ItemLocation> locations; ///< every iloc entry naming this item, in file order
};

/// One iref entry: `from` refers to each of `to` in the way `type` says (dimg, auxl, thmb, cdsc...).
struct Reference {
    uint32_t type = 0;
    uint32_t from = 0;
    std::vector<uint32_t> to;
};

struct Meta {
    uint32_t primary = 0;
    std::vector<Property> properties;  ///< the children of ipco
    std::vector<Item> items;           ///< every infe, in file order
    std::vector<Reference> references; ///< every iref entry, in file order
};

/// The top-level meta box; nothing when it, its iinf or its iprp/ipco cannot be walked, when the
/// file has more than one top-level meta box, or when two items share an id. A missing
/// pitm leaves primary 0; missing ipma, iloc or iref boxes leave the items without properties, data
/// or references.
std::optional<Meta> read_meta(std::span<const uint8_t> file);

}  // namespace morvane::imaging::heif
