// The lossless rewriters of JPEG, PNG and WebP files: the container's own structure walked, the
// metadata pieces dropped (mode All) or stripped of location (mode GpsOnly), everything else, the
// compressed image data above all, copied byte for byte. Nothing is written to disk here.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::exif_cleaner {

enum class ExifCleanMode : uint8_t { All, GpsOnly };
enum class OrientationPolicy : uint8_t { KeepMinimalTag, BakePixels };

struct RewriteOptions {
    ExifCleanMode mode = ExifCleanMode::All;
    bool keep_icc = false;
    OrientationPolicy orientation_policy = OrientationPolicy::KeepMinimalTag;
    /// The report's orientation (1 to 8).
    uint16_t orientation = 1;
    /// The report's isAnimated: animated frames are never baked, so under BakePixels a rotated
    /// animation keeps the minimal orientation block like KeepMinimalTag.
    bool animated = false;
    /// The report's width and height; used by the WebP rewriter for a canvas it has to invent.
    uint32_t width = 0;
    uint32_t height = 0;
};

struct RewriteOutput {
    std::vector<uint8_t> bytes;
    /// An ICC profile is in the output (the result's iccPreserved).
    bool icc_preserved = false;
    /// Source length minus output length, 0 when the output is not smaller.
    uint64_t removed_bytes = 0;
    /// PNG, mode GpsOnly: a raw EXIF or XMP profile whose location could not be removed without
    /// loss was dropped whole, with the rest of what it held.
    bool raw_profile_dropped = false;
};

inline constexpr size_t kMinimalOrientationExifBytes = 26;

/// Whether the output carries the minimal orientation block: mode All, orientation other than 1,
/// and KeepMinimalTag (or an animation under BakePixels).
bool inserts_orientation(const RewriteOptions& options);

/// A little-endian TIFF block with one IFD0 entry: Orientation (SHORT) = orientation when it is
/// 1 to 8, else 1.
std::array<uint8_t, kMinimalOrientationExifBytes> minimal_orientation_exif(uint16_t orientation);

/// Appends length, type (four bytes), data and CRC-32; "PNG chunk exceeds 4 GB limit" when the
/// data has 2^32 bytes or more.
std::expected<void, std::string> write_png_chunk(std::vector<uint8_t>& out, std::string_view type,
                                                 std::span<const uint8_t> data);

/// Appends FF, marker, length + 2 (big-endian) and payload; "JPEG segment exceeds 64 KB limit"
/// when the payload is longer than 65,533 bytes.
std::expected<void, std::string> write_jpeg_segment(std::vector<uint8_t>& out, uint8_t marker,
                                                    std::span<const uint8_t> payload);

/// Each takes the whole source (header already checked) and returns the cleaned file, or one of
/// the container error texts ("truncated PNG chunk", "truncated JPEG segment length", "corrupt
/// JPEG segment length", "JPEG missing Start-of-Scan (SOS) marker", "truncated WebP chunk",
/// "WebP output exceeds 4 GB limit", "PNG chunk exceeds 4 GB limit", "JPEG segment exceeds 64 KB
/// limit"). JPEG: the bytes after the primary image (further pictures, an appended video) are
/// dropped in mode All, and in mode GpsOnly only when they hold location.
std::expected<RewriteOutput, std::string> clean_jpeg_segments(std::span<const uint8_t> source,
                                                              const RewriteOptions& options);
/// clean_jpeg_segments in two parts, so the scan data need not be copied: the cleaned file is
/// `header` followed by source[tail_offset, tail_end) unchanged (the scan data, the end marker
/// and any trailer kept).
struct JpegRewrite {
    std::vector<uint8_t> header;
    size_t tail_offset = 0;
    size_t tail_end = 0;
    bool icc_preserved = false;
};
std::expected<JpegRewrite, std::string> clean_jpeg_header(std::span<const uint8_t> source,
                                                          const RewriteOptions& options);
std::expected<RewriteOutput, std::string> clean_png_chunks(std::span<const uint8_t> source,
                                                           const RewriteOptions& options);
std::expected<RewriteOutput, std::string> clean_webp_chunks(std::span<const uint8_t> source,
                                                            const RewriteOptions& options);

}  // namespace morvane::exif_cleaner
