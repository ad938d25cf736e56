// Test images made with the same codec libraries the loader decodes with, so each test can build the
// exact file it needs (colour type, depth, markers, pages) in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace morvane::testing {

using Bytes = std::vector<uint8_t>;

/// A picture whose every pixel differs from its neighbours and whose four quarters differ, so a
/// mirror, a turn or a one-pixel shift cannot go unnoticed. With alpha, alpha varies too.
imaging::RgbaImage test_pattern(uint32_t width, uint32_t height, bool with_alpha = false);

std::filesystem::path fixture_path(const std::string& name);   ///< tests/fixtures/<name>
/// `size` bytes that differ from position to position and do not compress (xorshift from `seed`).
std::string noise_bytes(size_t size, uint32_t seed = 0x2545F491u);
Bytes read_file(const std::filesystem::path& path);             ///< throws on failure (tests only)
void write_file(const std::filesystem::path& path, const Bytes& bytes);

/// A minimal EXIF block (TIFF structure, no "Exif" signature) with IFD0 holding Orientation.
Bytes exif_block_with_orientation(uint16_t orientation, bool big_endian = false);

struct JpegFixture {
    int quality = 95;
    bool grey = false;
    bool progressive = false;
    bool subsampled = false;  ///< libjpeg's default 4:2:0 chroma instead of full-resolution chroma
    std::vector<std::pair<int, Bytes>> markers{}; ///< (marker code, payload) written after SOI
};
/// Encodes the RGB of the picture (alpha ignored); grey uses the red channel.
Bytes make_jpeg(const imaging::RgbaImage& image, const JpegFixture& options = {});
/// Encodes CMYK ink (0 = no ink) as an Adobe CMYK JPEG (inverted samples and the Adobe marker).
Bytes make_cmyk_jpeg(const std::vector<uint8_t>& cmyk, uint32_t width, uint32_t height);
/// JPEG with an APP1 EXIF segment holding the orientation.
Bytes make_jpeg_with_orientation(const imaging::RgbaImage& image, uint16_t orientation);

struct PngFixture {
    int color_type = 6;        ///< PNG_COLOR_TYPE_* (0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA)
    int bit_depth = 8;         ///< 1, 2, 4, 8 or 16 as the colour type allows
    bool trns = false;         ///< add a tRNS chunk (RGB/grey: first pixel's colour; palette: entry 0)
    bool interlaced = false;
    int filters = -1;          ///< PNG_FILTER_* mask for the rows; -1: libpng's own choice
    std::optional<Bytes> icc{};   ///< iCCP profile
    std::optional<Bytes> exif{};  ///< eXIf payload (TIFF structure)
};
/// Converts the picture to the requested type (grey from red; palette from a 256-entry cube) and encodes.
Bytes make_png(const imaging::RgbaImage& image, const PngFixture& options = {});

struct WebpFixture {
    bool lossless = true;
    bool alpha = false;
    std::optional<Bytes> icc{};
    std::optional<Bytes> exif{};
};
Bytes make_webp(const imaging::RgbaImage& image, const WebpFixture& options = {});

/// One frame of an animation and how long it shows.
struct AnimationFrame {
    imaging::RgbaImage image;
    int duration_ms = 100;
};
struct AnimatedWebpFixture {
    std::vector<AnimationFrame> frames;  ///< all of one size
    uint32_t loop_count = 0;             ///< 0 plays forever
    bool lossless = true;
    std::optional<Bytes> icc;
    std::optional<Bytes> exif;
};
/// Built with libwebp's animation encoder, the frames at their durations.
Bytes make_animated_webp(const AnimatedWebpFixture& options);
/// One frame kept as its own rectangle of the canvas, as animation writers store what changed.
struct AnimationSubFrame {
    imaging::RgbaImage image;
    uint32_t x = 0, y = 0;               ///< even, as WebP stores offsets in steps of two
    int duration_ms = 100;
    bool dispose_to_background = false;  ///< the rectangle is cleared once the frame has shown
    bool blend = true;                   ///< drawn over the canvas, else replacing its rectangle
};
/// Each frame encoded losslessly at its own size and put in the file with libwebp's mux, so the
/// file is as small as its frames (the animation encoder would take every frame at canvas size).
Bytes make_animated_webp_of_rectangles(uint32_t canvas_width, uint32_t canvas_height,
                                       const std::vector<AnimationSubFrame>& frames, uint32_t loop_count = 0,
                                       const std::optional<Bytes>& exif = std::nullopt);
/// Every frame of an animated WebP composed on the canvas, read with libwebp's animation decoder,
/// and the loop count; frames carry their durations. Throws when it does not decode.
AnimatedWebpFixture read_animated_webp(const Bytes& bytes);

struct TiffPage {
    enum class Kind { Rgb, Rgba, Grey, GreyAlpha, Cmyk, CmykAlpha } kind = Kind::Rgb;
    int bits = 8;               ///< 8 or 16 (integer), 32 (float, CMYK only)
    uint32_t width = 0, height = 0;
    Bytes samples;              ///< interleaved samples for the kind (8-bit: 1 byte, 16-bit: native uint16)
    std::optional<Bytes> icc;
    std::optional<uint16_t> orientation;
};
TiffPage tiff_page_from(const imaging::RgbaImage& image, TiffPage::Kind kind, int bits = 8);
Bytes make_tiff(const std::vector<TiffPage>& pages);

Bytes make_gif(const imaging::RgbaImage& image, int frames = 1);

struct HeicFixture {
    int heif_orientation = 1;          ///< written as irot/imir boxes so a decoder shows EXIF orientation N
    std::optional<uint16_t> exif_orientation;
    bool alpha = false;
    int images = 1;                    ///< top-level images
    int quality = 90;
};
/// Returns nothing when this libheif has no HEVC encoder.
std::optional<Bytes> make_heic(const imaging::RgbaImage& image, const HeicFixture& options = {});

/// A Display P3 profile (wide gamut), made by Little CMS.
Bytes display_p3_profile();

}  // namespace morvane::testing
