// JSON forms of the device-frame catalog: the catalog document as the store, the synchronisation
// and the interface read and write it, the synchronisation record "manifest.meta.json", the
// catalog state and the replies and event of the mockup catalog commands.
#pragma once

#include <string>
#include <string_view>

#include "json/document_reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "mockup/records.hpp"

namespace morvane::mockup {

inline const auto& json_table(json::Tag<FrameDims>) {
    static const auto table = json::record<FrameDims>("FrameDims", json::required("width", &FrameDims::width),
                                                      json::required("height", &FrameDims::height));
    return table;
}

inline const auto& json_table(json::Tag<ScreenRect>) {
    static const auto table = json::record<ScreenRect>(
        "ScreenRect", json::required("x", &ScreenRect::x), json::required("y", &ScreenRect::y),
        json::required("width", &ScreenRect::width), json::required("height", &ScreenRect::height));
    return table;
}

inline const auto& json_table(json::Tag<ScreenSafeInsets>) {
    using R = ScreenSafeInsets;
    static const auto table = json::record<R>(
        "ScreenSafeInsets", json::defaulted("top", &R::top, 0u), json::defaulted("right", &R::right, 0u),
        json::defaulted("bottom", &R::bottom, 0u), json::defaulted("left", &R::left, 0u));
    return table;
}

inline const auto& json_table(json::Tag<AssetRef>) {
    static const auto table = json::record<AssetRef>("AssetRef", json::required("file", &AssetRef::file),
                                                     json::required("sha256", &AssetRef::sha256),
                                                     json::required("sizeBytes", &AssetRef::size_bytes));
    return table;
}

inline const auto& json_table(json::Tag<MockupVariantEntry>) {
    using R = MockupVariantEntry;
    static const auto table = json::record<R>(
        "MockupVariantEntry", json::required("id", &R::id), json::required("displayName", &R::display_name),
        json::required("orientation", &R::orientation), json::required("hexColor", &R::hex_color),
        json::required("frameSize", &R::frame_size), json::required("screen", &R::screen),
        json::optional("safeInsets", &R::safe_insets), json::required("frame", &R::frame),
        json::required("mask", &R::mask), json::required("thumb", &R::thumb),
        json::defaulted("builtinFallback", &R::builtin_fallback, false));
    return table;
}

/// A device without `rotatable` is written without the member (nine members).
inline const auto& json_table(json::Tag<MockupDeviceEntry>) {
    using R = MockupDeviceEntry;
    static const auto table = json::record<R>(
        "MockupDeviceEntry", json::required("id", &R::id), json::required("category", &R::category),
        json::required("brand", &R::brand), json::required("displayName", &R::display_name),
        json::optional("releaseYear", &R::release_year), json::defaulted("sortOrder", &R::sort_order, 0),
        json::defaulted("featured", &R::featured, false),
        json::optional("rotatable", &R::rotatable).left_out_when_absent(),
        json::optional("minAppVersion", &R::min_app_version), json::required("variants", &R::variants));
    return table;
}

inline const auto& json_table(json::Tag<MockupCategoryEntry>) {
    using R = MockupCategoryEntry;
    static const auto table = json::record<R>("MockupCategoryEntry", json::required("id", &R::id),
                                              json::defaulted("sortOrder", &R::sort_order, 0));
    return table;
}

inline const auto& json_table(json::Tag<MockupManifest>) {
    using R = MockupManifest;
    static const auto table = json::record<R>(
        "MockupManifest", json::required("schemaVersion", &R::schema_version),
        json::required("manifestVersion", &R::manifest_version), json::required("updatedAt", &R::updated_at),
        json::required("assetsBaseUrl", &R::assets_base_url),
        json::defaulted("categories", &R::categories, std::vector<MockupCategoryEntry>{}),
        json::defaulted("devices", &R::devices, std::vector<MockupDeviceEntry>{}));
    return table;
}

/// The read form of "manifest.meta.json": every member optional.
inline const auto& json_table(json::Tag<ManifestMeta>) {
    using R = ManifestMeta;
    static const auto table = json::record<R>(
        "ManifestMeta", json::optional("etag", &R::etag), json::optional("lastCheckedAtMs", &R::last_checked_at_ms),
        json::optional("lastUpdatedAtMs", &R::last_updated_at_ms),
        json::optional("manifestVersion", &R::manifest_version));
    return table;
}

inline const auto& json_table(json::Tag<MockupCatalog>) {
    using R = MockupCatalog;
    static const auto table = json::record<R>(
        "MockupCatalog", json::member("manifest", &R::manifest), json::member("source", &R::source),
        json::nullable("lastCheckedAtMs", &R::last_checked_at_ms),
        json::nullable("lastUpdatedAtMs", &R::last_updated_at_ms),
        json::member("cachedVariantKeys", &R::cached_variant_keys),
        json::member("cachedThumbKeys", &R::cached_thumb_keys), json::member("cacheBytes", &R::cache_bytes),
        json::member("cacheDir", &R::cache_dir));
    return table;
}

inline const auto& json_table(json::Tag<CatalogSyncResult>) {
    using R = CatalogSyncResult;
    static const auto table = json::record<R>(
        "CatalogSyncResult", json::member("status", &R::status), json::member("manifestVersion", &R::manifest_version),
        json::nullable("error", &R::error), json::member("catalog", &R::catalog));
    return table;
}

inline const auto& json_table(json::Tag<CatalogUpdatedEvent>) {
    using R = CatalogUpdatedEvent;
    static const auto table = json::record<R>(
        "CatalogUpdatedEvent", json::member("manifestVersion", &R::manifest_version),
        json::member("updatedAt", &R::updated_at), json::member("deviceCount", &R::device_count));
    return table;
}

inline const auto& json_table(json::Tag<CacheClearResult>) {
    using R = CacheClearResult;
    static const auto table = json::record<R>(
        "CacheClearResult", json::member("freedBytes", &R::freed_bytes),
        json::member("removedFiles", &R::removed_files), json::member("remainingBytes", &R::remaining_bytes));
    return table;
}

inline const auto& json_table(json::Tag<EnsureDeviceAssetsResult>) {
    using R = EnsureDeviceAssetsResult;
    static const auto table = json::record<R>(
        "EnsureDeviceAssetsResult", json::member("deviceId", &R::device_id),
        json::member("variantId", &R::variant_id), json::nullable("framePath", &R::frame_path),
        json::nullable("maskPath", &R::mask_path), json::nullable("thumbPath", &R::thumb_path),
        json::member("cached", &R::cached));
    return table;
}

/// The catalog document as UTF-8 JSON text: the whole manifest or the reader's first error
/// (" at line L column C" included). No I/O, no state.
inline json::Result<MockupManifest> read_mockup_manifest(std::string_view text) {
    return json::read_document<MockupManifest>(text);
}

/// Appends the catalog state's compact JSON to `out`.
inline void write_mockup_catalog(const MockupCatalog& catalog, json::Writer& out) { json::write_as(out, catalog); }

/// The file form of "manifest.meta.json": two-space indentation, all four members (null when
/// absent), no line break after the closing brace.
std::string manifest_meta_file_text(const ManifestMeta& meta);

/// The read form: one JSON value (object or array of the four) and only white space after it.
/// Anything unreadable gives all four absent; a tag that is not visible ASCII reads as absent, so
/// it can never reach a request header.
ManifestMeta parse_manifest_meta(std::string_view text);

}  // namespace morvane::mockup
