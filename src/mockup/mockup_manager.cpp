/*
 * Keeps decoded frames in a bounded list ordered by use and hands out one lock per asset file.
 * Each cache or table call takes that object's own mutex for its whole body, so calls from several
 * threads do not interleave. What they return is shared ownership, so pictures and locks outlive
 * the call that found them. Running out of memory while changing either structure sets its
 * poisoned flag, which nothing here resets.
 */
#include "mockup/mockup_manager.hpp"

#include <algorithm>
#include <new>

#include "imaging/helpers/text_helpers.hpp"
#include "mockup/frame_assets.hpp"

namespace morvane::mockup {

namespace {

// A wanted file without a stamp accepts any stored one; a wanted stamp must match exactly, so a
// stored entry without a stamp then misses.
bool same_file(const FrameFileKey& stored, const FrameFileKey& wanted) {
    return stored.digest == wanted.digest && stored.path == wanted.path &&
           (!wanted.stamp || stored.stamp == wanted.stamp);
}

// Leaves the stamps out, so inserting a changed file replaces its outdated entry instead of
// standing beside it.
bool same_files(const FrameCacheKey& a, const FrameCacheKey& b) {
    return a.frame.digest == b.frame.digest && a.frame.path == b.frame.path && a.mask.digest == b.mask.digest &&
           a.mask.path == b.mask.path;
}

}  // namespace

std::shared_ptr<const FrameAssets> FrameAssetCache::find(const FrameCacheKey& key) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return nullptr;
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return same_file(e.key.frame, key.frame) && same_file(e.key.mask, key.mask);
    });
    if (it == entries_.end()) return nullptr;
    auto assets = it->assets;
    // Moves the hit to the recent end: a hit on A turns A, B, C into B, C, A. The pointer is
    // copied first because `it` refers to another entry afterwards.
    if (it + 1 != entries_.end()) std::rotate(it, it + 1, entries_.end());
    return assets;
}

void FrameAssetCache::insert(const FrameCacheKey& key, std::shared_ptr<const FrameAssets> assets) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return;
    try {
        const auto old = std::find_if(entries_.begin(), entries_.end(),
                                      [&](const Entry& e) { return same_files(e.key, key); });
        if (old != entries_.end()) {
            bytes_ -= old->bytes;
            entries_.erase(old);
        }
        // Taken before the pointer is moved away; the entry keeps the number, so removal subtracts
        // exactly what was added.
        const uint64_t bytes = assets ? assets->byte_size() : 0;
        entries_.push_back(Entry{key, std::move(assets), bytes});
        bytes_ += bytes;
        // Drops from the least recently used end. The size test spares the newest entry even when
        // it alone exceeds the byte bound.
        while (entries_.size() > kCapacity || (entries_.size() > 1 && bytes_ > kByteBound)) {
            bytes_ -= entries_.front().bytes;
            entries_.pop_front();
        }
    } catch (const std::bad_alloc&) {
        poisoned_ = true;
    }
}

void FrameAssetCache::clear() {
    std::lock_guard lock(mutex_);
    if (poisoned_) return;
    entries_.clear();
    bytes_ = 0;
}

size_t FrameAssetCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

uint64_t FrameAssetCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::expected<std::shared_ptr<std::timed_mutex>, std::string> AssetLockTable::lock_for(const std::string& file) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string("mockup asset lock poisoned"));
    try {
        auto& entry = locks_[file];
        // A new map entry starts as a null pointer, so the lock is made once and later callers for
        // this file share it.
        if (!entry) entry = std::make_shared<std::timed_mutex>();
        return entry;
    } catch (const std::bad_alloc&) {
        poisoned_ = true;
        return std::unexpected(std::string("mockup asset lock poisoned"));
    }
}

bool AssetLockTable::is_held(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (const auto& [file, mutex] : locks_) {
        const bool stored_as = imaging::trim_white_space(file) == name;
        const bool temporary = name.size() == file.size() + 5 && name.starts_with(file) && name.ends_with(".part");
        if (!stored_as && !temporary) continue;
        // A failed try_lock is taken as a download in progress. A lock that was free is released
        // at once, and the search goes on to other matching names.
        if (!mutex->try_lock()) return true;
        mutex->unlock();
    }
    return false;
}

}  // namespace morvane::mockup
