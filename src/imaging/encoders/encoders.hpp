// In-memory JPEG, PNG and WebP encoders with ICC/EXIF embedding, the size check the tools run
// before any expensive work, and the EXIF block a source file hands on to its outputs.
//
// Shared rules:
//  - Input: RgbImage (JPEG) or RgbaImage (PNG, WebP), 8 bits per channel, rows top to bottom, no
//    padding, straight (not premultiplied) alpha. A pixel buffer whose length is not exactly
//    3 (or 4) x width x height bytes is refused, never read past.
//  - Sides: 0 is refused by every format with "invalid image dimensions (WxH)"; JPEG allows at most
//    65500 px a side, WebP at most 16383; PNG has no limit of its own.
//  - Metadata: the ICC profile and the EXIF block (a TIFF structure without the "Exif\0\0"
//    signature) are embedded byte for byte. An empty span means "none". A block the format cannot
//    carry (JPEG EXIF above 65527 bytes, an ICC profile needing more than 255 JPEG chunks, a WebP
//    container that cannot be rebuilt) is left out silently; only the PNG eXIf chunk reports a
//    failure.
//  - Quality is taken as given; callers clamp it first (most tools to 10..100).
//  - Errors come back as the message text; the encoders never touch the disk and keep no state, so
//    any number of threads may encode at once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/rgb_image.hpp"
#include "imaging/rgba_image.hpp"

namespace morvane::imaging {

/// Output formats in their numeric order (0, 1, 2) where a number is needed.
enum class OutputFormat : uint8_t { Jpeg = 0, Png = 1, Webp = 2 };

inline constexpr uint32_t kJpegMaxSide = 65500;
inline constexpr uint32_t kWebpMaxSide = 16383;
/// EXIF payload that still fits one APP1 marker behind "Exif\0\0" (65533 data bytes at most).
inline constexpr uint64_t kJpegMaxExifBytes = 65527;
/// Profile bytes per APP2 marker, and markers per profile (the sequence number is one byte).
inline constexpr uint64_t kJpegIccChunkBytes = 65519;
inline constexpr uint64_t kJpegMaxIccChunks = 255;

/// Whether the PNG and JPEG encoders may write a greyscale file: a tool that keeps its source's
/// colour type asks for it when the source was stored grey. It is written only when every output
/// pixel (JPEG: after flattening) has equal red, green and blue and no ICC profile is given (a
/// kept profile is an RGB one), so the file decodes to the same pixels; otherwise the usual colour
/// file is written.
enum class GreyOutput : uint8_t { Never, WhenNeutral };

/// Nothing, or the text the encoder for `format` would refuse these sizes with.
std::expected<void, std::string> check_output_dimensions(OutputFormat format, uint32_t width, uint32_t height);

/// Progressive JPEG with optimised Huffman tables (libjpeg-turbo's simple progression script stands
/// in for a scan optimiser). Quality 0..255 goes to the library's scaling unchanged (it clamps to
/// 1..100), without forcing baseline tables. Layout: the library's header markers, one APP1 "Exif"
/// marker, the APP2 "ICC_PROFILE" markers, then the image.
std::expected<std::vector<uint8_t>, std::string> encode_jpeg(const RgbImage& image, uint8_t quality,
                                                             std::span<const uint8_t> icc_profile = {},
                                                             std::span<const uint8_t> exif = {});

/// encode_jpeg of flatten_rgba_to_rgb(image, background), the same bytes, without the RGB copy of
/// the picture. `opaque` must say whether every alpha is 255 (has_translucent_pixel's answer
/// negated); the RGBA buffer must hold exactly 4 x width x height bytes. With `grey` WhenNeutral
/// the file may be a one-component (greyscale) JPEG, see GreyOutput.
std::expected<std::vector<uint8_t>, std::string> encode_jpeg_flattened(const RgbaImage& image, bool opaque,
                                                                       RgbColor background, uint8_t quality,
                                                                       std::span<const uint8_t> icc_profile = {},
                                                                       std::span<const uint8_t> exif = {},
                                                                       GreyOutput grey = GreyOutput::Never);

/// A rectangle of a picture, read in place.
struct RgbaRegion {
    const RgbaImage& image;
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

/// The same for a rectangle of a picture, without copying it out: `opaque` says whether every
/// alpha inside it is 255. A rectangle reaching outside the picture is refused.
std::expected<std::vector<uint8_t>, std::string> encode_jpeg_flattened(const RgbaRegion& region, bool opaque,
                                                                       RgbColor background, uint8_t quality,
                                                                       std::span<const uint8_t> icc_profile = {},
                                                                       std::span<const uint8_t> exif = {},
                                                                       GreyOutput grey = GreyOutput::Never);

/// The rows of a picture made on demand: fills `strip` with rows y .. y + n - 1 (n at most 16),
/// packed, 4 bytes a pixel (red, green, blue, then a byte that is not read). Called from several
/// threads at once for different rows.
using RowMaker = std::function<void(uint32_t y, uint32_t n, uint8_t* strip)>;

/// encode_jpeg (no metadata) of the width x height picture `rows` makes, the same bytes, without the
/// picture in memory. `rows_taken`, when set, is called once no row will be asked for again (before
/// the scans are coded), so that what the rows are made from can be released.
std::expected<std::vector<uint8_t>, std::string> encode_jpeg_rows(uint32_t width, uint32_t height, const RowMaker& rows,
                                                                  uint8_t quality,
                                                                  const std::function<void()>& rows_taken = {});

/// Lossy WebP from libwebp's default preset, alpha compressed. With a profile or an EXIF block the
/// container is rebuilt as extended format: VP8X, ICCP, the image chunks, EXIF. A quality above 100
/// is refused by libwebp ("WebP encode failed: VP8_ENC_ERROR_INVALID_CONFIGURATION").
std::expected<std::vector<uint8_t>, std::string> encode_webp(const RgbaImage& image, uint8_t quality,
                                                             std::span<const uint8_t> icc_profile = {},
                                                             std::span<const uint8_t> exif = {});

/// 8-bit PNG, colour type RGB when every alpha is 255, else RGBA; deflate level 6, adaptive row
/// filters, not interlaced. Chunks: IHDR, iCCP (profile name "_"), eXIf, IDAT..., IEND. With `grey`
/// WhenNeutral the colour type may be grey, or grey+alpha when some alpha is below 255 (GreyOutput).
std::expected<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& image,
                                                            std::span<const uint8_t> icc_profile = {},
                                                            std::span<const uint8_t> exif = {},
                                                            GreyOutput grey = GreyOutput::Never);

/// The EXIF block of a JPEG (first APP1 "Exif"), PNG (first eXIf) or WebP (first EXIF chunk) file,
/// with the first well-formed IFD0 Orientation entry (SHORT, count 1) set to 1 and every other
/// byte unchanged; the loader has already turned the pixels upright. Nothing for other containers,
/// files without EXIF, and blocks above 16 MiB. A block that is not a readable TIFF structure comes
/// back unchanged; an empty PNG eXIf chunk comes back as an empty block.
std::optional<std::vector<uint8_t>> extract_exif_upright(std::span<const uint8_t> file_bytes);

}  // namespace morvane::imaging
