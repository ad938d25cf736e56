// The managed state of the mockup tool: the decoded-frame cache, one lock per asset file name (so
// no two tasks fetch the same file at once) and the lock that keeps catalog synchronisations from
// overlapping. The downloads block their thread (the HTTP client blocks), so the locks are
// ordinary thread locks; a wait for a file's lock can be abandoned.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace morvane::mockup {

/// A decoded frame and mask pair, as the frame decoding makes it.
struct DecodedFrame;

/// The decoded frames most recently used, at most kCapacity of them. Renders that took a frame
/// keep it after the cache lets it go.
class FrameAssetCache {
public:
    static constexpr size_t kCapacity = 16;

    std::shared_ptr<const DecodedFrame> find(const std::string& key);
    /// Adds or replaces the entry; the least recently used one goes beyond kCapacity.
    void insert(const std::string& key, std::shared_ptr<const DecodedFrame> frame);
    /// Drops every entry.
    void clear();
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const DecodedFrame>> frames_;
    std::deque<std::string> use_order_;  ///< least recently used first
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
