// Metadata cleaning of one image file: inspect, skip what has nothing to remove, rewrite the
// container (JPEG, PNG, WebP) or re-encode it (a baked rotation, TIFF, HEIC), check the cleaned
// bytes in memory, then save them as new or put them in place of the source.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "exif_cleaner/clean_records.hpp"
#include "imaging/batch/cancel_flag.hpp"

namespace morvane::exif_cleaner {

/// The refusal when the in-memory check of the cleaned bytes still finds a location.
inline constexpr const char* kLocationStillPresent = "location data still present after cleaning; nothing was written";
/// The refusal of a TIFF of several images, whose re-encoding would keep only the first.
inline constexpr const char* kTiffSeveralPages = "cleaning would keep only the first page of this TIFF";

/// Cleans `request.input` as the request says. The source changes only through the final move of
/// an in-place replacement; every failure is a text and leaves nothing behind.
std::expected<ExifCleanResult, std::string> exif_clean_file(const ExifCleanRequest& request);

/// The cleaning batch: one item per request in request order, each emitted when finished;
/// requests reached after the flag was set come back cancelled without running.
using CleanEmit = std::function<void(const ExifCleanBatchItem&)>;
std::vector<ExifCleanBatchItem> run_batch_exif_clean(const std::vector<ExifCleanRequest>& requests, size_t workers,
                                                     imaging::CancelFlag cancel, const CleanEmit& emit);

}  // namespace morvane::exif_cleaner
