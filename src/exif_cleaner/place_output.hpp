// Where a cleaned file goes: in place of its source through a hidden temporary file beside it, or
// saved as new under the wanted name or its first free numbered sibling, never replacing a file.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "exif_cleaner/clean_records.hpp"
#include "imaging/output/replace_file.hpp"
#include "imaging/source_format.hpp"

namespace morvane::exif_cleaner {

/// Attempts at a free temporary name before an in-place replacement gives up.
inline constexpr uint32_t kCleanTemporaryAttempts = 1000;

/// ".morvane-exif-tmp-" + process id + "-" + n.
std::string exif_clean_temporary_name(uint64_t n);

/// The value the process-wide temporary-name counter gives next (it starts at 1 and only grows).
uint64_t peek_exif_clean_temporary_counter();

/// The file extension of a written format: "jpg", "png", "webp", "tiff" (HEIC is never written).
const char* clean_output_extension(imaging::SourceFormat format);

struct PlacedOutput {
    std::string output;  ///< the path written, as text (ill-formed UTF-8 replaced by U+FFFD)
    bool overwritten = false;
};

/// Replaces the source only when `overwrite` is on, the format is unchanged and `output` names the
/// input; otherwise saves as new (the extension follows a changed format), refusing an output that
/// names the source. A file made new takes `source_mode`'s permission bits.
std::expected<PlacedOutput, std::string> place_clean_output(const ExifCleanRequest& request,
                                                            imaging::SourceFormat source_format,
                                                            imaging::SourceFormat output_format,
                                                            std::span<const uint8_t> bytes, uint32_t source_mode);
/// The same with the content written by `write`.
std::expected<PlacedOutput, std::string> place_clean_output(const ExifCleanRequest& request,
                                                            imaging::SourceFormat source_format,
                                                            imaging::SourceFormat output_format,
                                                            const imaging::ContentWriter& write,
                                                            uint32_t source_mode);

}  // namespace morvane::exif_cleaner
