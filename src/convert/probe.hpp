// What the conversion screen shows before any conversion: header facts of a list of paths, and of
// the image files in one folder, read from the headers without decoding pixels.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/records.hpp"

namespace morvane::convert {

/// The format a file name claims: "jpg"/"jpeg", "png", "webp", "heic"/"heif", "tif"/"tiff",
/// ASCII letters compared in lower case; nothing for any other extension or none.
std::optional<SourceFormat> source_format_of_extension(const std::filesystem::path& name);

/// One entry per path, in order; never fails as a whole. A path holding a NUL gets kPathHasNul and
/// a path whose metadata cannot be read "cannot read <path>: <cause>", both with no format; a file
/// whose header cannot be read gets the probe's message and the format of its extension. Either way
/// the sizes and counts are 0.
std::vector<ProbedImage> probe_images_job(std::span<const std::string> paths);

/// The folder's own regular files (links followed) whose extension names a format, probed, sorted
/// by Unicode lower-cased name (byte order, stable). A file whose header cannot be read is listed as
/// 0 x 0, 1 page, 8 bits, no alpha, with the format of its extension. Fails only when the folder or
/// one of its entries cannot be read: "cannot read <folder>: <cause>", or with kPathHasNul for a
/// folder path holding a NUL.
std::expected<std::vector<ConvertibleImage>, std::string> list_convertible_images_job(
    const std::filesystem::path& dir);

}  // namespace morvane::convert
