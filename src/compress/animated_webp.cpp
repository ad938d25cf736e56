// encode_animated_webp: count the frames, then per frame, as its stored rectangle or as the composed
// canvas: colour step, orientation, encode; end the last frame where the source ends it; embed
// profile and EXIF.
#include "compress/animated_webp.hpp"

#include <optional>

#include "compress/target_size.hpp"
#include "imaging/codecs/webp_codec.hpp"
#include "imaging/colour/colour_profile.hpp"
#include "imaging/encoders/webp_animation_writer.hpp"
#include "imaging/encoders/webp_container.hpp"
#include "imaging/orientation_transform.hpp"

namespace morvane::compress {

namespace {

// The embedding that encode_webp does for a still: a container that cannot be rebuilt keeps the
// animation without them.
std::vector<uint8_t> with_metadata(std::vector<uint8_t> bytes, const imaging::ImageHeader& header,
                                   std::span<const uint8_t> icc_profile, std::span<const uint8_t> exif) {
    if (icc_profile.empty() && exif.empty()) return bytes;
    if (auto rebuilt = imaging::encoders::rebuild_webp_container(bytes, header.width, header.height, icc_profile, exif))
        return std::move(*rebuilt);
    return bytes;
}

// Each stored rectangle through the colour step and the encoder alone; the source's drawing of
// them (places, durations, disposal, blending) is kept as it is, so nothing needs the canvas.
std::expected<std::vector<uint8_t>, std::string> encode_rectangles(imaging::codecs::WebpStoredFrameReader& reader,
                                                                   const std::optional<std::vector<uint8_t>>& profile,
                                                                   uint8_t quality) {
    const imaging::codecs::WebpAnimationInfo& info = reader.info();
    auto writer = imaging::encoders::WebpStoredFrameWriter::create(info.canvas_width, info.canvas_height,
                                                                   info.loop_count, info.background, float(quality));
    if (!writer) return std::unexpected("WebP encode failed: " + writer.error());
    while (true) {
        auto frame = reader.next();
        if (!frame) return std::unexpected("cannot decode WebP: " + frame.error());
        if (!*frame) break;
        (*frame)->image = imaging::apply_colour_profile(std::move((*frame)->image), profile, true).image;
        if (auto added = writer->add_frame(**frame); !added) return std::unexpected("WebP encode failed: " + added.error());
    }
    auto bytes = writer->finish();
    if (!bytes) return std::unexpected("WebP encode failed: " + bytes.error());
    return std::move(*bytes);
}

// Every frame composed on the full canvas and turned upright, then handed to libwebp's animation
// encoder, which finds what changed from frame to frame.
std::expected<std::vector<uint8_t>, std::string> encode_canvases(std::span<const uint8_t> source,
                                                                 const imaging::ImageHeader& header,
                                                                 const std::optional<std::vector<uint8_t>>& profile,
                                                                 uint8_t quality) {
    auto reader = imaging::codecs::WebpAnimationReader::open(source);
    if (!reader) return std::unexpected("cannot decode WebP: " + reader.error());
    const imaging::codecs::WebpAnimationInfo& info = reader->info();
    auto writer = imaging::encoders::WebpAnimationWriter::create(header.width, header.height, info.loop_count,
                                                                 info.background, float(quality));
    if (!writer) return std::unexpected("WebP encode failed: " + writer.error());
    int start_ms = 0;
    while (true) {
        auto frame = reader->next();
        if (!frame) return std::unexpected("cannot decode WebP: " + frame.error());
        if (!*frame) break;
        // The loader's steps for a still, in its order: colour first, then upright.
        imaging::RgbaImage image = imaging::apply_colour_profile(std::move((*frame)->image), profile, true).image;
        image = imaging::apply_exif_orientation(std::move(image), header.orientation);
        if (auto added = writer->add_frame(image.pixels, start_ms); !added)
            return std::unexpected("WebP encode failed: " + added.error());
        start_ms = (*frame)->end_ms;
    }
    auto bytes = writer->finish(start_ms);
    if (!bytes) return std::unexpected("WebP encode failed: " + bytes.error());
    return std::move(*bytes);
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> encode_animated_webp(std::span<const uint8_t> source,
                                                                      const imaging::ImageHeader& header,
                                                                      uint8_t quality,
                                                                      std::span<const uint8_t> icc_profile,
                                                                      std::span<const uint8_t> exif) {
    // Frame headers only, before any frame is decoded.
    auto stored = imaging::codecs::WebpStoredFrameReader::open(source);
    if (!stored) return std::unexpected("cannot decode WebP: " + stored.error());
    if (stored->info().frame_count > kMaxAnimatedWebpFrames) return std::unexpected(std::string(kAnimatedWebpFrameLimit));

    const std::optional<std::vector<uint8_t>> profile = imaging::extract_icc_profile(source, imaging::SourceFormat::Webp);
    // A turned canvas would move the rectangles to odd places that WebP cannot store; frames that
    // all fill the canvas are worth libwebp's search for the part that changed.
    const bool upright = header.orientation < 2 || header.orientation > 8;
    auto bytes = upright && !stored->every_frame_fills_canvas() ? encode_rectangles(*stored, profile, quality)
                                                                : encode_canvases(source, header, profile, quality);
    if (!bytes) return std::unexpected(bytes.error());
    return with_metadata(std::move(*bytes), header, icc_profile, exif);
}

std::expected<TargetedEncode, std::string> encode_animated_webp_to_target(std::span<const uint8_t> source,
                                                                          const imaging::ImageHeader& header,
                                                                          uint64_t budget,
                                                                          std::span<const uint8_t> icc_profile,
                                                                          std::span<const uint8_t> exif,
                                                                          std::vector<std::string>& warnings) {
    return search_target_quality(
        budget,
        [&](uint8_t quality) -> std::expected<TargetedEncode, std::string> {
            auto bytes = encode_animated_webp(source, header, quality, icc_profile, exif);
            if (!bytes) return std::unexpected(bytes.error());
            return TargetedEncode{std::move(*bytes), quality, std::nullopt};
        },
        warnings);
}

}  // namespace morvane::compress
