// JSON forms of the model subsystem's records: the model entry of the model commands' replies and
// the payload of "morvane://model-download-progress". The model subsystem itself writes no JSON.
#pragma once

#include "json/record.hpp"
#include "models/download.hpp"
#include "models/models_dir.hpp"

namespace morvane::models {

/// The catalog's twelve members in catalog order, then the four install-state members; every
/// member is always written, absent ones as null.
inline const auto& json_table(json::Tag<ModelEntry>) {
    static const auto table = json::record<ModelEntry>(
        "ModelEntry", json::member("id", &ModelEntry::id), json::member("toolId", &ModelEntry::tool_id),
        json::nullable("bundleId", &ModelEntry::bundle_id), json::nullable("bundleName", &ModelEntry::bundle_name),
        json::member("name", &ModelEntry::name), json::member("fileName", &ModelEntry::file_name),
        json::member("url", &ModelEntry::url), json::member("sizeBytes", &ModelEntry::size_bytes),
        json::nullable("sha256", &ModelEntry::sha256), json::member("required", &ModelEntry::required),
        json::nullable("license", &ModelEntry::license), json::nullable("author", &ModelEntry::author),
        json::member("installed", &ModelEntry::installed),
        json::nullable("installedBytes", &ModelEntry::installed_bytes),
        json::nullable("localPath", &ModelEntry::local_path), json::member("downloading", &ModelEntry::downloading));
    return table;
}

/// Payload of "morvane://model-download-progress"; "error" is null outside the "error" phase.
inline const auto& json_table(json::Tag<ModelDownloadProgress>) {
    static const auto table = json::record<ModelDownloadProgress>(
        "ModelDownloadProgress", json::member("modelId", &ModelDownloadProgress::model_id),
        json::member("downloadedBytes", &ModelDownloadProgress::downloaded_bytes),
        json::member("totalBytes", &ModelDownloadProgress::total_bytes),
        json::member("percent", &ModelDownloadProgress::percent), json::member("phase", &ModelDownloadProgress::phase),
        json::nullable("error", &ModelDownloadProgress::error));
    return table;
}

}  // namespace morvane::models
