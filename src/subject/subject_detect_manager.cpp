// The batch slot and the detection cache of SubjectDetectManager. A slot is marked poisoned when
// code holding its lock threw; nothing here lets an exception out.
#include "subject/subject_detect_manager.hpp"

#include <utility>

#include "imaging/output/path_compare.hpp"

namespace morvane::subject {

bool same_cache_key(const SubjectCacheKey& a, const SubjectCacheKey& b) {
    return a.engine == b.engine && a.modified == b.modified && a.size == b.size && imaging::paths_equal(a.path, b.path);
}

SubjectDetectBatchGuard::SubjectDetectBatchGuard(SubjectDetectBatchGuard&& other) noexcept
    : flag_(std::move(other.flag_)), manager_(std::exchange(other.manager_, nullptr)) {}

SubjectDetectBatchGuard& SubjectDetectBatchGuard::operator=(SubjectDetectBatchGuard&& other) noexcept {
    if (this != &other) {
        release();
        flag_ = std::move(other.flag_);
        manager_ = std::exchange(other.manager_, nullptr);
    }
    return *this;
}

SubjectDetectBatchGuard::~SubjectDetectBatchGuard() { release(); }

void SubjectDetectBatchGuard::release() noexcept {
    if (manager_ != nullptr) std::exchange(manager_, nullptr)->end_batch(flag_);
}

std::expected<SubjectDetectBatchGuard, std::string> SubjectDetectManager::begin_batch() {
    std::lock_guard lock(batch_mutex_);
    if (batch_poisoned_) return std::unexpected(kSubjectManagerLockPoisoned);
    imaging::CancelFlag fresh;
    try {
        fresh = imaging::make_cancel_flag();
    } catch (...) {
        batch_poisoned_ = true;
        return std::unexpected(kSubjectManagerLockPoisoned);
    }
    // The running batch finishes its current image and reports the rest as cancelled.
    if (batch_flag_) batch_flag_->store(true, std::memory_order_release);
    batch_flag_ = fresh;
    return SubjectDetectBatchGuard(std::move(fresh), this);
}

void SubjectDetectManager::end_batch(const imaging::CancelFlag& flag) noexcept {
    std::lock_guard lock(batch_mutex_);
    // The same flag object, not an equal value: a newer batch's flag stays in place.
    if (!batch_poisoned_ && batch_flag_ == flag) batch_flag_.reset();
}

std::expected<bool, std::string> SubjectDetectManager::cancel() {
    std::lock_guard lock(batch_mutex_);
    if (batch_poisoned_) return std::unexpected(kSubjectManagerLockPoisoned);
    if (!batch_flag_) return false;
    batch_flag_->store(true, std::memory_order_release);
    return true;
}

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
