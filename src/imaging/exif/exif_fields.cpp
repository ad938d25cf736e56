// Field list, value access, names and display texts of EXIF fields. Every value is read through
// the TiffReader's bounded reads and copied at most kMaxFieldDataBytes at a time.
#include "imaging/exif/exif_fields.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "imaging/exif/endian.hpp"

namespace morvane::imaging::exif {

namespace {

// Turns the directories of a TIFF-structured EXIF block into one flat list of fields, and renders
// single fields as text. The walk copies raw value bytes along with the byte order, so later
// decoding needs only the field itself. Main directories are taken in chain order, and those
// reached through pointer tags are queued and appended after the directory that led to them. Text
// rendering tries special cases first and falls back to plain numbers. Decoding is bounded by
// components(), which counts the values really kept, not the number the file claims.
constexpr uint32_t kShownComponents = 32;

struct TagName {
    uint16_t tag;
    std::string_view name;
};

// TIFF and Exif contexts share one numbering space in EXIF 2.32.
constexpr TagName kMainNames[] = {
    {0x000B, "ProcessingSoftware"}, {0x00FE, "NewSubfileType"}, {0x00FF, "SubfileType"},
    {0x0100, "ImageWidth"}, {0x0101, "ImageLength"}, {0x0102, "BitsPerSample"}, {0x0103, "Compression"},
    {0x0106, "PhotometricInterpretation"}, {0x0107, "Thresholding"}, {0x010A, "FillOrder"},
    {0x010D, "DocumentName"}, {0x010E, "ImageDescription"}, {0x010F, "Make"}, {0x0110, "Model"},
    {0x0111, "StripOffsets"}, {0x0112, "Orientation"}, {0x0115, "SamplesPerPixel"}, {0x0116, "RowsPerStrip"},
    {0x0117, "StripByteCounts"}, {0x011A, "XResolution"}, {0x011B, "YResolution"},
    {0x011C, "PlanarConfiguration"}, {0x011D, "PageName"}, {0x0128, "ResolutionUnit"}, {0x0129, "PageNumber"},
    {0x012D, "TransferFunction"}, {0x0131, "Software"}, {0x0132, "DateTime"}, {0x013B, "Artist"},
    {0x013C, "HostComputer"}, {0x013D, "Predictor"}, {0x013E, "WhitePoint"}, {0x013F, "PrimaryChromaticities"},
    {0x0140, "ColorMap"}, {0x0142, "TileWidth"}, {0x0143, "TileLength"}, {0x0144, "TileOffsets"},
    {0x0145, "TileByteCounts"}, {0x014A, "SubIFDs"}, {0x0152, "ExtraSamples"}, {0x0153, "SampleFormat"},
    {0x0201, "JPEGInterchangeFormat"}, {0x0202, "JPEGInterchangeFormatLength"}, {0x0211, "YCbCrCoefficients"},
    {0x0212, "YCbCrSubSampling"}, {0x0213, "YCbCrPositioning"}, {0x0214, "ReferenceBlackWhite"},
    {0x02BC, "XMLPacket"}, {0x4746, "Rating"}, {0x4749, "RatingPercent"}, {0x8298, "Copyright"},
    {0x829A, "ExposureTime"}, {0x829D, "FNumber"}, {0x83BB, "IPTCNAA"}, {0x8649, "ImageResources"},
    {0x8769, "ExifIFDPointer"}, {0x8773, "InterColorProfile"}, {0x8822, "ExposureProgram"},
    {0x8824, "SpectralSensitivity"}, {0x8825, "GPSInfoIFDPointer"}, {0x8827, "PhotographicSensitivity"},
    {0x8828, "OECF"}, {0x8830, "SensitivityType"}, {0x8831, "StandardOutputSensitivity"},
    {0x8832, "RecommendedExposureIndex"}, {0x8833, "ISOSpeed"}, {0x8834, "ISOSpeedLatitudeyyy"},
    {0x8835, "ISOSpeedLatitudezzz"}, {0x9000, "ExifVersion"}, {0x9003, "DateTimeOriginal"},
    {0x9004, "DateTimeDigitized"}, {0x9010, "OffsetTime"}, {0x9011, "OffsetTimeOriginal"},
    {0x9012, "OffsetTimeDigitized"}, {0x9101, "ComponentsConfiguration"}, {0x9102, "CompressedBitsPerPixel"},
    {0x9201, "ShutterSpeedValue"}, {0x9202, "ApertureValue"}, {0x9203, "BrightnessValue"},
    {0x9204, "ExposureBiasValue"}, {0x9205, "MaxApertureValue"}, {0x9206, "SubjectDistance"},
    {0x9207, "MeteringMode"}, {0x9208, "LightSource"}, {0x9209, "Flash"}, {0x920A, "FocalLength"},
    {0x9214, "SubjectArea"}, {0x927C, "MakerNote"}, {0x9286, "UserComment"}, {0x9290, "SubSecTime"},
    {0x9291, "SubSecTimeOriginal"}, {0x9292, "SubSecTimeDigitized"}, {0x9400, "Temperature"},
    {0x9401, "Humidity"}, {0x9402, "Pressure"}, {0x9403, "WaterDepth"}, {0x9404, "Acceleration"},
    {0x9405, "CameraElevationAngle"}, {0x9C9B, "XPTitle"}, {0x9C9C, "XPComment"}, {0x9C9D, "XPAuthor"},
    {0x9C9E, "XPKeywords"}, {0x9C9F, "XPSubject"}, {0xA000, "FlashpixVersion"}, {0xA001, "ColorSpace"},
    {0xA002, "PixelXDimension"}, {0xA003, "PixelYDimension"}, {0xA004, "RelatedSoundFile"},
    {0xA005, "InteroperabilityIFDPointer"}, {0xA20B, "FlashEnergy"}, {0xA20C, "SpatialFrequencyResponse"},
    {0xA20E, "FocalPlaneXResolution"}, {0xA20F, "FocalPlaneYResolution"}, {0xA210, "FocalPlaneResolutionUnit"},
    {0xA214, "SubjectLocation"}, {0xA215, "ExposureIndex"}, {0xA217, "SensingMethod"}, {0xA300, "FileSource"},
    {0xA301, "SceneType"}, {0xA302, "CFAPattern"}, {0xA401, "CustomRendered"}, {0xA402, "ExposureMode"},
    {0xA403, "WhiteBalance"}, {0xA404, "DigitalZoomRatio"}, {0xA405, "FocalLengthIn35mmFilm"},
    {0xA406, "SceneCaptureType"}, {0xA407, "GainControl"}, {0xA408, "Contrast"}, {0xA409, "Saturation"},
    {0xA40A, "Sharpness"}, {0xA40B, "DeviceSettingDescription"}, {0xA40C, "SubjectDistanceRange"},
    {0xA420, "ImageUniqueID"}, {0xA430, "CameraOwnerName"}, {0xA431, "BodySerialNumber"},
    {0xA432, "LensInfo"}, {0xA433, "LensMake"}, {0xA434, "LensModel"}, {0xA435, "LensSerialNumber"},
    {0xA460, "CompositeImage"}, {0xA461, "SourceImageNumberOfCompositeImage"},
    {0xA462, "SourceExposureTimesOfCompositeImage"}, {0xA500, "Gamma"}, {0xC4A5, "PrintImageMatching"},
};

// Kept apart from the main table because the numbers overlap: 0x000B is GPSDOP here and
// ProcessingSoftware there.
constexpr TagName kGpsNames[] = {
    {0x0000, "GPSVersionID"}, {0x0001, "GPSLatitudeRef"}, {0x0002, "GPSLatitude"}, {0x0003, "GPSLongitudeRef"},
    {0x0004, "GPSLongitude"}, {0x0005, "GPSAltitudeRef"}, {0x0006, "GPSAltitude"}, {0x0007, "GPSTimeStamp"},
    {0x0008, "GPSSatellites"}, {0x0009, "GPSStatus"}, {0x000A, "GPSMeasureMode"}, {0x000B, "GPSDOP"},
    {0x000C, "GPSSpeedRef"}, {0x000D, "GPSSpeed"}, {0x000E, "GPSTrackRef"}, {0x000F, "GPSTrack"},
    {0x0010, "GPSImgDirectionRef"}, {0x0011, "GPSImgDirection"}, {0x0012, "GPSMapDatum"},
    {0x0013, "GPSDestLatitudeRef"}, {0x0014, "GPSDestLatitude"}, {0x0015, "GPSDestLongitudeRef"},
    {0x0016, "GPSDestLongitude"}, {0x0017, "GPSDestBearingRef"}, {0x0018, "GPSDestBearing"},
    {0x0019, "GPSDestDistanceRef"}, {0x001A, "GPSDestDistance"}, {0x001B, "GPSProcessingMethod"},
    {0x001C, "GPSAreaInformation"}, {0x001D, "GPSDateStamp"}, {0x001E, "GPSDifferential"},
    {0x001F, "GPSHPositioningError"},
};

// A table of its own for the same reason: 0x0001 and 0x0002 also occur in the GPS table with other
// meanings.
constexpr TagName kInteropNames[] = {
    {0x0001, "InteroperabilityIndex"}, {0x0002, "InteroperabilityVersion"}, {0x1000, "RelatedImageFileFormat"},
    {0x1001, "RelatedImageWidth"}, {0x1002, "RelatedImageLength"},
};

// Linear search that needs no sorted table; the first match wins. The returned view points at a
// string literal, so it stays valid for the whole run.
template <size_t N>
std::optional<std::string_view> look_up(const TagName (&table)[N], uint16_t tag) {
    for (const TagName& t : table) {
        if (t.tag == tag) return t.name;
    }
    return std::nullopt;
}

uint16_t load16(const uint8_t* p, ByteOrder o) { return o == ByteOrder::Little ? load_le16(p) : load_be16(p); }
uint32_t load32(const uint8_t* p, ByteOrder o) { return o == ByteOrder::Little ? load_le32(p) : load_be32(p); }
// The little-endian case takes its high half from p + 4, the later four bytes; the big-endian load
// takes it from p.
uint64_t load64(const uint8_t* p, ByteOrder o) {
    return o == ByteOrder::Little ? (uint64_t{load_le32(p + 4)} << 32) | load_le32(p) : load_be64(p);
}

// A sub-directory found through a pointer tag but not read yet. `directory` is the index of the
// main-chain directory it descends from, not a number of its own.
struct PendingDirectory {
    uint64_t offset;
    FieldContext context;
    uint32_t directory;
};

// Appends the readable entries of one directory to `out` in file order, and queues the
// sub-directories they point at in `pending` without reading them. A value that cannot be read
// still yields a field, marked unreadable, so the tag does not vanish from the list.
void append_fields(const TiffReader& reader, const Ifd& ifd, FieldContext context, uint32_t directory,
                   std::vector<ExifField>& out, std::vector<PendingDirectory>& pending) {
    for (uint16_t i = 0; i < ifd.readable_count; ++i) {
        const auto entry = reader.read_entry(ifd, i);
        // Ends this directory at the first entry that cannot be read; the fields appended before
        // it stay.
        if (!entry) break;
        ExifField field;
        field.tag = entry->tag;
        field.context = context;
        field.directory = directory;
        field.type = entry->type;
        field.count = entry->count;
        field.order = reader.byte_order();
        // For a type of unknown size the byte length cannot be told, so the field keeps its tag,
        // type and count but no data.
        if (tiff_type_size(entry->type) != 0) {
            const uint64_t size = entry->byte_size();
            // A value small enough to be inline sits in the last four bytes of the 12-byte entry,
            // hence entry_offset + 8. For larger ones those four bytes hold the offset of the
            // value. Both cases then go through the same bounded read.
            const uint64_t at = entry->is_inline() ? entry->entry_offset + 8 : uint64_t{entry->value_field};
            // Caps the copy before the resize below, so a huge count in the file cannot cause a
            // huge allocation.
            const uint64_t kept = std::min<uint64_t>(size, kMaxFieldDataBytes);
            field.data.resize(static_cast<size_t>(kept));
            if (!reader.read_bytes(at, field.data)) {
                // Drops the zero-filled bytes made by the resize, so components() gives 0 and
                // nothing decodes them as real values.
                field.data.clear();
                field.readable = false;
            }
            // Set only when a read succeeded but was capped; a failed read counts as unreadable,
            // not as truncated.
            field.truncated = field.readable && kept < size;
        }
        // Sub-directories named by their pointer tags, wherever they appear.
        std::optional<FieldContext> sub;
        // The context decides which pointers count. Exif and GPS pointers are followed only from a
        // main directory and the Interop pointer only from an Exif one, so nesting ends at
        // Interop.
        if (context == FieldContext::Tiff && field.tag == kTagExifIfd) sub = FieldContext::Exif;
        if (context == FieldContext::Tiff && field.tag == kTagGpsIfd) sub = FieldContext::Gps;
        if (context == FieldContext::Exif && field.tag == kTagInteropIfd) sub = FieldContext::Interop;
        // The size test also covers a pointer whose bytes could not be read: its data is empty,
        // and load32 needs four bytes.
        if (sub && (field.type == kTypeLong || field.type == kTypeIfd) && field.count >= 1 && field.data.size() >= 4) {
            pending.push_back({load32(field.data.data(), field.order), *sub, directory});
        }
        out.push_back(std::move(field));
    }
}

// Writes whole numbers without decimals and others with up to four: 2.8 becomes "2.8000", then
// "2.8". Infinities and NaN are spelled out here, before the whole-number test.
std::string format_number(double v) {
    if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
    char buf[64];
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
    } else {
        std::snprintf(buf, sizeof buf, "%.4f", v);
        std::string s(buf);
        while (!s.empty() && s.back() == '0') s.pop_back();
        // The loop above stops at the decimal point, so zeros of the integer part survive:
        // 100.00001 gives "100.0000", then "100.", then "100".
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    return buf;
}

// A zero denominator has no value to compute, so the raw pair is shown, for example "5/0".
std::string rational_text(const Rational& r) {
    if (r.denominator == 0) return std::to_string(r.numerator) + "/0";
    return format_number(r.value());
}

// Also strips NUL bytes, which pad fixed-size text. The result is a view into the caller's
// characters and must not outlive them.
std::string_view trim_view(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Takes the text up to the first NUL and then trims it, so "ABC " followed by NUL and leftover
// bytes gives "ABC".
std::string ascii_text(const ExifField& f) {
    std::string_view s(reinterpret_cast<const char*>(f.data.data()), f.data.size());
    if (const auto nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
    return std::string(trim_view(s));
}

// Works the total out from the count the file states, not from the bytes kept. Widening to 64 bits
// first keeps count times unit size from overflowing.
std::string truncation_note(const ExifField& f) {
    return "\n… [truncated, " + std::to_string(uint64_t{f.count} * tiff_type_size(f.type)) + " bytes total]";
}

// UserComment: an 8-byte character code, then the text.
std::string user_comment_text(const ExifField& f) {
    // Too short to hold even the character code, so there is no text.
    if (f.data.size() < 8) return {};
    const std::string_view code(reinterpret_cast<const char*>(f.data.data()), 8);
    const uint8_t* p = f.data.data() + 8;
    const size_t n = f.data.size() - 8;
    std::string text;
    // Compares the seven letters only; the eighth byte of the code is not looked at.
    if (code.starts_with("UNICODE")) {
        // UCS-2 in the block's byte order; BMP characters only.
        for (size_t i = 0; i + 1 < n; i += 2) {
            const uint16_t c = load16(p + i, f.order);
            if (c == 0) break;
            if (c < 0x80) {
                text.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                // Two-byte UTF-8 form: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
                text.push_back(static_cast<char>(0xC0 | (c >> 6)));
                text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                // Surrogates are not paired up. Each half becomes U+FFFD, so a character outside
                // the BMP shows as two replacement characters.
                text += "\xEF\xBF\xBD";
            } else {
                // Three-byte UTF-8 form: U+20AC gives E2 82 AC.
                text.push_back(static_cast<char>(0xE0 | (c >> 12)));
                text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
    } else {
        // For every other character code the bytes are taken over unconverted, up to the first
        // NUL.
        text.assign(reinterpret_cast<const char*>(p), n);
        if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    }
    return std::string(trim_view(text));
}

// Gives the wording for a field with a single non-negative integer whose meaning is listed here.
// Anything else yields nullopt, and exif_display_text goes on to the number formats, so an
// unlisted value still shows as its number.
std::optional<std::string_view> enumerated(const ExifField& f) {
    const auto v = field_unsigned(f);
    if (!v || f.count != 1) return std::nullopt;
    const uint32_t x = *v;
    auto pick = [x](std::initializer_list<std::pair<uint32_t, std::string_view>> names)
        -> std::optional<std::string_view> {
        for (const auto& [k, name] : names) {
            if (k == x) return name;
        }
        return std::nullopt;
    };
    // GPS and Interop are settled before the switch because their tag numbers have meanings of
    // their own; the cases below hold for the main and Exif directories.
    if (f.context == FieldContext::Gps) {
        if (f.tag == 0x0005) return pick({{0, "Above sea level"}, {1, "Below sea level"}});
        return std::nullopt;
    }
    if (f.context == FieldContext::Interop) return std::nullopt;
    switch (f.tag) {
        case 0x0103: return pick({{1, "Uncompressed"}, {5, "LZW"}, {6, "JPEG (old-style)"}, {7, "JPEG"},
                                  {8, "Deflate"}, {32773, "PackBits"}, {32946, "Deflate"}});
        case 0x0112: return pick({{1, "Top-left"}, {2, "Top-right"}, {3, "Bottom-right"}, {4, "Bottom-left"},
                                  {5, "Left-top"}, {6, "Right-top"}, {7, "Right-bottom"}, {8, "Left-bottom"}});
        case 0x0128:
        case 0xA210: return pick({{1, "None"}, {2, "Inch"}, {3, "Centimeter"}});
        case 0x0213: return pick({{1, "Centered"}, {2, "Co-sited"}});
        case 0x8822: return pick({{0, "Not defined"}, {1, "Manual"}, {2, "Normal program"}, {3, "Aperture priority"},
                                  {4, "Shutter priority"}, {5, "Creative program"}, {6, "Action program"},
                                  {7, "Portrait mode"}, {8, "Landscape mode"}});
        case 0x9207: return pick({{0, "Unknown"}, {1, "Average"}, {2, "Center-weighted average"}, {3, "Spot"},
                                  {4, "Multi-spot"}, {5, "Pattern"}, {6, "Partial"}, {255, "Other"}});
        case 0x9209:
            // Bit 0 tells whether the flash fired, and bits 3 and 4 hold the mode, where both set
            // means auto. So 0x19 reads "Fired, auto mode", 0x18 "Did not fire, auto mode" and
            // 0x09 just "Fired".
            if (x & 1) return (x & 0x18) == 0x18 ? std::string_view("Fired, auto mode") : std::string_view("Fired");
            return (x & 0x18) == 0x18 ? std::string_view("Did not fire, auto mode") : std::string_view("Did not fire");
        case 0xA001: return pick({{1, "sRGB"}, {2, "Adobe RGB"}, {0xFFFF, "Uncalibrated"}});
        case 0xA402: return pick({{0, "Auto"}, {1, "Manual"}, {2, "Auto bracket"}});
        case 0xA403: return pick({{0, "Auto"}, {1, "Manual"}});
        case 0xA406: return pick({{0, "Standard"}, {1, "Landscape"}, {2, "Portrait"}, {3, "Night scene"}});
        default: return std::nullopt;
    }
}

// Writes the values separated by spaces, decoding them by type and byte order.
std::string numbers_text(const ExifField& f) {
    const uint32_t n = f.components();
    // Starts from the complete values kept in memory, so the loop cannot run past the data, then
    // limits them to the display maximum.
    const uint32_t shown = std::min(n, kShownComponents);
    const size_t unit = tiff_type_size(f.type);
    const uint8_t* p = f.data.data();
    std::string out;
    for (uint32_t i = 0; i < shown; ++i) {
        if (i) out.push_back(' ');
        const uint8_t* c = p + size_t{i} * unit;
        switch (static_cast<FieldType>(f.type)) {
            case FieldType::Byte:
            case FieldType::Undefined: out += std::to_string(*c); break;
            case FieldType::SByte: out += std::to_string(static_cast<int8_t>(*c)); break;
            case FieldType::Short: out += std::to_string(load16(c, f.order)); break;
            case FieldType::SShort: out += std::to_string(static_cast<int16_t>(load16(c, f.order))); break;
            case FieldType::Long:
            case FieldType::Ifd: out += std::to_string(load32(c, f.order)); break;
            case FieldType::SLong: out += std::to_string(static_cast<int32_t>(load32(c, f.order))); break;
            case FieldType::Rational:
            // The type matches and i is below components(), so field_rational always has a result
            // here.
            case FieldType::SRational: out += rational_text(*field_rational(f, i)); break;
            case FieldType::Float: {
                float v;
                // Assembles the bits in the field's byte order first, then copies them into the
                // float; the same is done for doubles with 64 bits.
                const uint32_t bits = load32(c, f.order);
                std::memcpy(&v, &bits, 4);
                out += format_number(v);
                break;
            }
            case FieldType::Double: {
                double v;
                const uint64_t bits = load64(c, f.order);
                std::memcpy(&v, &bits, 8);
                out += format_number(v);
                break;
            }
            default: break;
        }
    }
    // The note appears when the copy was cut short or the display limit was reached: 100 readable
    // shorts give 32 numbers and " … (100 values)".
    if (n < f.count || shown < n) out += " … (" + std::to_string(f.count) + " values)";
    return out;
}

// Picks out the four-byte Undefined fields that hold a version as characters, such as "0230".
// GPSVersionID is not among them and is shown as numbers.
bool is_version_tag(const ExifField& f) {
    return f.type == static_cast<uint16_t>(FieldType::Undefined) && f.count == 4 &&
           ((f.context == FieldContext::Exif && (f.tag == 0x9000 || f.tag == 0xA000)) ||
            (f.context == FieldContext::Interop && f.tag == 0x0002));
}

}  // namespace

// Counts whole values that are present, whatever the file claims: a count of 3 rationals with 20
// bytes kept gives 20 / 8 = 2. Unknown types give 0, which also avoids dividing by zero, and so do
// unreadable fields, whose data is empty.
uint32_t ExifField::components() const {
    const uint8_t unit = tiff_type_size(type);
    if (unit == 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(count, data.size() / unit));
}

// When a directory repeats a tag, the first one is returned. The pointer refers into `fields`, so
// it is valid only until that list is changed or destroyed.
const ExifField* ExifFields::find(uint16_t tag, FieldContext context, uint32_t directory) const {
    for (const ExifField& f : fields) {
        if (f.tag == tag && f.context == context && f.directory == directory) return &f;
    }
    return nullptr;
}

// Fails only when not even the first directory could be read. Damaged entries or sub-directories
// further on just shorten the list.
std::optional<ExifFields> read_exif_fields(const TiffReader& reader) {
    const auto chain = reader.read_ifd_chain(kMaxDirectories);
    if (chain.empty()) return std::nullopt;
    ExifFields out;
    out.order = reader.byte_order();
    std::vector<uint64_t> seen;
    std::vector<PendingDirectory> pending;
    // Records all main directories before any pointer is followed, so a pointer that leads back
    // into the chain, even to a later directory, does not list the same fields twice.
    for (size_t d = 0; d < chain.size(); ++d) seen.push_back(chain[d].offset);
    for (size_t d = 0; d < chain.size(); ++d) {
        append_fields(reader, chain[d], FieldContext::Tiff, static_cast<uint32_t>(d), out.fields, pending);
        // The sub-directories of this directory come right after its own fields.
        while (!pending.empty()) {
            // A copy, not a reference: the erase below and the push_back inside append_fields
            // would both invalidate a reference into the vector.
            const PendingDirectory next = pending.front();
            pending.erase(pending.begin());
            // The limit covers main and sub-directories together. The entry is already removed, so
            // `continue` drains the rest of the queue instead of looping forever.
            if (seen.size() >= kMaxDirectories) continue;
            // Breaks cycles and skips a sub-directory that two pointers share; the first pointer
            // decides its context.
            if (std::find(seen.begin(), seen.end(), next.offset) != seen.end()) continue;
            const auto ifd = reader.read_ifd(next.offset);
            if (!ifd) continue;
            seen.push_back(next.offset);
            // May queue more work: an Interop pointer found in an Exif directory is handled by
            // this same loop and keeps the original main index.
            append_fields(reader, *ifd, next.context, next.directory, out.fields, pending);
        }
    }
    return out;
}

// The fields carry copies of their bytes, so the list does not depend on the block once this
// returns.
std::optional<ExifFields> read_exif_fields(std::span<const uint8_t> block) {
    const auto reader = TiffReader::open(block);
    if (!reader) return std::nullopt;
    return read_exif_fields(*reader);
}

// Reads one integer value without changing its meaning. Negative numbers, rationals,
// floating-point values, text and an index beyond the kept values give nullopt instead of a
// converted number.
std::optional<uint32_t> field_unsigned(const ExifField& f, uint32_t index) {
    if (index >= f.components()) return std::nullopt;
    const uint8_t* c = f.data.data() + size_t{index} * tiff_type_size(f.type);
    switch (static_cast<FieldType>(f.type)) {
        case FieldType::Byte: return *c;
        case FieldType::Short: return load16(c, f.order);
        case FieldType::Long:
        case FieldType::Ifd: return load32(c, f.order);
        case FieldType::SByte:
            if (static_cast<int8_t>(*c) >= 0) return *c;
            return std::nullopt;
        case FieldType::SShort: {
            // Goes through the signed type first, so 0xFFFE is seen as -2 and refused instead of
            // being returned as 65534.
            const auto v = static_cast<int16_t>(load16(c, f.order));
            if (v >= 0) return static_cast<uint32_t>(v);
            return std::nullopt;
        }
        case FieldType::SLong: {
            const auto v = static_cast<int32_t>(load32(c, f.order));
            if (v >= 0) return static_cast<uint32_t>(v);
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// Accepts the two rational types only and does not reduce the fraction. The denominator may be
// zero, so callers must test it before they use value().
std::optional<Rational> field_rational(const ExifField& f, uint32_t index) {
    const bool is_signed = f.type == static_cast<uint16_t>(FieldType::SRational);
    if ((!is_signed && f.type != static_cast<uint16_t>(FieldType::Rational)) || index >= f.components())
        return std::nullopt;
    const uint8_t* c = f.data.data() + size_t{index} * 8;
    const uint32_t n = load32(c, f.order);
    const uint32_t d = load32(c + 4, f.order);
    // Casting to int32_t before the pair is stored keeps the sign: 0xFFFFFFFF becomes -1, not
    // 4294967295.
    if (is_signed) return Rational{static_cast<int32_t>(n), static_cast<int32_t>(d)};
    return Rational{n, d};
}

// The context chooses the table, since one number can have different names. A tag that is not
// listed gets a hexadecimal label such as "Tag 0xC000", 10 characters that fit the buffer.
std::string exif_tag_name(uint16_t tag, FieldContext context) {
    std::optional<std::string_view> name;
    switch (context) {
        case FieldContext::Tiff:
        case FieldContext::Exif: name = look_up(kMainNames, tag); break;
        case FieldContext::Gps: name = look_up(kGpsNames, tag); break;
        case FieldContext::Interop: name = look_up(kInteropNames, tag); break;
    }
    if (name) return std::string(*name);
    char buf[16];
    std::snprintf(buf, sizeof buf, "Tag 0x%04X", tag);
    return buf;
}

// Picks the text form of a field. The order of the tests matters: comments and versions have type
// Undefined, so they must be recognised before the general rule that shows such fields as a byte
// count. An unreadable field gives an empty string.
std::string exif_display_text(const ExifField& f) {
    if (!f.readable) return {};
    const auto type = static_cast<FieldType>(f.type);
    if (type == FieldType::Ascii) {
        std::string text = ascii_text(f);
        if (f.truncated) text += truncation_note(f);
        return text;
    }
    if (f.context == FieldContext::Exif && f.tag == 0x9286 && type == FieldType::Undefined) {
        std::string text = user_comment_text(f);
        if (f.truncated) text += truncation_note(f);
        return text;
    }
    if (is_version_tag(f)) return ascii_text(f);
    if (f.context == FieldContext::Gps && f.tag == 0x0007 && f.components() == 3) {  // GPSTimeStamp
        std::array<std::string, 3> parts;
        for (uint32_t i = 0; i < 3; ++i) {
            const auto r = *field_rational(f, i);
            parts[i] = rational_text(r);
            // Pads a one-character part so that 9, 5 and 30 read "09:05:30". Parts with a zero
            // denominator keep their raw form.
            if (r.denominator != 0 && parts[i].size() == 1) parts[i].insert(parts[i].begin(), '0');
        }
        return parts[0] + ":" + parts[1] + ":" + parts[2];
    }
    // These two GPS texts begin with the same 8-byte character code as UserComment, so they share
    // its decoder.
    if (f.context == FieldContext::Gps && (f.tag == 0x001B || f.tag == 0x001C) && type == FieldType::Undefined)
        return user_comment_text(f);
    // Long byte arrays are shown by size, as binary data; up to 32 bytes are written out as
    // numbers further down.
    if (type == FieldType::Undefined || (type == FieldType::Byte && f.count > kShownComponents)) {
        return std::to_string(f.count) + " bytes";
    }
    if (tiff_type_size(f.type) == 0) return std::to_string(f.count) + " values of type " + std::to_string(f.type);
    if (const auto name = enumerated(f)) return std::string(*name);
    if (f.context == FieldContext::Exif && f.tag == 0x829A && f.count == 1) {  // ExposureTime as a fraction
        // A zero numerator must not get through, because the reciprocal below would divide by
        // zero.
        if (const auto r = field_rational(f); r && r->denominator != 0 && r->numerator != 0) {
            const double v = r->value();
            // Turns the time into the usual fraction: 10/1250 is 0.008 and shows as "1/125". Times
            // of one second or more are left to numbers_text.
            if (v < 1.0) return "1/" + format_number(std::round(1.0 / v));
        }
    }
    if (f.context == FieldContext::Exif && f.tag == 0x829D && f.count == 1) {  // FNumber
        if (const auto r = field_rational(f); r && r->denominator != 0) {
            char buf[32];
            // One decimal place is always written: 28/10 gives "f/2.8" and 8/1 gives "f/8.0".
            std::snprintf(buf, sizeof buf, "f/%.1f", r->value());
            return buf;
        }
    }
    return numbers_text(f);
}

std::string exif_display_text_with_unit(const ExifField& f) {
    std::string text = exif_display_text(f);
    // The units belong to single values, so lists stay as they are, and an unreadable field does
    // not turn into a bare unit.
    if (text.empty() || f.count != 1) return text;
    std::string_view unit;
    if (f.context == FieldContext::Exif) {
        switch (f.tag) {
            // The unit follows whatever form the text took, so an exposure reads "1/125 s" or "2
            // s".
            case 0x829A: unit = " s"; break;
            case 0x920A:
            case 0xA405: unit = " mm"; break;
            case 0x9204: unit = " EV"; break;
            case 0x9206: unit = " m"; break;
            default: break;
        }
    } else if (f.context == FieldContext::Gps) {
        if (f.tag == 0x0006) unit = " m";
        if (f.tag == 0x000D) unit = "";
    }
    return text + std::string(unit);
}

}  // namespace morvane::imaging::exif
