// One picture encoded in the output format a tool's request names, the way every tool that writes a
// new image does it: JPEG flattened onto the request's background, PNG lossless, WebP at the quality.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "imaging/colour_strings.hpp"
#include "imaging/encoders/encoders.hpp"

namespace morvane::imaging {

struct EncodedPicture {
    std::vector<uint8_t> bytes;
    /// JPEG only: some pixel was not opaque, so the background shows through in the output.
    bool flattened = false;
};

/// `quality` is used as given (callers clamp it); the ICC profile and EXIF block are embedded as the
/// encoders do; `grey` goes to the PNG and JPEG encoders (WebP has no grey form). The encoders'
/// messages are the failures.
std::expected<EncodedPicture, std::string> encode_for_format(OutputFormat format, const RgbaImage& image,
                                                             uint8_t quality, RgbColor background,
                                                             std::span<const uint8_t> icc_profile = {},
                                                             std::span<const uint8_t> exif = {},
                                                             GreyOutput grey = GreyOutput::Never);

}  // namespace morvane::imaging
