// The model catalog: the built-in models.json listing every downloadable model (tool, file name,
// address, size, digest). It is parsed again on every use, so there is no cached copy to go stale.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::models {

/// One model of the catalog. Members keep the catalog's order; an absent optional member is none.
struct ModelSpec {
    std::string id;
    std::string tool_id;                     ///< "upscale", "remove-bg", "cutout", "eraser"
    std::optional<std::string> bundle_id;    ///< models one tool needs together share it
    std::optional<std::string> bundle_name;
    std::string name;                        ///< display name, quoted by the missing-model message
    std::string file_name;                   ///< one plain path component inside the models directory
    std::string url;                         ///< "https://<host>/models/<fileName>"; no host: "/models/<fileName>"
    uint64_t size_bytes = 0;                 ///< bounds a resume and the body; stands in for an unstated length
    std::optional<std::string> sha256;       ///< 64 hex digits; none or blank: not verifiable
    bool required = false;
    std::optional<std::string> license;
    std::optional<std::string> author;

    bool operator==(const ModelSpec&) const = default;
};

struct ModelManifest {
    uint32_t version = 0;  ///< read, not interpreted
    std::vector<ModelSpec> models;
};

/// The catalog built into the library: resources/models.json, completed at build time with the
/// deployment file's host, digests and credits when the build names one (MORVANE_MODELS_DEPLOYMENT).
std::string_view embedded_catalog_text();

/// Parses the built-in catalog. Failure: "invalid models.json: " + the reader's message.
std::expected<ModelManifest, std::string> load_model_catalog();
/// The same rules for another catalog text (a test's, through AppHandle::catalog).
std::expected<ModelManifest, std::string> load_model_catalog(std::string_view text);

/// A copy of the first model, in catalog order, whose id equals `id` byte for byte (no trimming,
/// letter case significant). The catalog's own failure passes through; no match gives
/// "Unknown model id: " + id.
std::expected<ModelSpec, std::string> find_model_spec(std::string_view id);
std::expected<ModelSpec, std::string> find_model_spec(std::string_view catalog_text, std::string_view id);

}  // namespace morvane::models
