// The device-frame catalog store: the "device-frames" folder under the application data directory
// ("manifest.json", "manifest.meta.json", "assets"), the choice between the cached copy and the
// built-in snapshot, the synchronisation record and the catalog state. Nothing is kept in memory:
// every call reads the files again, and files change only by rename.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mockup/asset_download.hpp"
#include "mockup/records.hpp"

namespace morvane::mockup {

/// What the catalog operations need of the running application. The command layer fills it from
/// the ApplicationHandle; tests give their own (folder, snapshot, service, clock).
struct MockupHost {
    /// The application data directory; its failure text is the resolver's message.
    std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
    /// The catalog used when no usable cached copy exists.
    std::string_view snapshot;
    /// "https://<host>" of the catalog service; empty: this build has none, and nothing is requested.
    std::string service_base;
    MockupNetworkSettings network;
    /// Milliseconds since 1970-01-01 UTC (a clock before 1970 counts as 0).
    std::function<uint64_t()> now_ms;
    /// Sends "morvane://mockup-catalog-updated"; a failure is dropped.
    std::function<void(const CatalogUpdatedEvent&)> emit_catalog_updated;
    /// Starts a program from an argument vector without waiting (the file manager).
    std::function<std::expected<void, std::string>(const std::vector<std::string>& argv)> spawn_detached;
};

/// The system clock in whole milliseconds since 1970 (0 before it).
uint64_t system_now_ms();

/// The data directory joined with "device-frames"; creates nothing. Failure: "cannot resolve app
/// data directory: " + cause.
std::expected<std::filesystem::path, std::string> mockup_frames_dir(const MockupHost& host);

struct LoadedManifest {
    MockupManifest manifest;
    std::string source;  ///< "cached" or "snapshot"
};

/// The cached "manifest.json" when it reads and its schema is below 2, else the snapshot, in
/// silence; then the application-version filter. Failure: "invalid bundled
/// device-frames-snapshot.json: " + the reader's message.
std::expected<LoadedManifest, std::string> load_mockup_manifest(const std::filesystem::path& frames_dir,
                                                                std::string_view snapshot);

/// "manifest.meta.json" in the read form; all absent when missing or unreadable. Never fails.
ManifestMeta read_manifest_meta(const std::filesystem::path& frames_dir);

/// Writes "manifest.meta.json.part", then renames it over "manifest.meta.json" (retried while the
/// system refuses for lack of permission). Failures: "cannot create device-frames dir: ",
/// "cannot write manifest meta: ", "cannot save manifest meta: " + cause.
std::expected<void, std::string> write_manifest_meta(const std::filesystem::path& frames_dir, const ManifestMeta& meta);

/// The catalog state: the loaded catalog, the record's two times, the variants whose frame and
/// mask (and, separately, thumbnail) are present, the size of "assets" and the folder's path.
std::expected<MockupCatalog, std::string> build_mockup_catalog(const std::filesystem::path& frames_dir,
                                                               std::string_view snapshot);

}  // namespace morvane::mockup
