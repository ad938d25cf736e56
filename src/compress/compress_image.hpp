// Compression of one image file: JPEG, PNG (always lossy, through the palette quantiser) and WebP
// re-encoded in process, with an optional byte budget; a re-encode that is not smaller than a
// source already in the requested format gives way to the untouched source bytes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "compress/records.hpp"
#include "imaging/batch/cancel_flag.hpp"

namespace morvane::compress {

/// Reads `input`, encodes it and writes the bytes through output placement; returns what was
/// written. `cancel` is the batch's flag (none for a single request); only a GIF rebuild looks at
/// it. A GIF is rebuilt by the GIF engine in `gif_work_dir`, the caller's private work folder
/// (empty: a folder private to this process); a rebuild that is not smaller keeps the source.
///
/// Failures (nothing is written): "refusing to overwrite the source image"; "cannot read <path>:
/// <cause>"; the loader's, the size check's and the encoders' messages, including those of the
/// lossy PNG encoder; the output placement's messages. An unreachable `target_bytes` is no failure:
/// the quality-10 output is written with a warning.
///
/// Warnings, in order: pages_dropped when the source has several pages or frames and the output
/// keeps only the first (everything but an animated WebP written as WebP, which stays animated);
/// the target search's; then kKeptOriginalBytes and, when `keep_metadata` is off and the kept bytes
/// carry EXIF, XMP, IPTC or an ICC profile, kMetadataKept. For GIF: the GIF engine's, then
/// kGifKeptOriginal and, with `keep_metadata` off, kMetadataKept.
std::expected<CompressResult, std::string> compress_image_core(const CompressRequest& request,
                                                               const imaging::CancelFlag& cancel = {},
                                                               const std::filesystem::path& gif_work_dir = {});

}  // namespace morvane::compress
