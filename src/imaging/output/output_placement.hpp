// Where a tool's encoded bytes land: the requested path, or without overwrite the first free name
// derived from it (photo.jpg, photo-2.jpg, ..., photo-9999.jpg). Knows nothing of image formats.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace morvane::imaging {

inline constexpr uint32_t kMaxOutputCandidates = 9999;

/// Creates the missing folders above `output`, then writes `bytes` and returns the path written.
///  - overwrite: the file at `output` is replaced through a temporary file in its folder (its mode
///    bits kept), so a failed write leaves the old file as it was.
///  - otherwise: candidates 1..9999 (numbered_output_path) are each opened create-new, so an
///    existing file is never touched and two racing writers never get the same name; a failed write
///    deletes the partial file.
/// Messages: "cannot create <folder>: <cause>", "cannot write <path>: <cause>",
/// "cannot find an available output filename for <output>".
std::expected<std::filesystem::path, std::string> unique_output_path(const std::filesystem::path& output,
                                                                     std::span<const uint8_t> bytes, bool overwrite);

/// Candidate k: `output` itself for k <= 1, else the file name made stem-k.ext, or stem-k when the
/// name has no extension. The stem ends at the last dot; a name whose only dot is its first
/// character (".hidden") has no extension; "archive.tar.gz" gives "archive.tar-2.gz". Stem and
/// extension are taken as UTF-8 with ill-formed bytes replaced by U+FFFD.
std::filesystem::path numbered_output_path(const std::filesystem::path& output, uint32_t k);

}  // namespace morvane::imaging
