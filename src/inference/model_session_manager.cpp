// The three slots of a model manager. A slot is marked poisoned when code holding its lock threw;
// nothing here lets an exception out, so callers only ever see the tool's texts.
#include "inference/model_session_manager.hpp"

#include <system_error>

#include "imaging/output/path_compare.hpp"
#include "inference/environment.hpp"

namespace morvane::inference {

ModelSessionManager::ModelSessionManager(ModelManagerTexts texts, SessionBuilder builder, MonotonicClock clock)
    : texts_(texts),
      builder_(std::move(builder)),
      clock_(std::move(clock)),
      batch_(imaging::BatchSlotRule::OneAtATime, {texts.manager_lock_poisoned, texts.batch_already_running}) {}

ModelSessionManager::Clock::time_point ModelSessionManager::now() const {
    return clock_ ? clock_() : Clock::now();
}

std::expected<ModelBatchGuard, std::string> ModelSessionManager::begin_batch() { return batch_.begin(); }

std::expected<bool, std::string> ModelSessionManager::cancel() { return batch_.cancel(); }

bool ModelSessionManager::batch_running() { return batch_.running(); }

bool ModelSessionManager::evict_idle(std::chrono::nanoseconds limit) {
    // A poisoned batch slot counts as no batch running.
    if (batch_.running()) return false;
    {
        std::lock_guard lock(last_use_mutex_);
        if (!last_use_) return false;
        const Clock::time_point current = now();
        const Clock::duration elapsed = current > *last_use_ ? current - *last_use_ : Clock::duration::zero();
        if (elapsed < limit) return false;
    }
    std::shared_ptr<const CachedModelSession> taken;
    {
        std::lock_guard lock(session_mutex_);
        if (session_poisoned_) return false;
        taken = std::move(session_);
        session_.reset();
    }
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
    std::shared_ptr<const CachedModelSession> taken;
    {
        std::lock_guard lock(session_mutex_);
        if (!session_poisoned_) {
            taken = std::move(session_);
            session_.reset();
        }
    }
    taken.reset();
    std::lock_guard lock(last_use_mutex_);
    last_use_.reset();
}

std::shared_ptr<const CachedModelSession> ModelSessionManager::cached_session() {
    std::lock_guard lock(session_mutex_);
    if (session_poisoned_) return nullptr;
    return session_;
}

std::expected<void, std::string> ModelSessionManager::access(
    const std::filesystem::path& model, const std::function<void(const CachedModelSession&)>& work) {
    {
        std::lock_guard lock(last_use_mutex_);
        last_use_ = now();
    }
    // The file's metadata is read before the session lock: the lock covers only reload and work.
    std::error_code failed;
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(model, failed);
    const std::optional<std::filesystem::file_time_type> modified =
        failed ? std::nullopt : std::optional<std::filesystem::file_time_type>(written);

    std::lock_guard lock(session_mutex_);
    if (session_poisoned_) return std::unexpected(std::string(texts_.session_lock_poisoned));
    try {
        const bool stale = !session_ || !imaging::paths_equal(session_->model_path, model) ||
                           session_->model_modified != modified;
        if (stale) {
            auto env = init_onnx_runtime();
            if (!env) return std::unexpected(env.error());
            auto built = builder_(**env, model);
            if (!built) return std::unexpected(built.error());  // the older session stays cached
            session_ = std::make_shared<const CachedModelSession>(
                CachedModelSession{model, modified, std::move(built->session), std::move(built->provider)});
        }
        if (!session_) return std::unexpected(std::string(texts_.session_missing));
        // The work holds its own reference, so nothing it does to the slot can free its session.
        const std::shared_ptr<const CachedModelSession> in_use = session_;
        work(*in_use);
        return {};
    } catch (...) {
        session_poisoned_ = true;
        return std::unexpected(std::string(texts_.session_lock_poisoned));
    }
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
