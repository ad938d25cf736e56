/*
 * Assembles the state of the device-frame catalog from files on disk and keeps the synchronisation
 * record. build_mockup_catalog is the widest path: it picks a manifest, reads the record, then
 * checks for each variant which of its images are on disk. Reading is lenient: an unusable cached
 * manifest gives way to the snapshot and an unusable record to an empty one, so a damaged cache
 * does not stop the catalog. Errors remain for an unresolved data directory, a snapshot that does
 * not parse and a failed write.
 */
#include "app/tools/mockup_store.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "app/tools/mockup_records.hpp"
#include "imaging/output/file_retry.hpp"
#include "json/string_escape.hpp"
#include "mockup/asset_files.hpp"
#include "mockup/catalog_rules.hpp"
#include "models/system_text.hpp"

namespace morvane::mockup {
namespace fs = std::filesystem;
using models::system_text;
namespace {

// The synchronisation never stores more than this, so a larger file is not one of ours.
constexpr uint64_t kMaxCatalogFileBytes = 4 * 1024 * 1024;

// Failures become nullopt, so callers cannot tell a missing file from one that is too large or
// cannot be opened; an empty file gives an empty string instead. The error_code overloads keep
// file system errors from being thrown.
std::optional<std::string> read_small_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    // A file of exactly 4,194,304 bytes still passes; one byte more is refused before anything is
    // read.
    const uint64_t size = fs::file_size(path, ec);
    if (ec || size > kMaxCatalogFileBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

void write_optional_text(json::Writer& w, const std::optional<std::string>& value) {
    if (value) w.string(*value);
    else w.null_value();
}

void write_optional_u64(json::Writer& w, const std::optional<uint64_t>& value) {
    if (value) w.u64(*value);
    else w.null_value();
}

}  // namespace

// All four keys are written, an absent value as null: a record holding just a check time of 5
// gives null, 5, null, null in the order below.
std::string manifest_meta_file_text(const ManifestMeta& meta) {
    // Each value through the compact writer (its escaping), laid out two spaces deep.
    const auto value_text = [](auto write) {
        // A fresh writer for each value, so that take() returns that value alone.
        json::Writer w;
        write(w);
        return w.take();
    };
    std::string text = "{\n  \"etag\": ";
    text += value_text([&](json::Writer& w) { write_optional_text(w, meta.etag); });
    text += ",\n  \"lastCheckedAtMs\": ";
    text += value_text([&](json::Writer& w) { write_optional_u64(w, meta.last_checked_at_ms); });
    text += ",\n  \"lastUpdatedAtMs\": ";
    text += value_text([&](json::Writer& w) { write_optional_u64(w, meta.last_updated_at_ms); });
    text += ",\n  \"manifestVersion\": ";
    text += value_text([&](json::Writer& w) { write_optional_text(w, meta.manifest_version); });
    text += "\n}";
    return text;
}

ManifestMeta parse_manifest_meta(std::string_view text) {
    auto meta = json::read_document<ManifestMeta>(text);
    if (!meta) return {};
    // The tag goes back to the service as a request header, so one with control characters is
    // dropped here; the times and the version stay.
    if (meta->etag && !http::is_visible_ascii(*meta->etag)) meta->etag.reset();
    return std::move(*meta);
}

uint64_t system_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // Casting a negative count would wrap to a huge time: -1 would become
    // 18,446,744,073,709,551,615.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::expected<fs::path, std::string> mockup_frames_dir(const MockupHost& host) {
    // Calling an empty std::function would throw, so a host without a resolver is reported as an
    // ordinary failure.
    if (!host.data_dir) return std::unexpected(std::string("cannot resolve app data directory: no data directory"));
    auto dir = host.data_dir();
    if (!dir) return std::unexpected("cannot resolve app data directory: " + dir.error());
    return *dir / "device-frames";
}

std::expected<LoadedManifest, std::string> load_mockup_manifest(const fs::path& frames_dir, std::string_view snapshot) {
    LoadedManifest loaded;
    bool cached = false;
    if (auto text = read_small_file(frames_dir / "manifest.json"); text && json::is_valid_utf8(*text)) {
        // Schema 1 is accepted, schema 2 falls through to the snapshot. A parse error is dropped
        // here, since the snapshot can still answer.
        if (auto manifest = read_mockup_manifest(*text); manifest && manifest->schema_version < 2) {
            loaded.manifest = std::move(*manifest);
            loaded.source = "cached";
            cached = true;
        }
    }
    if (!cached) {
        auto manifest = read_mockup_manifest(snapshot);
        if (!manifest) return std::unexpected("invalid bundled device-frames-snapshot.json: " + manifest.error());
        loaded.manifest = std::move(*manifest);
        loaded.source = "snapshot";
    }
    // Filters the copy in memory, whichever source it came from; manifest.json on disk keeps its
    // full device list.
    drop_devices_for_later_versions(loaded.manifest);
    return loaded;
}

ManifestMeta read_manifest_meta(const fs::path& frames_dir) {
    auto text = read_small_file(frames_dir / "manifest.meta.json");
    if (!text || !json::is_valid_utf8(*text)) return {};
    return parse_manifest_meta(*text);
}

std::expected<void, std::string> write_manifest_meta(const fs::path& frames_dir, const ManifestMeta& meta) {
    std::error_code ec;
    fs::create_directories(frames_dir, ec);
    if (ec) return std::unexpected("cannot create device-frames dir: " + system_text(ec));
    const std::string text = manifest_meta_file_text(meta);
    const fs::path part = frames_dir / "manifest.meta.json.part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected("cannot write manifest meta: " + system_text(errno));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a full disk shows in the check below, before the rename
        // could replace the good record.
        out.close();
        if (!out) return std::unexpected("cannot write manifest meta: " + system_text(errno));
    }
    if (auto moved = imaging::retry_file_op(part, frames_dir / "manifest.meta.json"); !moved)
        return std::unexpected("cannot save manifest meta: " + moved.error());
    return {};
}

std::expected<MockupCatalog, std::string> build_mockup_catalog(const fs::path& frames_dir, std::string_view snapshot) {
    auto loaded = load_mockup_manifest(frames_dir, snapshot);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    const ManifestMeta meta = read_manifest_meta(frames_dir);
    MockupCatalog catalog;
    catalog.last_checked_at_ms = meta.last_checked_at_ms;
    catalog.last_updated_at_ms = meta.last_updated_at_ms;
    const fs::path assets = assets_dir_of(frames_dir);
    for (const auto& device : loaded->manifest.devices) {
        for (const auto& variant : device.variants) {
            // A variant counts as cached only with both images: with frame and thumbnail present
            // but no mask, its key goes into the thumbnail list alone.
            if (asset_is_cached(assets, variant.frame) && asset_is_cached(assets, variant.mask))
                catalog.cached_variant_keys.push_back(variant_key(device, variant));
            if (asset_is_cached(assets, variant.thumb)) catalog.cached_thumb_keys.push_back(variant_key(device, variant));
        }
    }
    catalog.cache_bytes = directory_file_bytes(assets);
    catalog.cache_dir = json::path_to_text(frames_dir);
    // Moved only after the loop, which reads the devices in place.
    catalog.manifest = std::move(loaded->manifest);
    catalog.source = std::move(loaded->source);
    return catalog;
}

}  // namespace morvane::mockup
