// Probe first, check the header's claims, then decode: nothing is allocated for a picture whose
// header already says it is too large.
#include "imaging/image_loader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "imaging/codecs/gif_codec.hpp"
#include "imaging/codecs/jpeg_codec.hpp"
#include "imaging/codecs/png_codec.hpp"
#include "imaging/codecs/tiff_codec.hpp"
#include "imaging/codecs/webp_codec.hpp"
#include "imaging/colour/cmyk.hpp"
#include "imaging/colour/colour_profile.hpp"
#include "imaging/exif/byte_source.hpp"
#include "imaging/exif/orientation.hpp"
#include "imaging/heic.hpp"
#include "imaging/orientation_transform.hpp"

namespace morvane::imaging {
namespace {

using exif::FileSource;

// The upright size is derived last, because set_upright_size reads the stored sides and the
// orientation set just before it. A 4000x3000 file with orientation 6 gets width 3000 and height
// 4000. Pages and greyscale keep their defaults (1 and false) until the per-format functions below
// overwrite them.
ImageHeader make_header(SourceFormat format, uint32_t w, uint32_t h, uint8_t depth, bool alpha, uint16_t orientation) {
    ImageHeader header;
    header.format = format;
    header.stored_width = w;
    header.stored_height = h;
    header.bit_depth = depth;
    header.has_alpha = alpha;
    header.orientation = orientation;
    set_upright_size(header);
    return header;
}

// A palette PNG (type 3) has no alpha channel of its own, so has_trns is what marks it as
// transparent; the same holds for plain grey and RGB.
bool png_has_alpha(const codecs::PngHeaderInfo& info) {
    return info.color_type == 4 || info.color_type == 6 || info.has_trns;  // grey+alpha, RGBA, tRNS
}

ImageHeader png_header(const codecs::PngHeaderInfo& info, uint16_t orientation) {
    ImageHeader header =
        make_header(SourceFormat::Png, info.width, info.height, info.bit_depth, png_has_alpha(info), orientation);
    // This goes by colour type alone: a palette PNG whose entries all happen to be grey still
    // counts as coloured.
    header.greyscale = info.color_type == 0 || info.color_type == 4;  // grey, grey+alpha
    return header;
}

ImageHeader jpeg_header(const codecs::JpegHeaderInfo& info, uint16_t orientation) {
    ImageHeader header = make_header(SourceFormat::Jpeg, info.width, info.height, 8, false, orientation);
    header.greyscale = info.components == 1;
    return header;
}

// The TIFF header reader supplies the orientation itself, so neither probe makes a separate EXIF
// read for this format as they do for JPEG, PNG and WebP.
ImageHeader tiff_header(const codecs::TiffHeaderInfo& t) {
    ImageHeader header = make_header(SourceFormat::Tiff, t.width, t.height, t.bit_depth, t.has_alpha, t.orientation);
    header.pages = t.pages;
    header.greyscale = t.greyscale;
    return header;
}

ImageHeader webp_header(const codecs::WebpHeaderInfo& w, uint16_t orientation) {
    ImageHeader header = make_header(SourceFormat::Webp, w.width, w.height, 8, w.has_alpha, orientation);
    header.pages = w.frames;
    return header;
}

std::string size_text(uint32_t w, uint32_t h) { return "(" + std::to_string(w) + "x" + std::to_string(h) + ")"; }

// The orientation of the file probe: a fresh open, and 1 when that fails.
uint16_t file_orientation(const std::filesystem::path& path) {
    auto source = FileSource::open(path);
    return source ? read_exif_orientation(*source) : 1;
}

// The colour type is read first because CMYK takes a different route: raw samples plus the profile
// go to cmyk_to_rgba, while every other kind goes to tiff_decode_rgba and leaves the profile for
// the caller's colour step.
std::expected<RgbaImage, std::string> decode_tiff(std::span<const uint8_t> bytes,
                                                  const std::optional<std::vector<uint8_t>>& profile) {
    auto colour = codecs::tiff_read_colour_type(bytes);
    if (!colour) {
        const auto& f = colour.error();
        return std::unexpected((f.step == codecs::TiffStep::Open ? "cannot decode TIFF: " : "cannot read TIFF color type: ") +
                               f.message);
    }
    if (colour->kind == codecs::TiffColourKind::Cmyk) {
        auto samples = codecs::tiff_read_cmyk8(bytes);
        if (!samples) {
            const auto& f = samples.error();
            if (f.step == codecs::TiffStep::Open) return std::unexpected("cannot decode TIFF: " + f.message);
            // This one message is recognised by its text and handed on without a prefix, so the
            // codec must return exactly this constant for the match to hold.
            if (f.message == codecs::kUnsupportedCmykSampleFormat) return std::unexpected(f.message);
            return std::unexpected("cannot decode CMYK TIFF: " + f.message);
        }
        // The span only views the caller's vector, which must stay alive and unmoved during the
        // conversion. An unset optional says there is no profile, which differs from a profile of
        // zero bytes.
        std::optional<std::span<const uint8_t>> cmyk_profile;
        if (profile) cmyk_profile = std::span<const uint8_t>(*profile);
        return cmyk_to_rgba(samples->samples, samples->width, samples->height, cmyk_profile);
    }
    auto image = codecs::tiff_decode_rgba(bytes);
    if (!image) return std::unexpected("cannot decode TIFF: " + image.error());
    return image;
}

// A success passes through unchanged; a failure gets the prefix put before its text, so codecs can
// report plain causes and the loader names the format.
template <class T>
std::expected<T, std::string> prefixed(std::expected<T, std::string> r, const char* prefix) {
    if (!r) return std::unexpected(prefix + r.error());
    return r;
}

}  // namespace

// Each format reads its header with its own codec and then joins it with the EXIF orientation
// where the codec does not give one. HEIC is handed over whole, and its messages come back without
// a prefix from here.
std::expected<ImageHeader, std::string> probe_image_bytes(std::span<const uint8_t> bytes) {
    const auto format = sniff_image_format(bytes);
    if (!format) return std::unexpected(std::string("cannot decode image: unknown or unsupported image format"));
    switch (*format) {
        case SourceFormat::Jpeg: {
            auto info = codecs::jpeg_read_header(bytes);
            if (!info) return std::unexpected("cannot decode JPEG header: " + info.error());
            return jpeg_header(*info, read_exif_orientation(bytes));
        }
        case SourceFormat::Png: {
            auto info = codecs::png_read_header(bytes);
            if (!info) return std::unexpected("cannot decode PNG header: " + info.error());
            return png_header(*info, read_exif_orientation(bytes));
        }
        case SourceFormat::Webp: {
            auto info = codecs::webp_read_header(bytes);
            if (!info) return std::unexpected("cannot decode WebP header: " + info.error());
            return webp_header(*info, read_exif_orientation(bytes));
        }
        case SourceFormat::Tiff: {
            auto info = codecs::tiff_read_header(bytes);
            if (!info) return std::unexpected("cannot decode TIFF header: " + info.error());
            return tiff_header(*info);
        }
        case SourceFormat::Heic: return probe_heic_header(bytes);
    }
    // Every case above returns, so only a format value outside the listed ones gets here.
    return std::unexpected(std::string("cannot decode image: unknown or unsupported image format"));
}

// The path is opened once to tell the format and again for the codec; JPEG, WebP and PNG open it a
// third time in file_orientation. HEIC needs only the first open.
std::expected<ImageHeader, std::string> probe_image_file(const std::filesystem::path& path) {
    const std::string shown = path.string();
    auto open = [&]() -> std::expected<FileSource, std::string> {
        auto source = FileSource::open(path);
        if (!source) return std::unexpected("cannot open " + shown + ": " + source.error());
        return source;
    };
    auto first = open();
    if (!first) return std::unexpected(first.error());
    uint8_t head[64];
    // A file shorter than the buffer is read only up to its end: a 20-byte file gives a 20-byte
    // span, so the sniffer never sees uninitialised bytes of head.
    const size_t head_len = size_t(std::min<uint64_t>(sizeof head, first->size()));
    // A read can fail without errno being set; EIO then stands in, so the message does not end in
    // the text for "no error".
    if (!first->read(0, std::span<uint8_t>(head, head_len)))
        return std::unexpected("cannot read " + shown + ": " + std::strerror(errno ? errno : EIO));
    const auto format = sniff_image_format(std::span<const uint8_t>(head, head_len));
    if (!format) return std::unexpected("cannot decode image " + shown + ": unknown or unsupported image format");

    // The HEIC probe works on bytes in memory, so the whole file is loaded and the byte probe
    // takes over, orientation included.
    if (*format == SourceFormat::Heic) {
        std::vector<uint8_t> all(size_t(first->size()));
        if (!first->read(0, all)) return std::unexpected("cannot read " + shown + ": " + std::strerror(errno ? errno : EIO));
        return probe_image_bytes(all);
    }
    auto again = open();
    if (!again) return std::unexpected(again.error());
    switch (*format) {
        case SourceFormat::Jpeg: {
            auto info = codecs::jpeg_read_header(*again);
            if (!info) return std::unexpected("cannot decode image header: " + info.error());
            return jpeg_header(*info, file_orientation(path));
        }
        case SourceFormat::Webp: {
            auto info = codecs::webp_read_header(*again);
            if (!info) return std::unexpected("cannot decode image header: " + info.error());
            return webp_header(*info, file_orientation(path));
        }
        case SourceFormat::Png: {
            auto info = codecs::png_read_header(*again);
            if (!info) return std::unexpected("cannot decode PNG header: " + info.error());
            return png_header(*info, file_orientation(path));
        }
        case SourceFormat::Tiff: {
            auto info = codecs::tiff_read_header(*again);
            if (!info) return std::unexpected("cannot decode TIFF header: " + info.error());
            return tiff_header(*info);
        }
        // HEIC has already returned above; the case is here so that the switch names every format.
        case SourceFormat::Heic: break;
    }
    return std::unexpected("cannot decode image " + shown + ": unknown or unsupported image format");
}

// The zero test comes first, so an empty side is reported as invalid and not passed as a product
// of 0. The limit itself is allowed: 10000x10000 passes, 10001x10000 does not.
std::expected<void, std::string> check_image_size(const ImageHeader& header) {
    if (header.stored_width == 0 || header.stored_height == 0)
        return std::unexpected("invalid image dimensions " + size_text(header.stored_width, header.stored_height));
    // The product is formed in 64 bits. In 32 bits 65536x65536 would wrap to 0 and slip under the
    // limit.
    if (uint64_t{header.stored_width} * header.stored_height > kMaxImagePixels)
        return std::unexpected("image is too large to process " + size_text(header.width, header.height));
    return {};
}

namespace {

// Upright sides a reduced JPEG decode must keep at least.
struct MinimumSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The load with its steps in order; `reduce_to` lets a JPEG decode at a reduced DCT scale, every
// other step (checks, colour, orientation) stays the same.
std::expected<LoadedImage, std::string> load_rgba(std::span<const uint8_t> bytes, bool keep_wide_gamut,
                                                  std::optional<MinimumSize> reduce_to) {
    auto header = probe_image_bytes(bytes);
    if (!header) return std::unexpected(header.error());
    // This must stay ahead of the profile extraction and the decode, since the size rule only
    // helps while no pixel memory has been requested.
    if (auto size_ok = check_image_size(*header); !size_ok) return std::unexpected(size_ok.error());

    std::optional<std::vector<uint8_t>> profile = extract_icc_profile(bytes, header->format);
    std::expected<RgbaImage, std::string> decoded;
    // Stays true while the decoded pixels may still be in the profile's colour space; the CMYK
    // TIFF and HEIC branches clear it because their pixels are taken as finished.
    bool colour_step = true;
    bool reduced = false;
    switch (header->format) {
        case SourceFormat::Jpeg:
            if (reduce_to) {
                // The decoder works on stored sides; the turns of orientations 5 to 8 swap them.
                const bool swapped = header->orientation >= 5 && header->orientation <= 8;
                // For orientation 6 an upright minimum of 300x400 becomes a stored minimum of
                // 400x300. Without the exchange the decoder could choose a scale that leaves one
                // upright side too short.
                const uint32_t min_w = swapped ? reduce_to->height : reduce_to->width;
                const uint32_t min_h = swapped ? reduce_to->width : reduce_to->height;
                decoded = prefixed(codecs::jpeg_decode_rgba_scaled(bytes, min_w, min_h), "cannot decode JPEG: ");
                reduced = true;
            } else {
                decoded = prefixed(codecs::jpeg_decode_rgba(bytes), "cannot decode JPEG: ");
            }
            break;
        case SourceFormat::Png: decoded = prefixed(codecs::png_decode_rgba(bytes), "cannot decode PNG: "); break;
        case SourceFormat::Webp: decoded = prefixed(codecs::webp_decode_rgba(bytes), "cannot decode WebP: "); break;
        case SourceFormat::Tiff: {
            // If this read fails, colour_step stays true, but decode_tiff makes the same read and
            // its error ends the load before the flag matters.
            auto colour = codecs::tiff_read_colour_type(bytes);
            // A CMYK TIFF's profile serves its conversion and is dropped afterwards.
            colour_step = !(colour && colour->kind == codecs::TiffColourKind::Cmyk);
            decoded = decode_tiff(bytes, profile);
            break;
        }
        case SourceFormat::Heic:
            decoded = decode_heic_rgba(bytes);
            colour_step = false;
            break;
    }
    if (!decoded) return std::unexpected(decoded.error());
    // The header promised these sides (a reduced decode: at most these); a decoder that delivers
    // others would break every caller.
    const bool size_ok = reduced ? decoded->width != 0 && decoded->height != 0 &&
                                       decoded->width <= header->stored_width && decoded->height <= header->stored_height
                                 : decoded->width == header->stored_width && decoded->height == header->stored_height;
    // The comparison uses stored sides because no turn has been applied yet. A 4000x3000 JPEG
    // reduced to 1000x750 passes; from a full decode the same result would be refused.
    if (!size_ok)
        return std::unexpected("decoded size " + size_text(decoded->width, decoded->height) +
                               " differs from the header " + size_text(header->stored_width, header->stored_height));

    LoadedImage loaded;
    if (colour_step) {
        // The profile is moved away here, so this has to follow decode_tiff, which still reads it.
        // A profile comes back only if the step kept it; otherwise icc_profile ends up empty.
        ColourStepResult step = apply_colour_profile(std::move(*decoded), std::move(profile), keep_wide_gamut);
        loaded.image = std::move(step.image);
        loaded.icc_profile = std::move(step.kept_profile);
    } else {
        loaded.image = std::move(*decoded);
    }
    // The turn comes last, after the size check against the stored sides. It swaps the sides for
    // orientations 5 to 8, so a full decode ends with the header's upright width and height.
    loaded.image = apply_exif_orientation(std::move(loaded.image), header->orientation);
    loaded.header = *header;
    return loaded;
}

}  // namespace

std::expected<LoadedImage, std::string> load_image_rgba(std::span<const uint8_t> bytes, bool keep_wide_gamut) {
    // With no minimum given, a JPEG takes the full decode and its size must match the header
    // exactly.
    return load_rgba(bytes, keep_wide_gamut, std::nullopt);
}

// Example: a 4000x3000 picture, uncropped, going to 800x600 with detail 2 needs 4000 * 2 * 800 /
// 4000 = 1600 by 1200. Cropping to 2000 wide for the same output doubles the need to 3200, because
// the crop covers only half of the decoded width.
std::pair<uint32_t, uint32_t> reduced_decode_floor(uint32_t width, uint32_t height, double crop_width, double crop_height,
                                                   double scaled_width, double scaled_height, double detail, bool swapped) {
    auto need = [detail](double side, double scaled, double crop) {
        // Rounding up keeps the floor from falling below the wanted detail. The cap is applied
        // while the value is still a double, so a huge quotient, or the infinity of a zero crop,
        // becomes the full side and not an out-of-range cast.
        return static_cast<uint32_t>(std::min(side, std::ceil(side * detail * scaled / crop)));
    };
    uint32_t need_w = need(width, scaled_width, crop_width), need_h = need(height, scaled_height, crop_height);
    // Both sides must be needed in full to give (0, 0); if only one is, the pair is still
    // returned. The test precedes the swap because it pairs each need with the width and height as
    // passed in.
    if (need_w >= width && need_h >= height) return {0, 0};
    if (swapped) std::swap(need_w, need_h);
    return {need_w, need_h};
}

std::expected<LoadedImage, std::string> load_image_rgba_reduced(std::span<const uint8_t> bytes, bool keep_wide_gamut,
                                                                uint32_t min_width, uint32_t min_height) {
    // The minimum is passed on as it is: nothing here turns the (0, 0) of reduced_decode_floor
    // into a full decode, so a caller holding that pair should use load_image_rgba.
    return load_rgba(bytes, keep_wide_gamut, MinimumSize{min_width, min_height});
}

// There are three outcomes: nullopt sends the caller to the RGBA road, an error is final, and a
// value is the finished picture. An unreadable header gives nullopt too, so the RGBA road reports
// that failure in its own words.
std::optional<std::expected<LoadedRgbImage, std::string>> load_opaque_jpeg_rgb(std::span<const uint8_t> bytes,
                                                                               bool keep_wide_gamut) {
    if (sniff_image_format(bytes) != SourceFormat::Jpeg) return std::nullopt;
    auto info = codecs::jpeg_read_header(bytes);
    if (!info || (info->components != 1 && info->components != 3)) return std::nullopt;
    auto header = probe_image_bytes(bytes);
    // No turn is made in this function, so any orientation other than 1 is left to the RGBA road.
    if (!header || header->orientation != 1) return std::nullopt;
    std::optional<std::vector<uint8_t>> profile = extract_icc_profile(bytes, SourceFormat::Jpeg);
    const ColourStep step = colour_step_for(profile, keep_wide_gamut);
    // A conversion would have to change pixels, and no step here does that; only the two untouched
    // outcomes go on.
    if (step == ColourStep::converted) return std::nullopt;
    // From here on failures are errors and not nullopt: load_rgba would refuse the file with the
    // same text, so a second attempt would gain nothing.
    if (auto size_ok = check_image_size(*header); !size_ok) return std::unexpected(size_ok.error());

    auto decoded = prefixed(codecs::jpeg_decode_rgb(bytes), "cannot decode JPEG: ");
    if (!decoded) return std::unexpected(decoded.error());
    if (decoded->width != header->stored_width || decoded->height != header->stored_height)
        return std::unexpected("decoded size " + size_text(decoded->width, decoded->height) +
                               " differs from the header " + size_text(header->stored_width, header->stored_height));
    LoadedRgbImage loaded;
    loaded.image = std::move(*decoded);
    // The profile is attached only when the pixels remain in its space; otherwise it is dropped,
    // and an empty icc_profile tells the caller to treat the pixels as sRGB.
    if (step == ColourStep::untouched_profile_kept) loaded.icc_profile = std::move(profile);
    loaded.header = *header;
    return loaded;
}

// Only the codec's decode runs here, with no probe, profile or orientation step, so the frame is
// returned just as the codec delivers it.
std::expected<RgbaImage, std::string> decode_gif_frame(std::span<const uint8_t> bytes) {
    return prefixed(codecs::gif_decode_first_frame(bytes), "cannot decode GIF frame: ");
}

}  // namespace morvane::imaging
