// Conversion of one image file to JPEG, PNG or WebP: decoded upright with a kept wide-gamut
// profile, transparency flattened onto the request's background for JPEG, never any EXIF block.
#pragma once

#include <expected>
#include <string>

#include "convert/records.hpp"

namespace morvane::convert {

/// Failures, in the order checked (nothing is written): "refusing to overwrite the source image";
/// the colour parser's "invalid background color: <text>" (before the file is read); "cannot read
/// <path>: <cause>"; the loader's, the size check's and the encoders' messages; the output
/// placement's messages.
std::expected<ConvertResult, std::string> convert_image_file(const ConvertRequest& request);

}  // namespace morvane::convert
