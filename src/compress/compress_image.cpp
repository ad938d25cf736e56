// compress_image_core: read, decode upright with a kept wide-gamut profile, encode in the
// requested format (at the quality or to the budget; an animated WebP to WebP frame by frame),
// apply the keep-the-source rule, write.
#include "compress/compress_image.hpp"

#include <optional>
#include <span>
#include <vector>

#include "compress/animated_webp.hpp"
#include "compress/lossy_png.hpp"
#include "compress/target_size.hpp"
#include "gif/gif_engine.hpp"
#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"
#include "imaging/exif/metadata_scan.hpp"
#include "imaging/helpers/spare_plane.hpp"
#include "imaging/helpers/path_key.hpp"
#include "imaging/image_loader.hpp"
#include "imaging/output/output_placement.hpp"
#include "imaging/source_file.hpp"

namespace morvane::compress {
namespace {

using imaging::OutputFormat;
using imaging::SourceFormat;

// The common shape the encoders' results are brought to, so compress_image_core can weigh the
// bytes against the source without knowing which format or search produced them.
struct Encoded {
    std::vector<uint8_t> bytes;
    // The quality the bytes were really made at: the clamped request, or the one a target-size
    // search settled on.
    uint8_t quality = 0;
    // Empty for fixed-quality JPEG and WebP; fixed-quality PNG fills it from the quantizer.
    std::optional<uint16_t> palette_size;
};

// Feeds only the dimension check in compress_image_core. GIF would fall into the default, but GIF
// requests have branched off to compress_gif before that check.
OutputFormat output_format_of(CompressFormat format) {
    switch (format) {
        case CompressFormat::Png: return OutputFormat::Png;
        case CompressFormat::Webp: return OutputFormat::Webp;
        default: return OutputFormat::Jpeg;
    }
}

// The source format that the requested format keeps the source bytes for.
std::optional<SourceFormat> same_source_format(CompressFormat format) {
    switch (format) {
        case CompressFormat::Jpeg: return SourceFormat::Jpeg;
        case CompressFormat::Png: return SourceFormat::Png;
        case CompressFormat::Webp: return SourceFormat::Webp;
        // GIF has its own keep rule in compress_gif, based on the engine's output.
        case CompressFormat::Gif: return std::nullopt;
    }
    // Reached only by a value outside the enumerators. An empty optional compares unequal to every
    // source format, so the source would not be kept.
    return std::nullopt;
}

// Only an animated WebP written as WebP keeps more than the first page or frame.
bool keeps_every_frame(const imaging::ImageHeader& header, CompressFormat format) {
    // Both the encoder choice in encode and the dropped-pages warning in compress_image_core ask
    // this, so the two cannot disagree. An animated WebP with 12 pages gives true for WebP output
    // and false for PNG or JPEG output.
    return format == CompressFormat::Webp && header.format == SourceFormat::Webp && header.pages > 1;
}

Encoded from_target(TargetedEncode&& t) { return Encoded{std::move(t.bytes), t.quality, t.palette_size}; }

// The span views the vector inside the optional, so the loaded image that owns the profile must
// outlive it. A missing profile becomes an empty span, which the encoders take as nothing to
// embed.
std::span<const uint8_t> profile_of(const std::optional<std::vector<uint8_t>>& icc_profile) {
    return icc_profile ? std::span<const uint8_t>(*icc_profile) : std::span<const uint8_t>();
}

// Shared by the direct RGB path and the flattened RGBA path. With a byte budget the search picks
// the quality and the quality argument is ignored; only the search can add warnings here.
std::expected<Encoded, std::string> encode_jpeg(const imaging::RgbImage& rgb, const CompressRequest& request,
                                                uint8_t quality, std::span<const uint8_t> icc,
                                                std::span<const uint8_t> exif, std::vector<std::string>& warnings) {
    if (request.target_bytes) {
        auto t = encode_jpeg_to_target(rgb, *request.target_bytes, icc, exif, warnings);
        if (!t) return std::unexpected(t.error());
        return from_target(std::move(*t));
    }
    auto bytes = imaging::encode_jpeg(rgb, quality, icc, exif);
    if (!bytes) return std::unexpected(bytes.error());
    return Encoded{std::move(*bytes), quality, std::nullopt};
}

// Picks the encoder by format, then the search or the single encode by whether a budget is set.
// The animated branch works from the source bytes and the header; the other branches use the
// decoded image.
std::expected<Encoded, std::string> encode(std::span<const uint8_t> source, const imaging::LoadedImage& loaded,
                                           const CompressRequest& request, uint8_t quality,
                                           std::span<const uint8_t> exif, std::vector<std::string>& warnings) {
    const std::span<const uint8_t> icc = profile_of(loaded.icc_profile);
    const imaging::RgbaImage& image = loaded.image;
    switch (request.format) {
        case CompressFormat::Webp: {
            // Must be asked before the still paths below, which would encode just the one decoded
            // picture and lose the animation.
            if (keeps_every_frame(loaded.header, request.format)) {
                if (request.target_bytes) {
                    // Each quality tried encodes the whole animation again, so a budget costs
                    // several times a fixed quality.
                    auto t = encode_animated_webp_to_target(source, loaded.header, *request.target_bytes, icc, exif,
                                                            warnings);
                    if (!t) return std::unexpected(t.error());
                    return from_target(std::move(*t));
                }
                auto bytes = encode_animated_webp(source, loaded.header, quality, icc, exif);
                if (!bytes) return std::unexpected(bytes.error());
                return Encoded{std::move(*bytes), quality, std::nullopt};
            }
            if (request.target_bytes) {
                auto t = encode_webp_to_target(image, *request.target_bytes, icc, exif, warnings);
                if (!t) return std::unexpected(t.error());
                return from_target(std::move(*t));
            }
            auto bytes = imaging::encode_webp(image, quality, icc, exif);
            if (!bytes) return std::unexpected(bytes.error());
            return Encoded{std::move(*bytes), quality, std::nullopt};
        }
        case CompressFormat::Png: {
            if (request.target_bytes) {
                auto t = quantize_png_to_target(image, *request.target_bytes, icc, exif, warnings);
                if (!t) return std::unexpected(t.error());
                return from_target(std::move(*t));
            }
            auto png = quantize_png(image, quality, icc, exif);
            if (!png) return std::unexpected(png.error());
            return Encoded{std::move(png->bytes), quality, png->palette_size};
        }
        // JPEG has no alpha channel, so transparency is blended onto white first. The flattened
        // temporary lives until the call returns.
        case CompressFormat::Jpeg: return encode_jpeg(imaging::flatten_onto_white(image), request, quality, icc, exif, warnings);
        case CompressFormat::Gif: break;  // rebuilt by the GIF engine, never decoded here
    }
    return std::unexpected(std::string("GIF requests are rebuilt by the GIF engine"));
}

// The GIF branch: the engine rebuilds the animation with gifsicle (one thread, as batch items run
// side by side); the source is kept when the rebuild is not smaller.
std::expected<CompressResult, std::string> compress_gif(const CompressRequest& request, const imaging::CancelFlag& cancel,
                                                        const std::filesystem::path& work_dir,
                                                        const imaging::Stopwatch& clock) {
    const std::filesystem::path input(request.input), output(request.output);
    // The mapping has to stay alive to the end of the function: when the source is kept, the bytes
    // written are read straight from it.
    auto mapped = gif::map_gif_file(input);
    if (!mapped) return std::unexpected(mapped.error());
    auto source = gif::parse_gif_blocks(mapped->bytes());
    if (!source) return std::unexpected(source.error());
    const uint8_t quality = clamp_tool_quality(request.quality);
    const auto [lossy, colors] = gif::gif_lossy_for_quality(quality);
    gif::GifEditParams params;
    // The index of the last frame, so nothing is trimmed: 12 frames give 11. The zero case avoids
    // subtracting from an empty count.
    params.trim_end = source->frame_count == 0 ? 0 : source->frame_count - 1;
    params.lossy = lossy;
    params.colors = colors;
    params.optimize_level = 3;
    params.target_bytes = request.target_bytes;

    // An empty work_dir means the caller has no folder to offer; one is then obtained here, and
    // failing to get it ends the request before the engine runs.
    std::filesystem::path dir = work_dir;
    if (dir.empty()) {
        auto fallback = gif::gif_work_dir(std::unexpected(std::string()), gif::kGifWorkFolder);
        if (!fallback) return std::unexpected(fallback.error());
        dir = std::move(*fallback);
    }
    // The engine call takes a list of inputs; a list of one makes the merge a plain rebuild of
    // this file.
    const std::filesystem::path inputs[] = {input};
    auto engine = gif::gif_merge_export(inputs, dir, params, true, cancel, gif::kGifExportTimeoutS);
    if (!engine) return std::unexpected(engine.error());

    CompressResult result;
    result.input = request.input;
    result.format = request.format;
    result.bytes_in = mapped->bytes().size();
    // Set for both outcomes, so a kept GIF still reports the clamped quality, unlike a kept source
    // in compress_image_core.
    result.quality = quality;
    result.warnings = std::move(engine->warnings);
    std::span<const uint8_t> out_bytes = engine->output.bytes;
    // Strictly smaller: a rebuild of exactly the source's size loses and the source is kept.
    if (out_bytes.size() < result.bytes_in) {
        result.width = engine->output.info.width;
        result.height = engine->output.info.height;
        // Taken from what the engine reports having applied, not from params. Without an effective
        // colour limit, the output's own colour count is reported.
        result.palette_size = engine->effective_colors.value_or(engine->output.info.colors);
        result.lossless = engine->effective_lossy == 0;
    } else {
        // Size, palette and lossless flag must switch to the source together with the bytes, or
        // the result would describe the discarded rebuild.
        out_bytes = mapped->bytes();
        result.width = source->width;
        result.height = source->height;
        result.palette_size = source->colors;
        result.lossless = true;
        result.warnings.emplace_back(compress_warnings::kGifKeptOriginal);
        // Comments, names and XMP of the source stay in a kept GIF: say so, as for any kept file.
        if (!request.keep_metadata) result.warnings.emplace_back(compress_warnings::kMetadataKept);
    }
    auto written = imaging::unique_output_path(output, out_bytes, request.overwrite);
    if (!written) return std::unexpected(written.error());
    // The path comes from the write step rather than from the request, so the caller learns where
    // the file really went.
    result.output = imaging::lossy_utf8(written->native());
    result.bytes_out = out_bytes.size();
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

}  // namespace

std::expected<CompressResult, std::string> compress_image_core(const CompressRequest& request,
                                                               const imaging::CancelFlag& cancel,
                                                               const std::filesystem::path& gif_work_dir) {
    // Started before any reading, so the elapsed time covers decode, encode and write.
    const imaging::Stopwatch clock;
    const std::filesystem::path input(request.input), output(request.output);
    if (auto paths = imaging::check_request_paths(input, output); !paths) return std::unexpected(paths.error());
    // Only the GIF rebuild stops on the flag.
    if (request.format == CompressFormat::Gif) return compress_gif(request, cancel, gif_work_dir, clock);

    // The source bytes are held to the end: metadata extraction, the animated encoder and the keep
    // rule all read them after decoding.
    auto source = imaging::read_source_file(input);
    if (!source) return std::unexpected(source.error());
    // A JPEG written from an opaque JPEG source needs no RGBA picture: the flattened pixels come
    // straight out of the decoder.
    std::optional<imaging::LoadedRgbImage> direct;
    // From the end of the loading steps exactly one of direct and loaded is set; each later choice
    // between the two relies on that.
    std::optional<imaging::LoadedImage> loaded;
    if (request.format == CompressFormat::Jpeg) {
        // Two layers: an empty optional means the shortcut does not apply and the RGBA loader
        // takes over, while a held error means decoding failed and ends the request.
        if (auto rgb = imaging::load_opaque_jpeg_rgb(*source, true)) {
            if (!*rgb) return std::unexpected(rgb->error());
            direct = std::move(**rgb);
        }
    }
    if (!direct) {
        auto rgba = imaging::load_image_rgba(*source, true);
        if (!rgba) return std::unexpected(rgba.error());
        loaded = std::move(*rgba);
    }
    // Its plane goes back to the worker for the next item, whatever becomes of this one.
    struct GiveBack {
        // A reference, so the destructor sees the plane as it stands at return. The guard is
        // declared after direct and is therefore destroyed before it, on error returns too.
        std::optional<imaging::LoadedRgbImage>& direct;
        ~GiveBack() {
            if (direct) imaging::give_back_plane(std::move(direct->image.pixels));
        }
    } const give_back{direct};
    // Refers into whichever image was loaded; both outlive its use.
    const imaging::ImageHeader& header = direct ? direct->header : loaded->header;
    // Measured on the decoded pixels, which are already upright, so a quarter-turned source
    // reports its sides swapped.
    const uint32_t width = direct ? direct->image.width : loaded->image.width;
    const uint32_t height = direct ? direct->image.height : loaded->image.height;
    // Checked before encoding, so a picture too large for the format costs no encode or search.
    if (auto ok = imaging::check_output_dimensions(output_format_of(request.format), width, height); !ok)
        return std::unexpected(ok.error());

    std::optional<std::vector<uint8_t>> exif;
    // The pixels are already turned, so EXIF that still asked for a turn would make viewers rotate
    // the picture twice. Without keep_metadata the span below stays empty and no EXIF is embedded.
    if (request.keep_metadata) exif = imaging::extract_exif_upright(*source);
    const std::span<const uint8_t> exif_span = exif ? std::span<const uint8_t>(*exif) : std::span<const uint8_t>();

    CompressResult result;
    result.input = request.input;
    result.format = request.format;
    result.bytes_in = source->size();
    result.width = width;
    result.height = height;
    if (header.pages > 1 && !keeps_every_frame(header, request.format))
        result.warnings.push_back(compress_warnings::pages_dropped(header.pages));
    const uint8_t quality = clamp_tool_quality(request.quality);
    // direct is set only for JPEG requests, so it can skip the format switch in encode. Only the
    // chosen branch is evaluated, so the empty optional is not dereferenced.
    auto encoded = direct ? encode_jpeg(direct->image, request, quality, profile_of(direct->icc_profile), exif_span,
                                        result.warnings)
                          : encode(*source, *loaded, request, quality, exif_span, result.warnings);
    if (!encoded) return std::unexpected(encoded.error());

    // A source already in the requested format and stored upright is kept when the re-encode is no
    // smaller. A turned source never is: the output always holds the upright pixels whose size the
    // result reports, so no reader has to apply the orientation tag. A kept animation keeps all of
    // its frames, so it never drops pages.
    const bool keep_source = same_source_format(request.format) == header.format && header.orientation == 1 &&
                             encoded->bytes.size() >= source->size();
    // A view, not a copy, of either the encode or the source. With a 200000-byte source, a
    // re-encode of 200000 bytes is dropped for the source and one of 199999 is written.
    std::span<const uint8_t> out_bytes = encoded->bytes;
    if (keep_source) {
        out_bytes = *source;
        // Quality and palette size keep their defaults here, because no encoder setting describes
        // the kept bytes.
        result.lossless = true;
        result.warnings.emplace_back(compress_warnings::kKeptOriginalBytes);
        // The scan runs only when the caller wanted metadata gone, since only then is keeping it
        // worth a warning.
        if (!request.keep_metadata && imaging::exif::find_metadata_kinds(*source).any())
            result.warnings.emplace_back(compress_warnings::kMetadataKept);
    } else {
        result.quality = encoded->quality;
        result.palette_size = encoded->palette_size;
        result.lossless = false;
    }

    // Encoded or kept, the bytes reach the disk only here, after every decode and encode failure
    // has already returned.
    auto written = imaging::unique_output_path(output, out_bytes, request.overwrite);
    if (!written) return std::unexpected(written.error());
    result.output = imaging::lossy_utf8(written->native());
    result.bytes_out = out_bytes.size();
    result.elapsed_ms = clock.elapsed_ms();
    return result;
}

}  // namespace morvane::compress
