// The managed state of subject detection: the cancel flag of the running detection batch and a
// least-recently-used cache of detections by file. Each sits behind its own lock; no operation
// holds both, and neither is held while a file is read, decoded or a model runs.
#pragma once

#include <cstddef>
#include <expected>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "imaging/batch/batch_slot.hpp"
#include "subject/records.hpp"

namespace morvane::subject {

/// Detections kept by the cache; the least recently used goes first.
inline constexpr size_t kSubjectCacheCapacity = 256;

/// The answer of the batch slot when code holding its lock failed.
inline constexpr const char* kSubjectManagerLockPoisoned = "subject detect manager lock poisoned";

/// Held by a detection batch while it runs: the batch's cancel flag. Ending it empties the batch
/// slot unless a newer batch took it meanwhile. The manager must outlive it.
using SubjectDetectBatchGuard = imaging::BatchSlotGuard;

/// One per process, made empty at start-up. Every operation may be called from any thread. A lock
/// counts as poisoned once code holding it threw; what it guards then answers as said below.
class SubjectDetectManager {
public:
    SubjectDetectManager() = default;
    SubjectDetectManager(const SubjectDetectManager&) = delete;
    SubjectDetectManager& operator=(const SubjectDetectManager&) = delete;

    /// Installs a fresh flag for a new batch; the flag of a batch still registered is set first, so
    /// the newer batch wins. Error: kSubjectManagerLockPoisoned.
    std::expected<SubjectDetectBatchGuard, std::string> begin_batch();

    /// Sets the registered batch's flag (it stays registered until its guard ends) and answers true;
    /// false when none is registered. Error: kSubjectManagerLockPoisoned.
    std::expected<bool, std::string> cancel();

    /// Empties the detection cache; a poisoned cache is left alone.
    void clear_cache();

    /// A hit becomes the most recently used entry and comes back with `cached` true, every other
    /// member as stored. A poisoned cache finds nothing.
    std::optional<SubjectDetection> find_cached(const SubjectCacheKey& key);
    /// Replaces an entry of an equal key, drops the least recently used one beyond the capacity and
    /// stores the detection (with `cached` false). A poisoned cache stores nothing.
    void store(const SubjectCacheKey& key, const SubjectDetection& detection);

    /// Entries in the cache (0 when poisoned), for inspection.
    size_t cached_count();

private:
    struct CacheEntry {
        SubjectCacheKey key;
        SubjectDetection detection;
    };

    // A newer batch wins: the one running finishes its current image and reports the rest as cancelled.
    imaging::BatchSlot batch_{imaging::BatchSlotRule::NewerTakesOver, {kSubjectManagerLockPoisoned, {}}};

    std::mutex cache_mutex_;
    bool cache_poisoned_ = false;
    std::list<CacheEntry> cache_;  // least recently used at the front
};

}  // namespace morvane::subject
