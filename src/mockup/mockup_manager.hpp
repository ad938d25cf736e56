// The managed state of the mockup tool: the decoded-frame cache, one lock per asset file name (so
// no two tasks fetch the same file at once) and the lock that keeps catalog synchronisations from
// overlapping. The downloads block their thread (the HTTP client blocks), so the locks are
// ordinary thread locks; a wait for a file's lock can be abandoned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::mockup {

/// A variant's decoded frame, mask and silhouette (frame_assets.hpp).
struct FrameAssets;

/// Size and last modification of a file, as the file system reports them.
struct FileStamp {
    uint64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

/// One of a variant's two files as the decoded-frame cache knows it. The catalog's digest alone
/// is not enough: variants may share a digest text (an empty one), and a file replaced in place
/// keeps its catalog digest until the catalog changes.
struct FrameFileKey {
    std::string digest;               ///< the catalog's content digest text, as given
    std::string path;                 ///< the local file
    std::optional<FileStamp> stamp;   ///< none when the file cannot be examined (it is gone)
    bool operator==(const FrameFileKey&) const = default;
};

struct FrameCacheKey {
    FrameFileKey frame;
    FrameFileKey mask;
    bool operator==(const FrameCacheKey&) const = default;
};

/// The decoded frames most recently used: at most kCapacity of them and, beyond the newest one,
/// at most kByteBound bytes of pictures (a laptop frame decodes to about 53 MB). Renders that took
/// a frame keep it after the cache lets it go. A failed insertion (out of memory) leaves the cache
/// bypassed for good: look-ups miss, insertions and clearing do nothing.
class FrameAssetCache {
public:
    static constexpr size_t kCapacity = 16;
    static constexpr uint64_t kByteBound = 256ull << 20;

    /// The entry of the same digests and paths, made from files that still have the stamps of
    /// `key` (a file without a stamp, gone since, takes the entry's), moved to the most recent
    /// end; null otherwise.
    std::shared_ptr<const FrameAssets> find(const FrameCacheKey& key);
    /// Adds the entry, replacing the one of the same digests and paths; then drops the least
    /// recently used ones beyond kCapacity or kByteBound.
    void insert(const FrameCacheKey& key, std::shared_ptr<const FrameAssets> assets);
    /// Drops every entry.
    void clear();
    size_t size() const;
    /// Picture bytes held (frame, mask and silhouette of every entry).
    uint64_t bytes() const;

private:
    struct Entry {
        FrameCacheKey key;
        std::shared_ptr<const FrameAssets> assets;
        uint64_t bytes = 0;
    };
    mutable std::mutex mutex_;
    // At most kCapacity entries: a scan is all a look-up needs.
    std::deque<Entry> entries_;  ///< least recently used first
    uint64_t bytes_ = 0;
    bool poisoned_ = false;
};

/// One lock per asset file name (the catalog's text, untrimmed). Entries are made on first use and
/// kept for the life of the process; the table's own mutex is held only for a look-up.
class AssetLockTable {
public:
    /// The lock of `file`, made when missing. "mockup asset lock poisoned" once a look-up failed
    /// half-way (out of memory while inserting), for good.
    std::expected<std::shared_ptr<std::timed_mutex>, std::string> lock_for(const std::string& file);

    /// True when a download holds the lock of a file stored as `name` in the assets folder, or of
    /// the file whose temporary file is `name`. Never waits.
    bool is_held(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<std::timed_mutex>, std::less<>> locks_;
    bool poisoned_ = false;
};

class MockupManager {
public:
    MockupManager() = default;
    MockupManager(const MockupManager&) = delete;
    MockupManager& operator=(const MockupManager&) = delete;

    FrameAssetCache frame_cache;
    AssetLockTable asset_locks;
    /// Held for the whole of one catalog synchronisation.
    std::mutex catalog_sync_lock;
};

}  // namespace morvane::mockup
