// Where a tool's encoded bytes land: the requested path, or without overwrite the first free name
// derived from it (photo.jpg, photo-2.jpg, ..., photo-9999.jpg). Knows nothing of image formats.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "imaging/helpers/path_text.hpp"
#include "imaging/output/replace_file.hpp"

namespace morvane::imaging {

inline constexpr uint32_t kMaxOutputCandidates = 9999;

/// An empty output would otherwise be refused by the system as "cannot write : No such file or
/// directory", or, once numbered or given an extension ("-2", ".png"), written in the working folder.
inline constexpr std::string_view kOutputPathEmpty = "output path is empty";

/// The refusals of an output path that need no work first, in this order: kOutputPathEmpty,
/// kPathHasNul when it holds a NUL, "output path is a folder: " + output when it names an existing
/// folder (links followed; "/" is one), which no numbered name could make a file of.
std::expected<void, std::string> check_output_path(const std::filesystem::path& output);

/// A tool's first step on its request's two paths, before it reads anything: kPathHasNul when
/// either holds a NUL, "refusing to overwrite the source image" when both name the same file
/// (same_file_path), then check_output_path's empty and folder refusals.
std::expected<void, std::string> check_request_paths(const std::filesystem::path& input,
                                                     const std::filesystem::path& output);

/// check_output_path, then creates the missing folders above `output`, then writes `bytes` and
/// returns the path written.
///  - overwrite: the file at `output` is replaced through a temporary file in its folder (its mode
///    bits kept), so a failed write leaves the old file as it was.
///  - otherwise: candidates 1..9999 (numbered_output_path) are each opened create-new, so an
///    existing file is never touched and two racing writers never get the same name; a failed write
///    deletes the partial file.
/// Messages: check_output_path's, "cannot create <folder>: <cause>", "cannot write <path>: <cause>",
/// "cannot find an available output filename for <output>".
std::expected<std::filesystem::path, std::string> unique_output_path(const std::filesystem::path& output,
                                                                     std::span<const uint8_t> bytes, bool overwrite);

/// Mode bits of a file made new (the umask still applies).
inline constexpr uint32_t kNewOutputFileMode = 0644;

/// The same, a file made new getting `new_file_mode` (its permission bits, less the umask) from
/// the moment it exists: a copy of a private file is never readable by others, even briefly.
std::expected<std::filesystem::path, std::string> unique_output_path(const std::filesystem::path& output,
                                                                     std::span<const uint8_t> bytes, bool overwrite,
                                                                     uint32_t new_file_mode);

/// The same with the content written by `write` into each file it makes.
std::expected<std::filesystem::path, std::string> unique_output_path(const std::filesystem::path& output,
                                                                     const ContentWriter& write, bool overwrite,
                                                                     uint32_t new_file_mode);

/// Candidate k: `output` itself for k <= 1, else the file name made stem-k.ext, or stem-k when the
/// name has no extension. The stem ends at the last dot; a name whose only dot is its first
/// character (".hidden") has no extension; "archive.tar.gz" gives "archive.tar-2.gz". Stem and
/// extension are taken as UTF-8 with ill-formed bytes replaced by U+FFFD.
std::filesystem::path numbered_output_path(const std::filesystem::path& output, uint32_t k);

}  // namespace morvane::imaging
