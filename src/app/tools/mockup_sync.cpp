/*
 * Brings the cached catalog up to date with one conditional request and answers with the state
 * rebuilt from disk. Under the lock, a call passes the age check, the request, then the checks of
 * status, size, completeness and schema; nothing on disk is replaced before the new catalog has
 * passed them all. The early exits share one closure that rebuilds the catalog from the store, so
 * the caller still gets something to show. On success the order is manifest, record, pruning,
 * rebuilt state, event.
 */
#include "app/tools/mockup_sync.hpp"

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/tools/mockup_records.hpp"
#include "imaging/output/file_retry.hpp"
#include "json/string_escape.hpp"
#include "mockup/asset_files.hpp"
#include "models/system_text.hpp"

namespace morvane::mockup {
namespace fs = std::filesystem;
using models::system_text;
namespace {

// Seven days (7 times 86,400 seconds), the age handed to the pruning after a new catalog is
// stored.
constexpr auto kPruneAge = std::chrono::seconds(604'800);

// The catalog's body into memory, refused past the cap.
class CatalogResponse final : public http::HttpTransferHandler {
public:
    // The status is kept even when the answer is false, as it is for 304 and 404, so the caller
    // must look at it before the transfer's own result.
    bool on_head(const http::ResponseHead& head) override {
        status = head.status;
        if (const std::string* tag = head.header("etag"); tag && http::is_visible_ascii(*tag)) etag = *tag;
        return status >= 200 && status <= 299;
    }
    bool on_body(const char* data, size_t size) override {
        // Subtracting cannot wrap, because a chunk is appended only if it fits. With 4,194,000
        // bytes held, a chunk of 304 is taken and one of 305 refused.
        if (size > kMaxCatalogBodyBytes - body.size()) {
            oversized = true;
            return false;
        }
        body.append(data, size);
        return true;
    }
    bool stop_requested() override { return false; }

    // Stays 0 until a response head arrives; the caller reads 0 as a network error.
    long status = 0;
    std::optional<std::string> etag;
    std::string body;
    bool oversized = false;
};

// What differs between the early exits. The error is set only for the offline fallback.
struct Outcome {
    std::string status;
    std::optional<std::string> error;
};

Outcome fallback(std::string error) { return {std::string(kSyncOfflineFallback), std::move(error)}; }

bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

// Stores the text as "manifest.json" through its ".part" file.
std::expected<void, std::string> store_catalog(const fs::path& dir, const std::string& text) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create device-frames dir: " + system_text(ec));
    const fs::path part = dir / "manifest.json.part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected("cannot write manifest.json.part: " + system_text(errno));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        // Up to this point a failure leaves the present manifest.json untouched; a leftover
        // ".part" file is truncated by the next attempt.
        if (!out) return std::unexpected("cannot write manifest.json.part: " + system_text(errno));
    }
    if (auto moved = imaging::retry_file_op(part, dir / "manifest.json"); !moved)
        return std::unexpected("cannot replace manifest.json: " + moved.error());
    return {};
}

}  // namespace

std::expected<CatalogSyncResult, std::string> sync_mockup_catalog(const MockupHost& host, MockupManager& manager,
                                                                  bool force) {
    // Taken before the record is read: a second caller waits, then sees the check time the first
    // one stored and can skip its own request.
    std::lock_guard sync_lock(manager.catalog_sync_lock);
    auto dir = mockup_frames_dir(host);
    if (!dir) return std::unexpected(std::move(dir.error()));
    ManifestMeta meta = read_manifest_meta(*dir);
    const uint64_t now = host.now_ms ? host.now_ms() : system_now_ms();

    // Reads the store when called, not when defined, so an answer after a 304 already shows the
    // new check time.
    const auto answer = [&](Outcome outcome) -> std::expected<CatalogSyncResult, std::string> {
        auto catalog = build_mockup_catalog(*dir, host.snapshot);
        if (!catalog) return std::unexpected(std::move(catalog.error()));
        CatalogSyncResult result;
        result.status = std::move(outcome.status);
        result.error = std::move(outcome.error);
        result.manifest_version = catalog->manifest.manifest_version;
        result.catalog = std::move(*catalog);
        return result;
    };

    if (!force && meta.last_checked_at_ms) {
        // A check time in the future, after the clock was set back, counts as just checked instead
        // of wrapping. With a last check at 1,000,000, the next request is due at 87,400,000; one
        // millisecond earlier it is skipped.
        const uint64_t elapsed = *meta.last_checked_at_ms > now ? 0 : now - *meta.last_checked_at_ms;
        if (elapsed < kCatalogTtlMs) return answer({std::string(kSyncSkippedTtl), std::nullopt});
    }
    // Fallbacks do not touch the check time, so the next call tries again without waiting for the
    // day to pass.
    if (host.service_base.empty()) return answer(fallback(std::string(kNoFrameHostText)));

    auto client = mockup_http_client(host.network);
    if (!client) return answer(fallback(std::move(client.error())));
    std::string_view base = host.service_base;
    while (base.ends_with('/')) base.remove_suffix(1);
    const std::string url = std::string(base) + "/device-frames/manifest.json";
    http::RequestHeaders headers;
    // The tag is sent only while the file it describes exists; otherwise a 304 would leave no
    // cached catalog to go with it.
    if (meta.etag && !meta.etag->empty() && is_plain_file(*dir / "manifest.json"))
        headers.emplace_back("If-None-Match", *meta.etag);

    CatalogResponse response;
    const http::TransferResult transfer = client->get(url, headers, response);
    if (response.status == 0)
        return answer(fallback("Network error while syncing device catalog: " +
                               (transfer.refused_redirect ? std::string("refusing a redirect to a non-HTTPS address")
                                                          : transfer.error)));
    // Must precede the 2xx test, which would report it as a server error. A failed write of the
    // record is ignored: its cost is an earlier repeat of the check.
    if (response.status == 304) {
        meta.last_checked_at_ms = now;
        (void)write_manifest_meta(*dir, meta);
        return answer({std::string(kSyncNotModified), std::nullopt});
    }
    if (response.status < 200 || response.status > 299)
        return answer(fallback("Device catalog server returned HTTP " + http::status_text(response.status)));
    // Tested before completeness, so that an overlong body is reported with its own reason.
    if (response.oversized)
        return answer(fallback("Failed reading device catalog response: the body is larger than " +
                               std::to_string(kMaxCatalogBodyBytes) + " bytes"));
    if (!transfer.completed) return answer(fallback("Failed reading device catalog response: " + transfer.error));

    const std::string text = json::utf8_lossy(response.body);
    auto remote = read_mockup_manifest(text);
    if (!remote) return answer(fallback("Invalid remote device catalog JSON: " + remote.error()));
    // The same limit as when loading: storing schema 2 would replace a usable cached copy with one
    // the loader passes over.
    if (remote->schema_version > 1)
        return answer(fallback("Remote device catalog schema v" + std::to_string(remote->schema_version) +
                               " requires a newer Morvane version"));

    // The manifest goes first. If the record then fails to write, the old tag merely brings a full
    // download next time; the other order could pair a new tag with old content, and a 304 would
    // keep it so.
    if (auto stored = store_catalog(*dir, text); !stored) return std::unexpected(std::move(stored.error()));
    // An answer without a tag clears the old one, which belonged to the previous body.
    meta.etag = response.etag;
    meta.last_checked_at_ms = now;
    meta.last_updated_at_ms = now;
    meta.manifest_version = remote->manifest_version;
    (void)write_manifest_meta(*dir, meta);
    // Every device of the new catalog protects its files, also those this version does not show.
    prune_unreferenced_assets(*dir, *remote, kPruneAge, &manager.asset_locks);

    // Rebuilt after pruning, so the cached keys and the byte count describe what is left.
    auto catalog = build_mockup_catalog(*dir, host.snapshot);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    // Sent with the sync lock still held, so the callback must not wait for another
    // synchronisation. The device count is that of the filtered catalog.
    if (host.emit_catalog_updated)
        host.emit_catalog_updated(CatalogUpdatedEvent{catalog->manifest.manifest_version, catalog->manifest.updated_at,
                                                      catalog->manifest.devices.size()});
    CatalogSyncResult result;
    result.status = std::string(kSyncUpdated);
    result.manifest_version = catalog->manifest.manifest_version;
    result.catalog = std::move(*catalog);
    return result;
}

}  // namespace morvane::mockup
