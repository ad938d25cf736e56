// The detection cache of SubjectDetectManager. The cache is marked poisoned when code holding its
// lock threw; nothing here lets an exception out.
#include "subject/subject_detect_manager.hpp"

#include <utility>

#include "imaging/output/path_compare.hpp"

namespace morvane::subject {

bool same_cache_key(const SubjectCacheKey& a, const SubjectCacheKey& b) {
    return a.engine == b.engine && a.modified == b.modified && a.size == b.size && imaging::paths_equal(a.path, b.path);
}

std::expected<SubjectDetectBatchGuard, std::string> SubjectDetectManager::begin_batch() { return batch_.begin(); }

std::expected<bool, std::string> SubjectDetectManager::cancel() { return batch_.cancel(); }

void SubjectDetectManager::clear_cache() {
    std::list<CacheEntry> dropped;
    {
        std::lock_guard lock(cache_mutex_);
        if (cache_poisoned_) return;
        dropped.swap(cache_);
    }
    // The entries are freed outside the lock.
}

std::optional<SubjectDetection> SubjectDetectManager::find_cached(const SubjectCacheKey& key) {
    std::lock_guard lock(cache_mutex_);
    if (cache_poisoned_) return std::nullopt;
    try {
        for (auto entry = cache_.begin(); entry != cache_.end(); ++entry) {
            if (!same_cache_key(entry->key, key)) continue;
            cache_.splice(cache_.end(), cache_, entry);  // now the most recently used
            SubjectDetection hit = cache_.back().detection;
            hit.cached = true;
            return hit;
        }
    } catch (...) {
        cache_poisoned_ = true;
    }
    return std::nullopt;
}

void SubjectDetectManager::store(const SubjectCacheKey& key, const SubjectDetection& detection) {
    std::lock_guard lock(cache_mutex_);
    if (cache_poisoned_) return;
    try {
        // A concurrent miss of the same key may have stored it meanwhile: the later store wins.
        cache_.remove_if([&](const CacheEntry& entry) { return same_cache_key(entry.key, key); });
        if (cache_.size() >= kSubjectCacheCapacity) cache_.pop_front();
        cache_.push_back(CacheEntry{key, detection});
        cache_.back().detection.cached = false;
    } catch (...) {
        cache_poisoned_ = true;
    }
}

size_t SubjectDetectManager::cached_count() {
    std::lock_guard lock(cache_mutex_);
    return cache_poisoned_ ? 0 : cache_.size();
}

}  // namespace morvane::subject
