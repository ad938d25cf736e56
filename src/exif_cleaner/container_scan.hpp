// The container half of a metadata inspection: the format told by the first bytes, the walk of
// the container's own structure (JPEG segments, PNG chunks, WebP chunks, the TIFF primary
// directory, HEIF boxes) measuring the metadata, the colour profile, animation, the XMP, IPTC,
// comment and text blocks, and collecting every EXIF block so that location data is looked for
// in all of them. Reads through a ByteSource: a large file costs its headers, not its size.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exif_cleaner/inspect_records.hpp"
#include "imaging/exif/byte_source.hpp"
#include "imaging/source_format.hpp"

namespace morvane::exif_cleaner {

inline constexpr std::string_view kUnsupportedFormat =
    "unsupported or unrecognized image format (expected JPEG, PNG, WebP, HEIC, or TIFF)";

/// A PNG text that may hold location (an XMP packet, a raw profile) is read to at most this many
/// bytes after conversion to UTF-8, and compressed ones are inflated to at most this many bytes in
/// all in one scan; a compressed profile is inflated to at most this many bytes.
inline constexpr size_t kMaxInflatedBytes = size_t{64} << 20;
/// Every other PNG text a scan reads, and the XMP, IPTC and comment values it keeps: at most this
/// many bytes in all after conversion to UTF-8. Texts past it are cut and say so.
inline constexpr uint64_t kScanTextBudget = uint64_t{16} << 20;
/// What ends a text the scan did not read whole.
inline constexpr std::string_view kTextLimitNote = "\xE2\x80\xA6 [truncated, text limit reached]";
/// HEIF files are read whole for their box walk; larger ones are not walked.
inline constexpr uint64_t kMaxHeifFileBytes = uint64_t{512} << 20;

struct ContainerScan {
    imaging::SourceFormat format = imaging::SourceFormat::Jpeg;
    std::vector<MetadataItem> xmp_iptc;
    std::vector<MetadataItem> ai_params;
    std::vector<RawTag> raw_tags;
    std::optional<std::string> icc_profile_name;
    uint64_t metadata_bytes = 0;
    uint64_t icc_bytes = 0;
    std::optional<std::pair<uint32_t, uint32_t>> item_size;
    bool has_icc_profile = false;
    bool is_animated = false;
    bool xmp_gps_mentioned = false;
    /// A PNG text chunk named after a GPS field, as image tools write the EXIF fields they copy
    /// ("exif:GPSLatitude").
    bool text_location = false;
    /// Location found outside the EXIF blocks (XMP properties, PNG GPS text chunks), shown in the
    /// report's gps group after the EXIF rows; one row per key.
    std::vector<MetadataItem> gps_rows;
    bool removable_metadata = false;
    bool text_metadata = false;
    /// Every EXIF (TIFF-structured) block found, in file order, without its "Exif\0\0" signature:
    /// APP1 segments, eXIf chunks (after IEND too), hex raw profiles, HEIF Exif items, the EXIF of
    /// JPEG images in the trailer. A TIFF file's own directories are not copied here.
    std::vector<std::vector<uint8_t>> exif_blocks;
    /// An EXIF block that could not be read whole (over the cap, undecodable): its location data
    /// cannot be ruled out.
    bool unreadable_exif = false;

    /// What is left of kScanTextBudget, and of kMaxInflatedBytes for compressed location texts.
    uint64_t text_budget = kScanTextBudget;
    uint64_t location_text_budget = kMaxInflatedBytes;

    void count(uint64_t bytes);
    void count_text(uint64_t bytes);
    /// A value taken from file text for a row: capped (cap_text_value), then charged to the text
    /// budget and cut where it ends.
    std::string keep_text(std::string_view text);
    /// Adds a gps row unless one with its key is there.
    void add_gps_row(MetadataItem row);
};

/// Recognises the format and walks the container. The only failure is kUnsupportedFormat.
std::expected<ContainerScan, std::string> scan_container(imaging::exif::ByteSource& source);
std::expected<ContainerScan, std::string> scan_container(std::span<const uint8_t> bytes);

/// The format from the first bytes, or nothing when unrecognised.
std::optional<imaging::SourceFormat> detect_scan_format(std::span<const uint8_t> head, uint64_t file_size);

bool is_orientation_only_exif(std::span<const uint8_t> block);
std::optional<std::string> icc_profile_description(std::span<const uint8_t> profile);
std::optional<size_t> itxt_text_offset(std::span<const uint8_t> data);

/// Two spans read as one file: a rewritten header followed by an unchanged tail of the source,
/// so that a cleaned file can be checked before it exists anywhere as one buffer.
class SplicedSource final : public imaging::exif::ByteSource {
public:
    SplicedSource(std::span<const uint8_t> head, std::span<const uint8_t> tail) : head_(head), tail_(tail) {}
    uint64_t size() const override { return head_.size() + tail_.size(); }
    bool read(uint64_t offset, std::span<uint8_t> out) override;
    /// The bytes from `offset` to the end of the part holding it, read in place.
    std::span<const uint8_t> rest_of_part(uint64_t offset) const;

private:
    std::span<const uint8_t> head_;
    std::span<const uint8_t> tail_;
};

/// JPEG: from just after a start-of-scan header, the offset after the image's end-of-image
/// marker; nothing when the stream ends first.
std::optional<uint64_t> find_end_of_image(imaging::exif::ByteSource& source, uint64_t pos);
/// JPEG: the bytes from `start` to the end counted as a trailer, and the EXIF of every JPEG image
/// that starts in them collected.
void scan_jpeg_trailer(imaging::exif::ByteSource& source, uint64_t start, ContainerScan& scan);

/// The TIFF and HEIF walks, called by scan_container after format detection.
void scan_tiff_ifd0(imaging::exif::ByteSource& source, ContainerScan& scan);
void scan_heif_boxes(std::span<const uint8_t> file, ContainerScan& scan);

struct BoxHeader {
    uint64_t header_length = 0;
    uint32_t type = 0;
    uint64_t end = 0;
};
std::optional<BoxHeader> read_bmff_box_header(std::span<const uint8_t> bytes, uint64_t position, uint64_t limit);

/// [offset, offset + length) of the source copied; nothing when it does not lie in the source.
std::optional<std::vector<uint8_t>> read_source_range(imaging::exif::ByteSource& source, uint64_t offset, uint64_t length);

/// A HEIF Exif item's data without the 4-byte offset (and the bytes it skips) before its TIFF
/// header; nothing when the offset leaves no TIFF data.
std::optional<std::vector<uint8_t>> heif_exif_item_block(std::span<const uint8_t> item);

/// Letters A-Z lowered, every other byte kept.
std::string ascii_lower(std::string_view text);

/// zlib inflation of at most `limit` bytes; nothing when the stream is damaged or longer.
std::optional<std::vector<uint8_t>> inflate_capped(std::span<const uint8_t> compressed, size_t limit);

/// A text read to at most a limit: `complete` false when it went on past it.
struct LimitedText {
    std::string text;
    bool complete = true;
};
/// The inflated text of a compressed PNG text chunk, converted from Latin-1 to UTF-8 when `latin1`
/// (zTXt) and left as it is otherwise (iTXt), to at most `limit` bytes of output; nothing when the
/// stream is damaged before the limit.
std::optional<LimitedText> inflate_text(std::span<const uint8_t> compressed, size_t limit, bool latin1);
/// Latin-1 bytes as UTF-8, to at most `limit` bytes.
LimitedText latin1_text(std::span<const uint8_t> bytes, size_t limit);

/// PNG text keywords whose text is an XMP packet, a raw EXIF profile, a raw XMP profile, or a GPS
/// field copied from EXIF ("exif:GPS..." in any case).
bool is_xmp_keyword(std::string_view keyword);
bool is_raw_exif_keyword(std::string_view keyword);
bool is_raw_xmp_keyword(std::string_view keyword);
bool is_gps_text_keyword(std::string_view keyword);

/// The EXIF bytes of an ImageMagick-style hex raw profile ("\nexif\n  LENGTH\nHEX..."), without a
/// leading "Exif\0\0"; nothing when undecodable.
std::optional<std::vector<uint8_t>> decode_raw_profile_hex(std::string_view text);

// Free-text metadata: XMP packets, IPTC records, generation parameters and the cap on values.
void scan_xmp_packet(std::string_view text, ContainerScan& scan);
/// The location part of scan_xmp_packet alone: the flag and the gps rows.
void scan_xmp_location(std::string_view text, ContainerScan& scan);
void scan_iptc_iim(std::span<const uint8_t> bytes, ContainerScan& scan);
bool is_generation_parameter_entry(std::string_view keyword, std::string_view value);
inline constexpr size_t kMaxTextValueBytes = 262'144;
std::string cap_text_value(std::string_view text);
/// A text the scan could not read whole: the start it read, trimmed and at most
/// kMaxTextValueBytes, then kTextLimitNote on a line of its own.
std::string cut_text_value(std::string_view text);

/// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);
/// Bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::span<const uint8_t> bytes);
std::string latin1_to_utf8(std::span<const uint8_t> bytes);
/// Unicode white space removed at both ends.
std::string_view trim_unicode(std::string_view text);
/// Whether a row's value is shown as a block: longer than 120 bytes or holding a line feed.
bool is_multiline_text(std::string_view text);

}  // namespace morvane::exif_cleaner
