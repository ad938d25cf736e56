// libtiff calls: header, colour type, ICC tag, CMYK samples and RGBA decode, all from memory (or a
// byte source for the file probe). libtiff's messages are captured per call, never printed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/rgba_image.hpp"

namespace morvane::imaging::exif {
class ByteSource;
}

namespace morvane::imaging::codecs {

/// The colour kinds the loader distinguishes; everything libtiff can read but that fits none of
/// these (more bands, other ink sets) is MultiBand.
enum class TiffColourKind { Grey, GreyAlpha, Rgb, Rgba, Cmyk, CmykAlpha, Palette, YCbCr, MultiBand };

struct TiffColourType {
    TiffColourKind kind = TiffColourKind::Rgb;
    uint16_t bits = 8;
    uint16_t sample_format = 1;  ///< SAMPLEFORMAT_*
    bool has_alpha() const {
        return kind == TiffColourKind::GreyAlpha || kind == TiffColourKind::Rgba || kind == TiffColourKind::CmykAlpha;
    }
};

struct TiffHeaderInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pages = 1;            ///< directories, counting stops at kMaxTiffPages
    uint16_t orientation = 1;      ///< tag 274 when 1..8, else 1
    uint8_t bit_depth = 8;
    bool has_alpha = false;
    bool greyscale = false;        ///< min-is-black or min-is-white, with or without alpha
};

inline constexpr uint32_t kMaxTiffPages = 1024;

std::expected<TiffHeaderInfo, std::string> tiff_read_header(std::span<const uint8_t> bytes);
std::expected<TiffHeaderInfo, std::string> tiff_read_header(exif::ByteSource& source);

/// The ICC profile (tag 34675) of the first directory; nothing on any failure or an empty value.
std::optional<std::vector<uint8_t>> tiff_read_icc(std::span<const uint8_t> bytes);

enum class TiffStep { Open, ColourType, Samples };
struct TiffFailure {
    TiffStep step;
    std::string message;
};

/// Colour type of the first directory.
std::expected<TiffColourType, TiffFailure> tiff_read_colour_type(std::span<const uint8_t> bytes);

struct CmykSamples {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> samples;   ///< 4 bytes a pixel, 0 = no ink; 16-bit data keeps its high byte
};
inline constexpr const char* kUnsupportedCmykSampleFormat = "unsupported CMYK TIFF sample format";
/// The CMYK samples of the first image, 8-bit. A failure in step Samples whose message is
/// kUnsupportedCmykSampleFormat means the samples are neither 8- nor 16-bit integers.
std::expected<CmykSamples, TiffFailure> tiff_read_cmyk8(std::span<const uint8_t> bytes);

/// The first image as stored (no orientation applied), 8-bit RGBA with straight alpha.
std::expected<RgbaImage, std::string> tiff_decode_rgba(std::span<const uint8_t> bytes);

/// The step of tiff_encode_rgba that failed: creating the encoder, starting the image (its tags)
/// or writing the pixels. The message is libtiff's first error, or a fixed text.
enum class TiffEncodeStep { Create, Start, Write };
struct TiffEncodeFailure {
    TiffEncodeStep step;
    std::string message;
};

/// A little-endian TIFF of one image: RGBA, 8 bits a sample, straight (unassociated) alpha,
/// Deflate at level 6, strips of about 64 KiB. A non-empty profile goes in tag 34675; a failure to
/// set that one tag is ignored.
std::expected<std::vector<uint8_t>, TiffEncodeFailure> tiff_encode_rgba(const RgbaImage& image,
                                                                        std::span<const uint8_t> icc_profile = {});

}  // namespace morvane::imaging::codecs
