// Compression of an animated WebP into an animated WebP: every frame decoded, made upright and put
// through the loader's colour step, then re-encoded lossy at one quality with the source's frame
// timing and loop count. Frames are streamed from decoder to encoder, never all held at once, and
// where the source stores frames as rectangles smaller than the canvas each is re-encoded as its
// own rectangle.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "compress/records.hpp"
#include "imaging/image_header.hpp"

namespace morvane::compress {

/// As many frames as the GIF tool takes; the work grows with every frame.
inline constexpr uint32_t kMaxAnimatedWebpFrames = 2000;
inline constexpr const char* kAnimatedWebpFrameLimit = "animated WebP exceeds the 2000-frame safety limit";

/// `source` is the file's bytes and `header` its probe (an animated WebP: pages above 1). The
/// canvas is turned by the header's orientation like the loader turns a still; the source's profile
/// is applied per frame as the loader's colour step does with a kept wide gamut, and `icc_profile`
/// and `exif` (empty: none) are embedded as encode_webp does. An upright source that stores some
/// frame as a smaller rectangle keeps its frames as stored (place, duration, disposal, blending),
/// each re-encoded at its own size; any other goes through libwebp's animation encoder on full
/// canvases. Failures: kAnimatedWebpFrameLimit for more than kMaxAnimatedWebpFrames frames,
/// checked before any frame is decoded; "cannot decode WebP: <cause>" and "WebP encode failed: <cause>".
std::expected<std::vector<uint8_t>, std::string> encode_animated_webp(std::span<const uint8_t> source,
                                                                      const imaging::ImageHeader& header,
                                                                      uint8_t quality,
                                                                      std::span<const uint8_t> icc_profile,
                                                                      std::span<const uint8_t> exif);

/// The target-size search of the stills (search_target_quality) over encode_animated_webp: the
/// whole animation is encoded once per quality tried.
std::expected<TargetedEncode, std::string> encode_animated_webp_to_target(std::span<const uint8_t> source,
                                                                          const imaging::ImageHeader& header,
                                                                          uint64_t budget,
                                                                          std::span<const uint8_t> icc_profile,
                                                                          std::span<const uint8_t> exif,
                                                                          std::vector<std::string>& warnings);

}  // namespace morvane::compress
