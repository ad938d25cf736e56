// The metadata inspection of one image file: container scan, header probe and EXIF fields turned
// into the report a user reads (facts, grouped rows, raw tags, GPS, risk flags) and the two
// decisions the cleaner takes from it (anything to remove; location present).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exif_cleaner/inspect_records.hpp"
#include "imaging/batch/cancel_flag.hpp"
#include "imaging/exif/byte_source.hpp"
#include "imaging/exif/exif_fields.hpp"
#include "imaging/image_header.hpp"

namespace morvane::exif_cleaner {

/// Reads the file through a FileSource (headers only, never the whole of a large file). Fails with
/// "cannot read " + path + ": " + the cause, or with the unrecognised-format text.
std::expected<ExifInspectReport, std::string> exif_inspect_file(const std::string& path);

/// The report of bytes in memory (the cleaner's output before it is written); the header comes
/// from probe_image_bytes.
std::expected<ExifInspectReport, std::string> inspect_metadata(const std::string& path, std::span<const uint8_t> bytes);

/// The same over any source, with the header already probed (nothing when the probe failed).
std::expected<ExifInspectReport, std::string> inspect_source(const std::string& path, imaging::exif::ByteSource& source,
                                                             const std::optional<imaging::ImageHeader>& header);

/// Display text of a field, trimmed, one pair of enclosing double quotes removed.
std::string field_display_text(const imaging::exif::ExifField& field);
std::string field_display_text_with_unit(const imaging::exif::ExifField& field);

/// Decimal degrees of a RATIONAL coordinate of at least three components; negative for a
/// reference starting S or W.
std::optional<double> gps_coordinate(const imaging::exif::ExifField& field, std::optional<std::string> reference);

/// Whether any field of these blocks lies in a GPS directory (of any directory index).
bool exif_fields_have_gps(const imaging::exif::ExifFields& fields);

/// The inspection batch: one item per path in request order, each emitted when finished; paths
/// reached after the flag was set come back cancelled.
using InspectEmit = std::function<void(const ExifInspectBatchItem&)>;
std::vector<ExifInspectBatchItem> run_batch_exif_inspect(const std::vector<std::string>& paths, size_t workers,
                                                         imaging::CancelFlag cancel, const InspectEmit& emit);

}  // namespace morvane::exif_cleaner
