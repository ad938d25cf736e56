// The three slots of a model manager: session, batch and last use.
#include "inference/model_session_manager.hpp"

namespace morvane::inference {

// Each call through with_session first stamps the last use, then waits on the slot's lock for the
// build and the work. Eviction runs only when a caller asks for it through evict_idle, which reads
// the batch slot, then the stamp, then empties the model slot. The stamp is set even when the
// build then fails, so it does not prove that a session is cached.
ModelSessionManager::ModelSessionManager(ModelManagerTexts texts, SessionBuilder builder, MonotonicClock clock)
    : clock_(std::move(clock)),
      slot_({texts.session_lock_poisoned, texts.session_missing}, std::move(builder)),
      batch_(imaging::BatchSlotRule::OneAtATime, {texts.manager_lock_poisoned, texts.batch_already_running}) {}

ModelSessionManager::Clock::time_point ModelSessionManager::now() const {
    // An empty std::function would throw when called, so the default clock argument falls back to
    // steady_clock.
    return clock_ ? clock_() : Clock::now();
}

std::expected<ModelBatchGuard, std::string> ModelSessionManager::begin_batch() { return batch_.begin(); }

std::expected<bool, std::string> ModelSessionManager::cancel() { return batch_.cancel(); }

bool ModelSessionManager::batch_running() { return batch_.running(); }

bool ModelSessionManager::evict_idle(std::chrono::nanoseconds limit) {
    // A poisoned batch slot counts as no batch running.
    if (batch_.running()) return false;
    {
        // This scope ends before take(), which can wait for a whole run; note_use would otherwise
        // block meanwhile.
        std::lock_guard lock(last_use_mutex_);
        if (!last_use_) return false;
        const Clock::time_point current = now();
        // Last use at 100 s and now at 95 s gives zero, so any positive limit keeps the session.
        const Clock::duration elapsed = current > *last_use_ ? current - *last_use_ : Clock::duration::zero();
        if (elapsed < limit) return false;
    }
    std::shared_ptr<const CachedModelSession> taken = slot_.take();
    if (!taken) return false;
    // Freed here unless someone still holds a reference (then it goes with the last one).
    taken.reset();
    {
        std::lock_guard lock(last_use_mutex_);
        last_use_.reset();
    }
    return true;
}

void ModelSessionManager::unload_model() {
    // The session is freed here, before last_use_mutex_ is taken.
    slot_.take().reset();
    std::lock_guard lock(last_use_mutex_);
    last_use_.reset();
}

std::shared_ptr<const CachedModelSession> ModelSessionManager::cached_session() { return slot_.cached(); }

void ModelSessionManager::note_use() {
    std::lock_guard lock(last_use_mutex_);
    last_use_ = now();
}

void ModelSessionManager::note_accelerator_cache(const std::optional<std::filesystem::path>& folder) {
    std::lock_guard lock(accelerator_mutex_);
    accelerator_cache_ = folder;
}

std::optional<std::filesystem::path> ModelSessionManager::accelerator_cache() {
    std::lock_guard lock(accelerator_mutex_);
    return accelerator_cache_;
}

}  // namespace morvane::inference
