// JSON forms of the EXIF tool's inspection records: the report with its rows, raw tags and GPS,
// and the batch item of the reply and progress event. Members that are absent are left out.
#pragma once

#include "app/imaging_results.hpp"
#include "exif_cleaner/inspect_records.hpp"
#include "json/options.hpp"
#include "json/record.hpp"

namespace morvane::exif_cleaner {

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
    static const auto table = json::record<MetadataItem>(
        "MetadataItem", json::member("key", &MetadataItem::key), json::member("rawName", &MetadataItem::raw_name),
        json::member("value", &MetadataItem::value), json::written_when_true("sensitive", &MetadataItem::sensitive),
        json::written_when_true("multiline", &MetadataItem::multiline));
    return table;
}

inline const auto& json_table(json::Tag<RawTag>) {
    static const auto table = json::record<RawTag>("RawTag", json::member("ifd", &RawTag::ifd),
                                                   json::member("tagId", &RawTag::tag_id),
                                                   json::member("name", &RawTag::name),
                                                   json::member("value", &RawTag::value));
    return table;
}

inline const auto& json_table(json::Tag<GpsInfo>) {
    static const auto table = json::record<GpsInfo>(
        "GpsInfo", json::member("latitude", &GpsInfo::latitude), json::member("longitude", &GpsInfo::longitude),
        json::member("formatted", &GpsInfo::formatted),
        json::left_out_when_absent("altitudeMeters", &GpsInfo::altitude_meters),
        json::left_out_when_absent("timestampUtc", &GpsInfo::timestamp_utc));
    return table;
}

inline const auto& json_table(json::Tag<MetadataGroups>) {
    static const auto table = json::record<MetadataGroups>(
        "MetadataGroups", json::member("gps", &MetadataGroups::gps), json::member("camera", &MetadataGroups::camera),
        json::member("datetimeSoftware", &MetadataGroups::datetime_software),
        json::member("fileColor", &MetadataGroups::file_color), json::member("xmpIptc", &MetadataGroups::xmp_iptc),
        json::member("aiParams", &MetadataGroups::ai_params));
    return table;
}

inline const auto& json_table(json::Tag<ExifInspectReport>) {
    using R = ExifInspectReport;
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
    static const auto table = json::record<I>(
        "ExifInspectBatchItem", json::member("index", &I::index), json::member("total", &I::total),
        json::member("path", &I::path), json::left_out_when_absent("report", &I::report),
        json::left_out_when_absent("error", &I::error), json::member("cancelled", &I::cancelled));
    return table;
}

}  // namespace morvane::exif_cleaner
