// The records of a metadata inspection: the report a user sees for one file (facts, grouped rows,
// raw tags, GPS, risk flags) and the batch item that carries it; plain values, no JSON here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/source_format.hpp"

namespace morvane::exif_cleaner {

enum class RiskFlag : uint8_t { Gps, Device, Thumbnail, Datetime, Software, AiParams };

struct MetadataItem {
    std::string key;
    std::string raw_name;
    std::string value;
    bool sensitive = false;
    bool multiline = false;

    bool operator==(const MetadataItem&) const = default;
};

struct RawTag {
    std::string ifd;
    std::string tag_id;
    std::string name;
    std::string value;

    bool operator==(const RawTag&) const = default;
};

struct GpsInfo {
    double latitude = 0;
    double longitude = 0;
    std::string formatted;
    std::optional<double> altitude_meters;
    std::optional<std::string> timestamp_utc;
};

struct MetadataGroups {
    std::vector<MetadataItem> gps;
    std::vector<MetadataItem> camera;
    std::vector<MetadataItem> datetime_software;
    std::vector<MetadataItem> file_color;
    std::vector<MetadataItem> xmp_iptc;
    std::vector<MetadataItem> ai_params;
};

struct ExifInspectReport {
    std::string path;
    imaging::SourceFormat format = imaging::SourceFormat::Jpeg;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t orientation = 1;
    uint64_t size_bytes = 0;
    uint64_t metadata_bytes = 0;
    bool has_icc_profile = false;
    std::optional<std::string> icc_profile_name;
    uint64_t icc_bytes = 0;
    bool has_embedded_thumbnail = false;
    uint64_t embedded_thumbnail_bytes = 0;
    bool is_animated = false;
    std::vector<RiskFlag> risk_flags;
    bool has_removable_all = false;
    bool has_gps = false;
    std::optional<GpsInfo> gps;
    std::optional<std::string> camera_summary;
    MetadataGroups groups;
    std::vector<RawTag> raw_tags;
};

/// One path of an inspection batch, also the payload of its progress event.
struct ExifInspectBatchItem {
    uint64_t index = 0;
    uint64_t total = 0;
    std::string path;
    std::optional<ExifInspectReport> report;
    std::optional<std::string> error;
    bool cancelled = false;
};

}  // namespace morvane::exif_cleaner
