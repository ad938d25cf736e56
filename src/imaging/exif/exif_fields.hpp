// The EXIF field reader: every field of a TIFF structure's primary directory, its chain (the
// thumbnail directory, further pages) and their Exif, GPS and Interoperability sub-directories,
// each with its tag, context, directory index and typed value; tag names after EXIF 2.32 and the
// display texts of values with and without their unit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/exif/byte_source.hpp"
#include "imaging/exif/ifd_reader.hpp"

namespace morvane::imaging::exif {

/// Which kind of directory a field was read from.
enum class FieldContext : uint8_t { Tiff, Exif, Gps, Interop };

/// The TIFF field types 1..13; any other type number is kept as read and has no components.
enum class FieldType : uint16_t {
    Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SByte = 6, Undefined = 7,
    SShort = 8, SLong = 9, SRational = 10, Float = 11, Double = 12, Ifd = 13,
};

/// Value bytes kept per field at most: texts up to the report's cap, a thumbnail-sized binary
/// blob; a larger value keeps its first bytes and its full count.
inline constexpr uint32_t kMaxFieldDataBytes = 262'144;
/// Directories read from one structure at most (IFD0 chain and sub-directories together).
inline constexpr size_t kMaxDirectories = 64;

struct ExifField {
    uint16_t tag = 0;
    FieldContext context = FieldContext::Tiff;
    uint32_t directory = 0;   ///< 0 the primary image, 1 the thumbnail, more for further pages
    uint16_t type = 0;        ///< TIFF type number as stored
    uint32_t count = 0;       ///< components as declared
    ByteOrder order = ByteOrder::Little;
    std::vector<uint8_t> data;  ///< the value's first bytes (all of them unless truncated)
    bool truncated = false;     ///< the value held more than `data`
    bool readable = true;       ///< false when the value lies outside the structure

    /// Components present in `data`.
    uint32_t components() const;
};

struct ExifFields {
    ByteOrder order = ByteOrder::Little;
    std::vector<ExifField> fields;  ///< directory by directory, each in entry order

    const ExifField* find(uint16_t tag, FieldContext context, uint32_t directory = 0) const;
};

/// Reads every directory once (links that loop or point back end quietly), at most
/// kMaxDirectories. Fails only when the structure has no readable IFD0.
std::optional<ExifFields> read_exif_fields(const TiffReader& reader);
/// The same over a TIFF block in memory (an EXIF block without its "Exif\0\0" signature).
std::optional<ExifFields> read_exif_fields(std::span<const uint8_t> block);

/// Component `index` as an unsigned number (BYTE, SHORT, LONG, IFD; the signed integer types when
/// not negative).
std::optional<uint32_t> field_unsigned(const ExifField& field, uint32_t index = 0);
/// Component `index` of a RATIONAL or SRATIONAL as numerator and denominator.
struct Rational {
    int64_t numerator = 0;
    int64_t denominator = 0;
    double value() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }
};
std::optional<Rational> field_rational(const ExifField& field, uint32_t index = 0);

/// The EXIF 2.32 name of a tag ("PhotographicSensitivity" for 0x8827), "Tag 0xNNNN" when unknown.
std::string exif_tag_name(uint16_t tag, FieldContext context);

/// The value as display text: texts up to their first NUL, numbers separated by spaces (at most
/// 32 shown, then the count), enumerated codes by name, binary data by its size.
std::string exif_display_text(const ExifField& field);
/// The same followed by the tag's unit where it has one ("4.2 mm", "1/125 s", "12.0 m").
std::string exif_display_text_with_unit(const ExifField& field);

}  // namespace morvane::imaging::exif
