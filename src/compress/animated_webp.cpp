// encode_animated_webp: open the animation, then per frame: colour step, orientation, encode at the
// frame's start time; end the last frame where the source ends it; embed profile and EXIF.
#include "compress/animated_webp.hpp"

#include <optional>

#include "compress/target_size.hpp"
#include "imaging/codecs/webp_codec.hpp"
#include "imaging/colour/colour_profile.hpp"
#include "imaging/encoders/webp_animation_writer.hpp"
#include "imaging/encoders/webp_container.hpp"
#include "imaging/orientation_transform.hpp"

namespace morvane::compress {

std::expected<std::vector<uint8_t>, std::string> encode_animated_webp(std::span<const uint8_t> source,
                                                                      const imaging::ImageHeader& header,
                                                                      uint8_t quality,
                                                                      std::span<const uint8_t> icc_profile,
                                                                      std::span<const uint8_t> exif) {
    auto reader = imaging::codecs::WebpAnimationReader::open(source);
    if (!reader) return std::unexpected("cannot decode WebP: " + reader.error());
    const imaging::codecs::WebpAnimationInfo& info = reader->info();
    auto writer = imaging::encoders::WebpAnimationWriter::create(header.width, header.height, info.loop_count,
                                                                 info.background, float(quality));
    if (!writer) return std::unexpected("WebP encode failed: " + writer.error());

    const std::optional<std::vector<uint8_t>> source_profile =
        imaging::extract_icc_profile(source, imaging::SourceFormat::Webp);
    int start_ms = 0;
    while (true) {
        auto frame = reader->next();
        if (!frame) return std::unexpected("cannot decode WebP: " + frame.error());
        if (!*frame) break;
        // The loader's steps for a still, in its order: colour first, then upright.
        imaging::RgbaImage image =
            imaging::apply_colour_profile(std::move((*frame)->image), source_profile, true).image;
        image = imaging::apply_exif_orientation(std::move(image), header.orientation);
        if (auto added = writer->add_frame(image.pixels, start_ms); !added)
            return std::unexpected("WebP encode failed: " + added.error());
        start_ms = (*frame)->end_ms;
    }
    auto bytes = writer->finish(start_ms);
    if (!bytes) return std::unexpected("WebP encode failed: " + bytes.error());
    if (icc_profile.empty() && exif.empty()) return bytes;
    if (auto rebuilt =
            imaging::encoders::rebuild_webp_container(*bytes, header.width, header.height, icc_profile, exif))
        return std::move(*rebuilt);
    return bytes;  // as encode_webp: a container that cannot be rebuilt keeps the animation without them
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
