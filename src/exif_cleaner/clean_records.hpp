// The records of metadata cleaning: what one file's cleaning is asked to do, what it did, and the
// batch item that carries it to the reply and the progress event; plain values, no JSON here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exif_cleaner/rewrite.hpp"
#include "imaging/source_format.hpp"

namespace morvane::exif_cleaner {

/// What happens to a HEIC source, which nothing here writes back as HEIC.
enum class HeicWindowsPolicy : uint8_t { ConvertToJpeg, Skip };

enum class ExifSkipReason : uint8_t { AlreadyClean, NoGpsFound, HeicWriteUnsupportedOnWindows };

struct ExifCleanRequest {
    std::string input;
    /// The path wanted for a file saved as new; the input itself when cleaning in place.
    std::string output;
    ExifCleanMode mode = ExifCleanMode::All;
    bool keep_icc = true;
    OrientationPolicy orientation_policy = OrientationPolicy::KeepMinimalTag;
    /// Replace the source, when `output` names it and the format stays the same.
    bool overwrite = false;
    HeicWindowsPolicy heic_windows_policy = HeicWindowsPolicy::ConvertToJpeg;
};

/// The one warning a cleaning may carry, as its wire text.
inline constexpr const char* kWarningOrientationBaked = "orientationBaked";
inline constexpr const char* kWarningHeicConvertedToJpeg = "heicConvertedToJpeg";
inline constexpr const char* kWarningTiffFallbackPng = "tiffFallbackPng";
/// Mode GpsOnly: a PNG raw EXIF or XMP profile was dropped whole, camera data and all, because its
/// location could not be taken out of it without loss.
inline constexpr const char* kWarningRawProfileDropped = "rawProfileDropped";

struct ExifCleanResult {
    std::string input;
    std::string output;
    bool overwritten = false;
    bool skipped = false;
    std::optional<ExifSkipReason> skip_reason;
    imaging::SourceFormat source_format = imaging::SourceFormat::Jpeg;
    imaging::SourceFormat output_format = imaging::SourceFormat::Jpeg;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint64_t metadata_removed_bytes = 0;
    bool lossless = true;
    bool icc_preserved = false;
    bool orientation_preserved = true;
    uint64_t elapsed_ms = 0;
    std::vector<std::string> warnings;
};

/// One request of a cleaning batch; a cancelled item has neither outcome nor error.
struct ExifCleanBatchItem {
    uint64_t index = 0;
    uint64_t total = 0;
    std::string input;
    std::optional<ExifCleanResult> outcome;
    std::optional<std::string> error;
    bool cancelled = false;
};

}  // namespace morvane::exif_cleaner
