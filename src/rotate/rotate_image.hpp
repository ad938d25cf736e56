// One file turned and mirrored: decoded upright, turned, encoded and written as a new file or,
// when the output names the source, over it through a temporary file beside it.
#pragma once

#include <expected>
#include <string>

#include "rotate/records.hpp"

namespace morvane::rotate {

/// Failures, in the order checked (nothing is written by any of them):
///  - "refusing to overwrite the source image" (output names the input, overwrite off; the file
///    is not read);
///  - the colour parser's message; "cannot read <path>: <cause>"; the loader's messages;
///  - in place only: "cannot overwrite <path> in place: animated or multi-page image", and
///    "cannot overwrite <path> in place: output format differs from the source" (the source would
///    lose its other frames, or keep its name over bytes of another format);
///  - "unsupported rotation angle: <angle>"; the size check's and the encoders' messages;
///  - in place: "cannot create <folder>: <cause>", "cannot create temporary file: <cause>",
///    "cannot write <output>: <cause>", "cannot replace <output>: <cause>", "cannot allocate a
///    temporary file to overwrite <output>"; otherwise the output placement's messages.
/// A new file carries no EXIF block; an in-place overwrite keeps the source's EXIF block with its
/// orientation set to 1 and its pixel dimensions set to the output's, so capture date, camera and
/// location survive the turn.
std::expected<RotateResult, std::string> rotate_image_file(const RotateRequest& request);

/// The name of the n-th temporary file of an in-place overwrite in this process.
std::string rotate_temporary_name(uint64_t n);

}  // namespace morvane::rotate
