// The one road from an image file's bytes to an upright 8-bit RGBA picture, and the two cheap
// header probes beside it. Formats are told by content (JPEG, PNG, WebP, TIFF, HEIC/HEIF), never by
// file name. The loader keeps no state: any number of threads may load and probe at once.
//
// Every failure is a message text; bad input never stops the program. Limits: at most 100,000,000
// pixels; decoders refuse working memory above 512 MiB; PNG header chunks are capped at 64 MiB.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image_header.hpp"
#include "imaging/rgb_image.hpp"
#include "imaging/rgba_image.hpp"
#include "imaging/source_format.hpp"

namespace morvane::imaging {

inline constexpr uint64_t kMaxImagePixels = 100'000'000;

struct LoadedImage {
    RgbaImage image;                                   ///< upright; sRGB unless a profile was kept
    std::optional<std::vector<uint8_t>> icc_profile;   ///< only a kept wide-gamut profile
    ImageHeader header;                                ///< as probed before decoding
};

std::expected<ImageHeader, std::string> probe_image_bytes(std::span<const uint8_t> bytes);

/// Reads 64 bytes to tell the format, then only what the header needs through 8 KiB reads (a
/// HEIC file is read whole). Messages name the path as given.
std::expected<ImageHeader, std::string> probe_image_file(const std::filesystem::path& path);

/// The full decode. `keep_wide_gamut` keeps a wide-gamut RGB profile (pixels left in its space)
/// for callers that write the picture back out; otherwise profiled pictures are converted to sRGB.
/// Only the first image of a multi-page or animated file is decoded.
std::expected<LoadedImage, std::string> load_image_rgba(std::span<const uint8_t> bytes, bool keep_wide_gamut);

/// load_image_rgba for a picture about to be shrunk: a JPEG is decoded at the strongest DCT
/// reduction (1/2, 1/4 or 1/8) that keeps its upright sides at least min_width x min_height, every
/// other format in full; checks, messages, colour step and orientation are those of load_image_rgba.
/// `header` describes the file, so a reduced JPEG's image is smaller than header.width x height.
std::expected<LoadedImage, std::string> load_image_rgba_reduced(std::span<const uint8_t> bytes, bool keep_wide_gamut,
                                                                uint32_t min_width, uint32_t min_height);

/// The least sides (in the file's own orientation) a reduced decode of a width x height picture may
/// keep when its crop of crop_width x crop_height (upright) is to be resampled to scaled_width x
/// scaled_height with `detail` source pixels per output pixel; (0, 0) when only the full decode
/// does. `swapped`: the picture is shown turned a quarter, so its upright sides are swapped.
std::pair<uint32_t, uint32_t> reduced_decode_floor(uint32_t width, uint32_t height, double crop_width, double crop_height,
                                                   double scaled_width, double scaled_height, double detail, bool swapped);

struct LoadedRgbImage {
    RgbImage image;                                    ///< upright; sRGB unless a profile was kept
    std::optional<std::vector<uint8_t>> icc_profile;   ///< only a kept wide-gamut profile
    ImageHeader header;                                ///< as probed before decoding
};

/// load_image_rgba followed by flatten_onto_white, in one decode straight to RGB, for a file whose
/// RGBA picture would be opaque and left as decoded: a JPEG (not CMYK) stored upright whose colour
/// step leaves the pixels untouched. Same pixels, profile, header and messages; the plane comes
/// from take_plane. Nothing for any other file: the caller takes the RGBA road.
std::optional<std::expected<LoadedRgbImage, std::string>> load_opaque_jpeg_rgb(std::span<const uint8_t> bytes,
                                                                               bool keep_wide_gamut);

/// The loader's size rule on a probed header: a zero stored side, or more than kMaxImagePixels
/// stored pixels (the message gives the upright size), is refused before anything is allocated.
std::expected<void, std::string> check_image_size(const ImageHeader& header);

/// The first frame of a GIF file as RGBA (GIF is not an input of the loader itself).
std::expected<RgbaImage, std::string> decode_gif_frame(std::span<const uint8_t> bytes);

}  // namespace morvane::imaging
