// The report of one file (risk flags, groups, raw tags, GPS) from its container scan, its header
// and the fields of every EXIF block it carries; and the inspection batch.
#include "exif_cleaner/inspect.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include "exif_cleaner/batch_runner.hpp"
#include "exif_cleaner/container_scan.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/source_file.hpp"

namespace morvane::exif_cleaner {

using imaging::SourceFormat;
using imaging::exif::ExifField;
using imaging::exif::ExifFields;
using imaging::exif::FieldContext;

namespace {

// Links a tag and context, which find the field, to the key, name and sensitivity written to the
// report. The flag defaults to Device, so the camera rows leave it out; the loop over them raises
// Device directly and does not read it.
struct TableRow {
    std::string_view key;
    std::string_view raw_name;
    uint16_t tag;
    FieldContext context;
    bool sensitive;
    RiskFlag flag = RiskFlag::Device;
};

// Row order is the order of the camera group in the report. The loop in read_primary_fields also
// picks out 0x010F, 0x0110, 0x920A and 0x829D by number for the camera summary, so changing one of
// those tags here means changing it there too.
constexpr std::array<TableRow, 15> kCameraRows{{
    {"camera.make", "Make", 0x010F, FieldContext::Tiff, false},
    {"camera.model", "Model", 0x0110, FieldContext::Tiff, false},
    {"camera.lensMake", "LensMake", 0xA433, FieldContext::Exif, false},
    {"camera.lensModel", "LensModel", 0xA434, FieldContext::Exif, false},
    {"camera.focalLength", "FocalLength", 0x920A, FieldContext::Exif, false},
    {"camera.focalLength35mm", "FocalLengthIn35mmFilm", 0xA405, FieldContext::Exif, false},
    {"camera.aperture", "FNumber", 0x829D, FieldContext::Exif, false},
    {"camera.shutter", "ExposureTime", 0x829A, FieldContext::Exif, false},
    {"camera.iso", "PhotographicSensitivity", 0x8827, FieldContext::Exif, false},
    {"camera.exposureBias", "ExposureBiasValue", 0x9204, FieldContext::Exif, false},
    {"camera.meteringMode", "MeteringMode", 0x9207, FieldContext::Exif, false},
    {"camera.flash", "Flash", 0x9209, FieldContext::Exif, false},
    {"camera.whiteBalance", "WhiteBalance", 0xA403, FieldContext::Exif, false},
    {"camera.bodySerial", "BodySerialNumber", 0xA431, FieldContext::Exif, true},
    {"camera.lensSerial", "LensSerialNumber", 0xA435, FieldContext::Exif, true},
}};

// This table mixes two kinds of risk, so every row names its own flag, and a field with non-empty
// text raises exactly that one.
constexpr std::array<TableRow, 8> kDateSoftwareRows{{
    {"datetime.original", "DateTimeOriginal", 0x9003, FieldContext::Exif, true, RiskFlag::Datetime},
    {"datetime.digitized", "DateTimeDigitized", 0x9004, FieldContext::Exif, false, RiskFlag::Datetime},
    {"datetime.modified", "DateTime", 0x0132, FieldContext::Tiff, false, RiskFlag::Datetime},
    {"datetime.timezone", "OffsetTimeOriginal", 0x9011, FieldContext::Exif, false, RiskFlag::Datetime},
    {"software.name", "Software", 0x0131, FieldContext::Tiff, false, RiskFlag::Software},
    {"software.artist", "Artist", 0x013B, FieldContext::Tiff, true, RiskFlag::Software},
    {"software.copyright", "Copyright", 0x8298, FieldContext::Tiff, false, RiskFlag::Software},
    {"software.description", "ImageDescription", 0x010E, FieldContext::Tiff, false, RiskFlag::Software},
}};

// Fields that describe the pixels themselves: a block holding only these has nothing to remove.
// Beside the baseline structure, the sample layout, predictor, palette, tiles and the profile
// of a TIFF image, which the cleaner's own TIFF output carries.
bool is_structural_field(const ExifField& f) {
    // The context is tested together with the number, because tag numbers are reused between
    // directories. The directory index is not looked at, so the width of a thumbnail directory is
    // as structural as that of the main image. The thumbnail tags 0x0201 and 0x0202 are not
    // listed, so a block holding them counts as removable.
    if (f.context == FieldContext::Tiff) {
        switch (f.tag) {
            case 0x0112: case 0x0100: case 0x0101: case 0x0102: case 0x0103: case 0x0106: case 0x0111:
            case 0x0115: case 0x0116: case 0x0117: case 0x011A: case 0x011B: case 0x011C: case 0x0128:
            case 0x0152: case 0x0153: case 0x013D: case 0x0140: case 0x0142: case 0x0143: case 0x0144:
            case 0x0145: case 0x8773:
                return true;
            default: return false;
        }
    }
    return f.context == FieldContext::Exif && (f.tag == 0xA002 || f.tag == 0xA003);
}

// The directory index wins over the context: a field of directory 1 is labelled IFD1 whatever its
// context, and the context names the label only for directory 0.
std::string ifd_label(const ExifField& f) {
    if (f.directory == 1) return "IFD1";
    if (f.directory >= 2) return "IFD";
    switch (f.context) {
        case FieldContext::Gps: return "GPS";
        case FieldContext::Interop: return "Interop";
        case FieldContext::Exif: return "Exif";
        case FieldContext::Tiff: return "IFD0";
    }
    return "IFD0";
}

std::string tag_id_text(uint16_t tag) {
    // Two characters of prefix, four hex digits and the terminator take 7 bytes, and a 16-bit tag
    // cannot need more digits. Tag 0x10F gives "0x010F".
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", tag);
    return buf;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    // snprintf cuts a longer number at 63 characters instead of overrunning the buffer.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string_view format_label(SourceFormat f) {
    switch (f) {
        case SourceFormat::Jpeg: return "JPEG";
        case SourceFormat::Png: return "PNG";
        case SourceFormat::Webp: return "WebP";
        case SourceFormat::Heic: return "HEIC";
        case SourceFormat::Tiff: return "TIFF";
    }
    return "JPEG";
}

std::string orientation_text(uint16_t o) {
    // Slot 0 is a filler, so that the orientation value is itself the index. A value outside 1 to
    // 8 is shown as a bare number, for example "9".
    static constexpr std::array<std::string_view, 9> names{
        "", "1 (Normal)", "2 (Flip Horizontal)", "3 (Rotate 180°)", "4 (Flip Vertical)", "5 (Transpose)",
        "6 (Rotate 90° CW)", "7 (Transverse)", "8 (Rotate 270° CW)"};
    if (o >= 1 && o <= 8) return std::string(names[o]);
    return std::to_string(o);
}

// Working state shared by read_primary_fields and inspect_source; the report is moved out at the
// end and the rest is dropped. The flags array is indexed by the RiskFlag value, so its size of 6
// has to grow with the enum. Raising a flag twice does no harm.
struct Builder {
    ExifInspectReport report;
    std::array<bool, 6> flags{};
    // Set from EXIF blocks only. Location named in XMP or text raises the Gps flag without
    // touching this, and inspect_source joins the two for has_gps.
    bool location_found = false;
    bool exif_removable = false;
    std::optional<std::string> color_space;
    void raise(RiskFlag f) { flags[static_cast<size_t>(f)] = true; }
};

// Turns the primary EXIF block into raw tags, grouped rows, flags and the camera summary. The scan
// is taken as mutable because a UserComment with generation parameters is appended to
// scan.ai_params. It therefore has to run before inspect_source tests that list and moves it into
// the report.
void read_primary_fields(const ExifFields& fields, Builder& b, ContainerScan& scan) {
    ExifInspectReport& r = b.report;
    // Raw tags and the removable test.
    for (const ExifField& f : fields.fields) {
        RawTag tag{ifd_label(f), tag_id_text(f.tag), imaging::exif::exif_tag_name(f.tag, f.context), {}};
        if (f.context == FieldContext::Exif && f.tag == 0x927C) {
            // Types 1 and 7 hold one byte per component, so the count is the size in bytes. For
            // any other type the text says 0.
            const bool bytes = f.type == 1 || f.type == 7;
            tag.value = std::to_string(bytes ? f.count : 0) + " bytes (binary)";
        } else {
            tag.value = cap_text_value(field_display_text_with_unit(f));
        }
        r.raw_tags.push_back(std::move(tag));
        if (!is_structural_field(f)) b.exif_removable = true;
        if (f.context == FieldContext::Gps) b.location_found = true;  // GPS in any directory is location
    }
    if (b.location_found) b.raise(RiskFlag::Gps);

    // Orientation, when the probe left it at 1.
    if (r.orientation == 1) {
        // An orientation of 1 may be the default or the probe's real answer; both lead here, while
        // any other value from the probe is kept.
        if (const ExifField* o = fields.find(0x0112, FieldContext::Tiff)) {
            // The range test comes before the narrowing cast, so a value of 65542 is dropped
            // instead of wrapping round to 6.
            if (const auto v = imaging::exif::field_unsigned(*o); v && *v >= 1 && *v <= 8) r.orientation = static_cast<uint16_t>(*v);
        }
    }

    // Thumbnail.
    if (const ExifField* len = fields.find(0x0202, FieldContext::Tiff, 1)) {
        if (const auto v = imaging::exif::field_unsigned(*len); v && *v != 0) {
            r.has_embedded_thumbnail = true;
            r.embedded_thumbnail_bytes = *v;
        }
    }
    // Without a usable length, the offset field alone is proof enough. The byte count then stays 0
    // and the thumbnail row reads "Present" with no size.
    if (!r.has_embedded_thumbnail && fields.find(0x0201, FieldContext::Tiff, 1)) r.has_embedded_thumbnail = true;
    if (r.has_embedded_thumbnail) b.raise(RiskFlag::Thumbnail);

    // GPS of the primary image.
    const auto gps = [&](uint16_t tag) { return fields.find(tag, FieldContext::Gps); };
    // Empty text is treated as a missing field, so the timestamp below is never joined from a
    // blank part.
    const auto text_of = [&](uint16_t tag) -> std::optional<std::string> {
        const ExifField* f = gps(tag);
        if (!f) return std::nullopt;
        std::string t = field_display_text(*f);
        if (t.empty()) return std::nullopt;
        return t;
    };
    std::optional<double> latitude, longitude, altitude;
    // A missing reference is passed on as nullopt, which leaves the coordinate positive.
    if (const ExifField* f = gps(0x0002)) latitude = gps_coordinate(*f, gps(0x0001) ? std::optional(field_display_text(*gps(0x0001))) : std::nullopt);
    if (const ExifField* f = gps(0x0004)) longitude = gps_coordinate(*f, gps(0x0003) ? std::optional(field_display_text(*gps(0x0003))) : std::nullopt);
    if (const ExifField* f = gps(0x0006)) {
        // Only an unsigned RATIONAL is accepted, and a quotient that is not finite is dropped, so
        // no row shows "inf" or "nan".
        if (const auto q = imaging::exif::field_rational(*f); q && f->type == 5 && std::isfinite(q->value())) {
            altitude = q->value();
            // Reference 1 means below sea level: 12.5 becomes -12.5 and is shown as "-12.5 m".
            if (const ExifField* ref = gps(0x0005); ref && imaging::exif::field_unsigned(*ref) == 1u) altitude = -std::fabs(*altitude);
        }
    }
    std::optional<std::string> timestamp;
    const auto date = text_of(0x001D);
    const auto time = text_of(0x0007);
    // GPS time is UTC, so the suffix goes with the time; a date on its own is stored without it.
    if (date && time) timestamp = *date + " " + *time + " UTC";
    else if (time) timestamp = *time + " UTC";
    else if (date) timestamp = *date;

    // Both halves are needed for a position. With only one there is no GpsInfo and no coordinate
    // row, yet altitude, direction and timestamp still get their rows below, and location_found is
    // already set by the loop over the raw tags.
    if (latitude && longitude) {
        const double la = *latitude;
        const double lo = *longitude;
        GpsInfo info;
        info.latitude = la;
        info.longitude = lo;
        // The combined text drops the sign in favour of the letter, while the two rows below keep
        // both: latitude -33.85678 gives "33.85678° S" here and "-33.856780° (S)" there. Zero
        // counts as N and E.
        info.formatted = fixed(std::fabs(la), 5) + "° " + (la >= 0 ? "N" : "S") + ", " + fixed(std::fabs(lo), 5) + "° " +
                         (lo >= 0 ? "E" : "W");
        info.altitude_meters = altitude;
        info.timestamp_utc = timestamp;
        r.groups.gps.push_back({"gps.coordinates", "GPSCoordinates", info.formatted, true, false});
        r.groups.gps.push_back({"gps.latitude", "GPSLatitude", fixed(la, 6) + "° (" + (la >= 0 ? "N" : "S") + ")", true, false});
        r.groups.gps.push_back({"gps.longitude", "GPSLongitude", fixed(lo, 6) + "° (" + (lo >= 0 ? "E" : "W") + ")", true, false});
        // Moved last, because the coordinates row above still reads info.formatted.
        r.gps = std::move(info);
    }
    if (altitude) r.groups.gps.push_back({"gps.altitude", "GPSAltitude", fixed(*altitude, 1) + " m", true, false});
    if (const ExifField* f = gps(0x0011)) {
        r.groups.gps.push_back({"gps.direction", "GPSImgDirection", field_display_text(*f) + "°", false, false});
    }
    if (timestamp) r.groups.gps.push_back({"gps.timestamp", "GPSTimeStamp", *timestamp, true, false});

    // Camera rows (capped: a Model can be megabytes).
    std::optional<std::string> make, model, focal, aperture;
    for (const TableRow& row : kCameraRows) {
        const ExifField* f = fields.find(row.tag, row.context);
        if (!f) continue;
        // Capping here bounds the camera summary as well, since make, model, focal and aperture
        // are copies of this text.
        std::string text = cap_text_value(field_display_text_with_unit(*f));
        if (text.empty()) continue;
        b.raise(RiskFlag::Device);
        // These copies have to be taken before text is moved into the row below.
        if (row.tag == 0x010F) make = text;
        if (row.tag == 0x0110) model = text;
        if (row.tag == 0x920A) focal = text;
        if (row.tag == 0x829D) aperture = text;
        r.groups.camera.push_back({std::string(row.key), std::string(row.raw_name), std::move(text), row.sensitive, false});
    }
    // The group shows only that the note exists; its size appears among the raw tags.
    if (fields.find(0x927C, FieldContext::Exif)) {
        b.raise(RiskFlag::Device);
        r.groups.camera.push_back({"camera.makerNote", "MakerNote", "Present", true, false});
    }
    if (make && model) {
        // A model that already starts with the make, ignoring ASCII case, is not prefixed again:
        // "Acme" and "ACME X1" give "ACME X1", while "Acme" and "X1" give "Acme X1".
        std::string device = ascii_lower(*model).starts_with(ascii_lower(*make)) ? *model : *make + " " + *model;
        std::string settings;
        // The loop runs over pointers to the optionals, so the first dereference reaches the
        // optional and the second its text. The space is added only between two values that are
        // both present.
        for (const auto* s : {&focal, &aperture}) {
            if (!*s) continue;
            if (!settings.empty()) settings += " ";
            settings += **s;
        }
        r.camera_summary = settings.empty() ? device : device + " · " + settings;
    } else if (make || model) {
        // With make or model alone, focal length and aperture are left out of the summary.
        r.camera_summary = make ? *make : *model;
    }

    // Dates and software.
    for (const TableRow& row : kDateSoftwareRows) {
        const ExifField* f = fields.find(row.tag, row.context);
        if (!f) continue;
        const std::string text = field_display_text(*f);
        if (text.empty()) continue;
        b.raise(row.flag);
        // Whether the text is multiline is asked of the full text, not of the capped value shown
        // in the row.
        r.groups.datetime_software.push_back(
            {std::string(row.key), std::string(row.raw_name), cap_text_value(text), row.sensitive, is_multiline_text(text)});
    }
    if (const ExifField* f = fields.find(0x9286, FieldContext::Exif)) {
        const std::string text = field_display_text(*f);
        if (!text.empty()) {
            // The comment goes to exactly one group. The AiParams flag is not raised here:
            // inspect_source raises it once scan.ai_params is not empty.
            if (is_generation_parameter_entry("usercomment", text)) {
                scan.ai_params.push_back({"ai.userComment", "UserComment", cap_text_value(text), true, true});
            } else {
                b.raise(RiskFlag::Software);
                r.groups.datetime_software.push_back(
                    {"software.userComment", "UserComment", cap_text_value(text), false, is_multiline_text(text)});
            }
        }
    }
    if (const ExifField* f = fields.find(0xA001, FieldContext::Exif)) {
        // Kept in the Builder because the file and colour rows are built later, in inspect_source,
        // where this one has a fixed place after the bit depth.
        if (std::string text = field_display_text(*f); !text.empty()) b.color_space = std::move(text);
    }
}

}  // namespace

namespace {
// Trimmed, one pair of enclosing double quotes removed.
std::string unquoted(const std::string& text) {
    std::string_view v = trim_unicode(text);
    // The size test keeps a lone quote character from being taken as a pair. Trimming runs again
    // inside the quotes, so `" X1 "` gives `X1`, and an empty pair of quotes gives an empty
    // string, which read_primary_fields treats as no value.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = trim_unicode(v.substr(1, v.size() - 2));
    return std::string(v);
}
}  // namespace

std::string field_display_text(const ExifField& field) { return unquoted(imaging::exif::exif_display_text(field)); }

std::string field_display_text_with_unit(const ExifField& field) {
    return unquoted(imaging::exif::exif_display_text_with_unit(field));
}

// Adds degrees, minutes and seconds as magnitudes and takes the sign from the reference alone. For
// example 33, 51 and 24.408 give 33 + 0.85 + 0.00678 = 33.85678, and a reference of "S" makes it
// -33.85678.
std::optional<double> gps_coordinate(const ExifField& field, std::optional<std::string> reference) {
    // This test also guards the loop below, which dereferences the result of field_rational
    // without checking it.
    if (field.type != 5 || field.components() < 3) return std::nullopt;
    std::array<double, 3> parts{};
    for (uint32_t i = 0; i < 3; ++i) {
        parts[i] = imaging::exif::field_rational(field, i)->value();
        // One part that is not finite discards the whole coordinate; no partial position is
        // returned.
        if (!std::isfinite(parts[i])) return std::nullopt;
    }
    double result = (std::fabs(parts[0]) + std::fabs(parts[1]) / 60.0) + std::fabs(parts[2]) / 3600.0;
    if (reference) {
        std::string_view ref = trim_unicode(*reference);
        while (!ref.empty() && ref.front() == '"') ref.remove_prefix(1);
        while (!ref.empty() && ref.back() == '"') ref.remove_suffix(1);
        // Only the first character decides, so "South" works like "S". An empty or different
        // reference leaves the result positive.
        if (!ref.empty() && (ref[0] == 'S' || ref[0] == 'W' || ref[0] == 's' || ref[0] == 'w')) result = -result;
    }
    return result;
}

// A GPS directory without coordinates counts too, for example one holding just a timestamp.
// read_primary_fields applies the same test to the primary block.
bool exif_fields_have_gps(const ExifFields& fields) {
    return std::any_of(fields.fields.begin(), fields.fields.end(),
                       [](const ExifField& f) { return f.context == FieldContext::Gps; });
}

// Scans the container, takes the header facts, reads the primary EXIF, checks the other blocks for
// location, and then builds flags and rows. Only a failed scan is an error: a file without a
// header or EXIF still gets a report.
std::expected<ExifInspectReport, std::string> inspect_source(const std::string& path, imaging::exif::ByteSource& source,
                                                             const std::optional<imaging::ImageHeader>& header) {
    auto scanned = scan_container(source);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    ContainerScan& scan = *scanned;

    Builder b;
    ExifInspectReport& r = b.report;
    r.path = path;
    r.format = scan.format;
    r.size_bytes = source.size();
    // Without a header a depth of 8 is reported. A header may also give 0, and then the bit depth
    // row is left out.
    uint8_t bit_depth = 8;
    if (header) {
        r.width = header->width;
        r.height = header->height;
        r.orientation = header->orientation;
        bit_depth = header->bit_depth;
    }
    // Both sides are replaced together, so a width from the probe is never paired with a height
    // from the container.
    if ((r.width == 0 || r.height == 0) && scan.item_size) {
        r.width = scan.item_size->first;
        r.height = scan.item_size->second;
    }

    // The primary EXIF: a TIFF file's own directories, else the first block that parses. Every
    // other block is read for location data only.
    std::optional<ExifFields> primary;
    // One past the last block stands for "none of them". It stays so for TIFF, whose primary
    // fields come from the file itself, so that every listed block is still checked for location
    // below.
    size_t primary_index = scan.exif_blocks.size();
    if (scan.format == SourceFormat::Tiff) {
        if (const auto reader = imaging::exif::TiffReader::open(source, 0, source.size())) primary = read_exif_fields(*reader);
    } else {
        for (size_t i = 0; i < scan.exif_blocks.size() && !primary; ++i) {
            primary = imaging::exif::read_exif_fields(scan.exif_blocks[i]);
            if (primary) primary_index = i;
        }
    }
    // Runs after the header was copied, because it consults EXIF for the orientation only while
    // the report still says 1.
    if (primary) read_primary_fields(*primary, b, scan);
    for (size_t i = 0; i < scan.exif_blocks.size(); ++i) {
        // One find settles the question, so the remaining blocks are not parsed once location is
        // known.
        if (i == primary_index || b.location_found) continue;
        if (const auto other = imaging::exif::read_exif_fields(scan.exif_blocks[i]); other && exif_fields_have_gps(*other)) {
            b.location_found = true;
        }
    }
    // Nothing can be said about the content of an unreadable block, so it is reported as location
    // rather than as free of it.
    if (scan.unreadable_exif) b.location_found = true;
    // Raised again because the two steps above may have set location_found after
    // read_primary_fields returned.
    if (b.location_found) b.raise(RiskFlag::Gps);

    if (scan.xmp_gps_mentioned || scan.text_location) b.raise(RiskFlag::Gps);
    if (scan.text_metadata) b.raise(RiskFlag::Software);
    // Must stay after read_primary_fields, which may add to the list, and before the move into the
    // report, which empties it.
    if (!scan.ai_params.empty()) b.raise(RiskFlag::AiParams);

    r.metadata_bytes = scan.metadata_bytes;
    r.has_icc_profile = scan.has_icc_profile;
    r.icc_profile_name = scan.icc_profile_name;
    r.icc_bytes = scan.icc_bytes;
    r.is_animated = scan.is_animated;

    auto& fc = r.groups.file_color;
    std::string format_text(format_label(scan.format));
    if (scan.is_animated) format_text += " (Animated)";
    fc.push_back({"file.format", "Format", std::move(format_text), false, false});
    if (r.width && r.height) {
        fc.push_back({"file.dimensions", "Dimensions", std::to_string(r.width) + " × " + std::to_string(r.height) + " px", false, false});
    }
    fc.push_back({"file.orientation", "Orientation", orientation_text(r.orientation), false, false});
    if (bit_depth != 0) fc.push_back({"file.bitDepth", "BitDepth", std::to_string(bit_depth) + "-bit", false, false});
    if (b.color_space) fc.push_back({"file.colorSpace", "ColorSpace", *b.color_space, false, false});
    if (r.has_icc_profile) {
        // An unnamed profile of 548 bytes is shown as "Embedded (548 B)".
        const std::string size = " (" + std::to_string(r.icc_bytes) + " B)";
        fc.push_back({"file.iccProfile", "ICCProfile", (r.icc_profile_name ? *r.icc_profile_name : "Embedded") + size, false, false});
    }
    if (r.has_embedded_thumbnail) {
        fc.push_back({"file.embeddedThumbnail", "IFD1:Thumbnail",
                      r.embedded_thumbnail_bytes ? "Present (" + std::to_string(r.embedded_thumbnail_bytes) + " B)" : "Present",
                      true, false});
    }

    // Location found outside EXIF follows the EXIF rows, so that the user sees what raised the flag.
    for (MetadataItem& row : scan.gps_rows) {
        const auto same = [&](const MetadataItem& r) { return r.key == row.key; };
        // The first row with a key wins: a gps.latitude row from EXIF suppresses the one from the
        // scan. As rows are added while the loop runs, a key repeated within the scan's own rows
        // is also kept once.
        if (std::none_of(r.groups.gps.begin(), r.groups.gps.end(), same)) r.groups.gps.push_back(std::move(row));
    }
    r.groups.xmp_iptc = std::move(scan.xmp_iptc);
    r.groups.ai_params = std::move(scan.ai_params);
    // The scan's raw tags follow those of the primary EXIF, which are already in the list.
    r.raw_tags.insert(r.raw_tags.end(), std::make_move_iterator(scan.raw_tags.begin()),
                      std::make_move_iterator(scan.raw_tags.end()));

    // Flags are listed in enum order, whatever order they were raised in: indexes 4 and 0 come out
    // as Gps, then Software.
    for (size_t i = 0; i < b.flags.size(); ++i) {
        if (b.flags[i]) r.risk_flags.push_back(static_cast<RiskFlag>(i));
    }
    r.has_gps = b.location_found || scan.xmp_gps_mentioned || scan.text_location;
    // Any risk flag is enough by itself, so a file whose only finding is a location in a secondary
    // block still counts as having something to remove.
    r.has_removable_all = b.exif_removable || scan.removable_metadata || !r.risk_flags.empty();
    // The move is needed because a member of a local object is not moved implicitly on return;
    // without it the whole report would be copied.
    return std::move(b.report);
}

// The path is only copied into the report; nothing is opened. A failed probe leaves the header
// empty and the inspection goes on.
std::expected<ExifInspectReport, std::string> inspect_metadata(const std::string& path, std::span<const uint8_t> bytes) {
    imaging::exif::MemorySource source(bytes);
    std::optional<imaging::ImageHeader> header;
    if (auto probed = imaging::probe_image_bytes(bytes)) header = *probed;
    return inspect_source(path, source, header);
}

std::expected<ExifInspectReport, std::string> exif_inspect_file(const std::string& path) {
    const auto fail = [&](const std::string& cause) {
        return std::unexpected("cannot read " + path + ": " + cause);
    };
    auto opened = imaging::open_user_file(path);
    if (!opened) return fail(opened.error());
    // A folder can open without an error, so it is turned away here with its own cause.
    if (opened->folder) return fail("Is a directory");
    // The source uses the descriptor that opened holds, so opened has to stay alive until
    // inspect_source returns.
    auto source = imaging::exif::FileSource::borrow(opened->fd.get());
    if (!source) return fail(source.error());
    // One read of the first bytes tells an unreadable file from an unknown format.
    std::array<uint8_t, 1> first{};
    // An empty file skips this read and is left for the container scan to judge.
    if (source->size() > 0 && !source->read(0, first)) return fail("Input/output error");
    std::optional<imaging::ImageHeader> header;
    if (auto probed = imaging::probe_image_file(path)) header = *probed;
    // An error from here on is returned as it is, without the "cannot read" prefix that fail adds.
    return inspect_source(path, *source, header);
}

// Supplies exif_inspect_file as the work for one path and leaves scheduling, cancelling and
// emitting to run_exif_batch. The work may run on several workers, so exif_inspect_file has to
// keep its state in locals, as it does now.
std::vector<ExifInspectBatchItem> run_batch_exif_inspect(const std::vector<std::string>& paths, size_t workers,
                                                         imaging::CancelFlag cancel, const InspectEmit& emit) {
    return run_exif_batch<ExifInspectBatchItem>(
        paths, workers, std::move(cancel), [](const std::string& path) { return exif_inspect_file(path); }, emit);
}

}  // namespace morvane::exif_cleaner
