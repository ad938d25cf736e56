// The device-frame catalog as plain records: the catalog document (categories, devices, their
// variants with geometry and three picture references), the synchronisation record kept beside the
// cached copy, the catalog state the interface asks for, and the results of the catalog and
// asset operations. Lists keep the document's order; nothing here sorts them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::mockup {

struct FrameDims {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const FrameDims&) const = default;
};

/// Pixels of the frame picture from its top-left corner.
struct ScreenRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const ScreenRect&) const = default;
};

/// Bands of the screen that the hardware covers, measured inward from each edge.
struct ScreenSafeInsets {
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t left = 0;
    bool operator==(const ScreenSafeInsets&) const = default;
};

/// One picture of a variant: a bare ".webp" name (the same on the service and in the cache), its
/// SHA-256 digest as hexadecimal text and its exact size.
struct AssetRef {
    std::string file;
    std::string sha256;
    uint64_t size_bytes = 0;
    bool operator==(const AssetRef&) const = default;
};

struct MockupVariantEntry {
    std::string id;
    std::string display_name;
    std::string orientation;  ///< "portrait" or "landscape" in the catalog; any text is read
    std::string hex_color;
    FrameDims frame_size;
    ScreenRect screen;
    std::optional<ScreenSafeInsets> safe_insets;
    AssetRef frame;
    AssetRef mask;
    AssetRef thumb;
    bool builtin_fallback = false;  ///< carried unchanged; nothing here acts on it
    bool operator==(const MockupVariantEntry&) const = default;
};

struct MockupDeviceEntry {
    std::string id;
    std::string category;
    std::string brand;
    std::string display_name;
    std::optional<uint32_t> release_year;
    int32_t sort_order = 0;
    bool featured = false;
    std::optional<bool> rotatable;
    std::optional<std::string> min_app_version;
    std::vector<MockupVariantEntry> variants;
    bool operator==(const MockupDeviceEntry&) const = default;
};

struct MockupCategoryEntry {
    std::string id;
    int32_t sort_order = 0;
    bool operator==(const MockupCategoryEntry&) const = default;
};

struct MockupManifest {
    uint32_t schema_version = 0;
    std::string manifest_version;
    std::string updated_at;
    std::string assets_base_url;
    std::vector<MockupCategoryEntry> categories;
    std::vector<MockupDeviceEntry> devices;
    bool operator==(const MockupManifest&) const = default;
};

/// The synchronisation record "manifest.meta.json"; every member may be absent.
struct ManifestMeta {
    std::optional<std::string> etag;
    std::optional<uint64_t> last_checked_at_ms;
    std::optional<uint64_t> last_updated_at_ms;
    std::optional<std::string> manifest_version;
    bool operator==(const ManifestMeta&) const = default;
};

/// The catalog state answered to the interface.
struct MockupCatalog {
    MockupManifest manifest;
    std::string source;  ///< "cached" or "snapshot"
    std::optional<uint64_t> last_checked_at_ms;
    std::optional<uint64_t> last_updated_at_ms;
    std::vector<std::string> cached_variant_keys;
    std::vector<std::string> cached_thumb_keys;
    uint64_t cache_bytes = 0;
    std::string cache_dir;
    bool operator==(const MockupCatalog&) const = default;
};

inline constexpr std::string_view kSyncUpdated = "updated";
inline constexpr std::string_view kSyncNotModified = "notModified";
inline constexpr std::string_view kSyncSkippedTtl = "skippedTtl";
inline constexpr std::string_view kSyncOfflineFallback = "offlineFallback";

struct CatalogSyncResult {
    std::string status;  ///< one of the kSync texts
    std::string manifest_version;
    std::optional<std::string> error;  ///< why the refresh fell back
    MockupCatalog catalog;
};

inline constexpr std::string_view kCatalogUpdatedEvent = "morvane://mockup-catalog-updated";

struct CatalogUpdatedEvent {
    std::string manifest_version;
    std::string updated_at;
    uint64_t device_count = 0;
};

struct CacheClearResult {
    uint64_t freed_bytes = 0;
    uint64_t removed_files = 0;
    uint64_t remaining_bytes = 0;
    bool operator==(const CacheClearResult&) const = default;
};

struct EnsureDeviceAssetsResult {
    std::string device_id;
    std::string variant_id;
    std::optional<std::string> frame_path;
    std::optional<std::string> mask_path;
    std::optional<std::string> thumb_path;
    bool cached = false;
};

/// What the render needs of one raster variant a request uses.
struct PreparedRasterDevice {
    std::filesystem::path frame_path;
    std::filesystem::path mask_path;
    MockupVariantEntry variant;
};

}  // namespace morvane::mockup
