// JSON forms of the EXIF tool's records: the inspection report with its rows, raw tags and GPS,
// the cleaning request and result, and the batch items of the replies and progress events.
// Members that are absent are left out.
#pragma once

#include "app/imaging_results.hpp"
#include "exif_cleaner/clean_records.hpp"
#include "exif_cleaner/inspect_records.hpp"
#include "json/options.hpp"
#include "json/record.hpp"

namespace morvane::exif_cleaner {

// The strings are the contract with the page and are independent of the C++ spelling, so an
// enumerator can be renamed without changing the JSON. A new enumerator needs its own row here to
// have a JSON name.
inline const auto& json_table(json::Tag<RiskFlag>) {
    static const auto table = json::options<RiskFlag>({{"gps", RiskFlag::Gps},
                                                       {"device", RiskFlag::Device},
                                                       {"thumbnail", RiskFlag::Thumbnail},
                                                       {"datetime", RiskFlag::Datetime},
                                                       {"software", RiskFlag::Software},
                                                       {"aiParams", RiskFlag::AiParams}});
    return table;
}

inline const auto& json_table(json::Tag<MetadataItem>) {
    // The two flags are written only when true. An item with sensitive set and multiline unset
    // gets "sensitive":true and no "multiline", so a reader has to take a missing flag as false.
    static const auto table = json::record<MetadataItem>(
        "MetadataItem", json::member("key", &MetadataItem::key), json::member("rawName", &MetadataItem::raw_name),
        json::member("value", &MetadataItem::value), json::written_when_true("sensitive", &MetadataItem::sensitive),
        json::written_when_true("multiline", &MetadataItem::multiline));
    return table;
}

inline const auto& json_table(json::Tag<RawTag>) {
    // The ifd goes out with the number because a tag id is unique only within its directory: in
    // EXIF, id 1 is the latitude reference in the GPS directory but the interoperability index in
    // the interoperability one.
    static const auto table = json::record<RawTag>("RawTag", json::member("ifd", &RawTag::ifd),
                                                   json::member("tagId", &RawTag::tag_id),
                                                   json::member("name", &RawTag::name),
                                                   json::member("value", &RawTag::value));
    return table;
}

inline const auto& json_table(json::Tag<GpsInfo>) {
    // A position consists of latitude, longitude and the formatted text, which are always written.
    // Altitude and time depend on the source and are dropped by absence, not by value, so an
    // altitude of 0 that is present is still written.
    static const auto table = json::record<GpsInfo>(
        "GpsInfo", json::member("latitude", &GpsInfo::latitude), json::member("longitude", &GpsInfo::longitude),
        json::member("formatted", &GpsInfo::formatted),
        json::left_out_when_absent("altitudeMeters", &GpsInfo::altitude_meters),
        json::left_out_when_absent("timestampUtc", &GpsInfo::timestamp_utc));
    return table;
}

inline const auto& json_table(json::Tag<MetadataGroups>) {
    // All groups are plain members, so a group without rows keeps its key and the page can read
    // each one without testing for it first.
    static const auto table = json::record<MetadataGroups>(
        "MetadataGroups", json::member("gps", &MetadataGroups::gps), json::member("camera", &MetadataGroups::camera),
        json::member("datetimeSoftware", &MetadataGroups::datetime_software),
        json::member("fileColor", &MetadataGroups::file_color), json::member("xmpIptc", &MetadataGroups::xmp_iptc),
        json::member("aiParams", &MetadataGroups::ai_params));
    return table;
}

inline const auto& json_table(json::Tag<ExifInspectReport>) {
    using R = ExifInspectReport;
    // The flags and the data they announce are written independently: "hasGps" is always there
    // while "gps" may be left out, and "iccBytes" is written even when no profile name is known. A
    // reader should test for the optional keys themselves. The top-level "gps" is also a different
    // member from the "gps" inside "groups".
    static const auto table = json::record<R>(
        "ExifInspectReport", json::member("path", &R::path), json::member("format", &R::format),
        json::member("width", &R::width), json::member("height", &R::height),
        json::member("orientation", &R::orientation), json::member("sizeBytes", &R::size_bytes),
        json::member("metadataBytes", &R::metadata_bytes), json::member("hasIccProfile", &R::has_icc_profile),
        json::left_out_when_absent("iccProfileName", &R::icc_profile_name), json::member("iccBytes", &R::icc_bytes),
        json::member("hasEmbeddedThumbnail", &R::has_embedded_thumbnail),
        json::member("embeddedThumbnailBytes", &R::embedded_thumbnail_bytes),
        json::member("isAnimated", &R::is_animated), json::member("riskFlags", &R::risk_flags),
        json::member("hasRemovableAll", &R::has_removable_all), json::member("hasGps", &R::has_gps),
        json::left_out_when_absent("gps", &R::gps), json::left_out_when_absent("cameraSummary", &R::camera_summary),
        json::member("groups", &R::groups), json::member("rawTags", &R::raw_tags));
    return table;
}

/// A failed item has no "report", a successful one no "error"; a cancelled one neither.
inline const auto& json_table(json::Tag<ExifInspectBatchItem>) {
    using I = ExifInspectBatchItem;
    // "index" and "total" are written for every item, whatever its outcome, so progress can be
    // counted from any single event. "cancelled" is always written too, which explains an item
    // that has neither a report nor an error.
    static const auto table = json::record<I>(
        "ExifInspectBatchItem", json::member("index", &I::index), json::member("total", &I::total),
        json::member("path", &I::path), json::left_out_when_absent("report", &I::report),
        json::left_out_when_absent("error", &I::error), json::member("cancelled", &I::cancelled));
    return table;
}

inline const auto& json_table(json::Tag<ExifCleanMode>) {
    // "all" and "gpsOnly" are the two accepted spellings. Which one applies when the request gives
    // none is decided by the request's defaults, not by the order of the rows.
    static const auto table = json::options<ExifCleanMode>({{"all", ExifCleanMode::All}, {"gpsOnly", ExifCleanMode::GpsOnly}});
    return table;
}

inline const auto& json_table(json::Tag<OrientationPolicy>) {
    // The policy is read from the request as a choice made beforehand. Whether the orientation was
    // in fact kept is reported separately, as "orientationPreserved" in the result.
    static const auto table = json::options<OrientationPolicy>(
        {{"keepMinimalTag", OrientationPolicy::KeepMinimalTag}, {"bakePixels", OrientationPolicy::BakePixels}});
    return table;
}

inline const auto& json_table(json::Tag<HeicWindowsPolicy>) {
    // This choice belongs to the request; the matching outcome is visible in the result through
    // "outputFormat" or "skipReason".
    static const auto table = json::options<HeicWindowsPolicy>(
        {{"convertToJpeg", HeicWindowsPolicy::ConvertToJpeg}, {"skip", HeicWindowsPolicy::Skip}});
    return table;
}

inline const auto& json_table(json::Tag<ExifSkipReason>) {
    // These names appear only in results, under "skipReason". Renaming a string breaks any page
    // text chosen by it, although the C++ code still compiles.
    static const auto table = json::options<ExifSkipReason>(
        {{"alreadyClean", ExifSkipReason::AlreadyClean},
         {"noGpsFound", ExifSkipReason::NoGpsFound},
         {"heicWriteUnsupportedOnWindows", ExifSkipReason::HeicWriteUnsupportedOnWindows}});
    return table;
}

/// Only the two paths are required (null refused); the options take the defaults a user expects.
inline const auto& json_table(json::Tag<ExifCleanRequest>) {
    using Q = ExifCleanRequest;
    // The defaults come from a default-constructed request, so the struct stays the one place that
    // defines them and JSON cannot drift from C++ callers. It must stand before the table, whose
    // initialiser reads it.
    static const Q d{};
    // For example, {"input":"a.jpg","output":"b.jpg"} is a complete request: mode, keepIcc,
    // orientationPolicy, overwrite and heicWindowsPolicy are all taken from d.
    static const auto table = json::record<Q>(
        "ExifCleanRequest", json::required("input", &Q::input), json::required("output", &Q::output),
        json::defaulted("mode", &Q::mode, d.mode), json::defaulted("keepIcc", &Q::keep_icc, d.keep_icc),
        json::defaulted("orientationPolicy", &Q::orientation_policy, d.orientation_policy),
        json::defaulted("overwrite", &Q::overwrite, d.overwrite),
        json::defaulted("heicWindowsPolicy", &Q::heic_windows_policy, d.heic_windows_policy));
    return table;
}

inline const auto& json_table(json::Tag<ExifCleanResult>) {
    using R = ExifCleanResult;
    // A skipped file uses the same record as a cleaned one: only "skipReason" comes and goes, and
    // the sizes and flags are written in both cases. The table derives nothing, so
    // "metadataRemovedBytes" is written as the cleaner set it and need not equal bytesIn minus
    // bytesOut.
    static const auto table = json::record<R>(
        "ExifCleanResult", json::member("input", &R::input), json::member("output", &R::output),
        json::member("overwritten", &R::overwritten), json::member("skipped", &R::skipped),
        json::left_out_when_absent("skipReason", &R::skip_reason), json::member("sourceFormat", &R::source_format),
        json::member("outputFormat", &R::output_format), json::member("bytesIn", &R::bytes_in),
        json::member("bytesOut", &R::bytes_out), json::member("metadataRemovedBytes", &R::metadata_removed_bytes),
        json::member("lossless", &R::lossless), json::member("iccPreserved", &R::icc_preserved),
        json::member("orientationPreserved", &R::orientation_preserved), json::member("elapsedMs", &R::elapsed_ms),
        json::member("warnings", &R::warnings));
    return table;
}

/// A failed item has no "outcome", a successful one no "error"; a cancelled one neither.
inline const auto& json_table(json::Tag<ExifCleanBatchItem>) {
    using I = ExifCleanBatchItem;
    // The keys differ from the inspection's item: the file is "input" instead of "path", and the
    // payload is "outcome" instead of "report". A page handling both progress events cannot share
    // one reader without mapping them.
    static const auto table = json::record<I>(
        "ExifCleanBatchItem", json::member("index", &I::index), json::member("total", &I::total),
        json::member("input", &I::input), json::left_out_when_absent("outcome", &I::outcome),
        json::left_out_when_absent("error", &I::error), json::member("cancelled", &I::cancelled));
    return table;
}

}  // namespace morvane::exif_cleaner
