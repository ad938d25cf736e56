// Reading models.json through the document reader: the two record tables below are the whole
// definition of the format (member order, required members, the positional-array form).
#include "models/catalog.hpp"

#include "json/document_reader.hpp"
#include "json/record.hpp"

namespace morvane::models {

// Internal linkage: the command layer may declare its own tables for these types' replies.
static const auto& json_table(json::Tag<ModelSpec>) {
    // Built on the first call and then shared; C++ makes this initialisation thread-safe. The
    // unnamed Tag parameter serves only to select the overload. The row order gives the positions
    // in the array form, so inserting a row in the middle would shift the later ones.
    static const auto table = json::record<ModelSpec>("ModelSpec",
        json::required("id", &ModelSpec::id),
        json::required("toolId", &ModelSpec::tool_id),
        json::optional("bundleId", &ModelSpec::bundle_id),
        json::optional("bundleName", &ModelSpec::bundle_name),
        json::required("name", &ModelSpec::name),
        json::required("fileName", &ModelSpec::file_name),
        json::required("url", &ModelSpec::url),
        json::required("sizeBytes", &ModelSpec::size_bytes),
        json::optional("sha256", &ModelSpec::sha256),
        json::required("required", &ModelSpec::required),
        json::optional("license", &ModelSpec::license),
        json::optional("author", &ModelSpec::author));
    return table;
}

static const auto& json_table(json::Tag<ModelManifest>) {
    static const auto table = json::record<ModelManifest>("ModelManifest",
        json::required("version", &ModelManifest::version),
        json::required("models", &ModelManifest::models));
    return table;
}

// Prefixes the reader's message, so callers can pass the error on as it is.
std::expected<ModelManifest, std::string> load_model_catalog(std::string_view text) {
    auto manifest = json::read_document<ModelManifest>(text);
    if (!manifest) return std::unexpected("invalid models.json: " + manifest.error());
    return manifest;
}

std::expected<ModelManifest, std::string> load_model_catalog() { return load_model_catalog(embedded_catalog_text()); }

// Parses the whole catalog on each call, so an invalid document fails the lookup even if the
// wanted entry is sound. Ids are compared exactly, and the first match wins if an id occurs twice.
std::expected<ModelSpec, std::string> find_model_spec(std::string_view catalog_text, std::string_view id) {
    auto manifest = load_model_catalog(catalog_text);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    // The manifest is local to this call, so the matching entry can be moved out of it instead of
    // copied.
    for (auto& spec : manifest->models)
        if (spec.id == id) return std::move(spec);
    return std::unexpected("Unknown model id: " + std::string(id));
}

// Reads the embedded catalog afresh each time; for many lookups, load the manifest once and search
// it.
std::expected<ModelSpec, std::string> find_model_spec(std::string_view id) {
    return find_model_spec(embedded_catalog_text(), id);
}

}  // namespace morvane::models
