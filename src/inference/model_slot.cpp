// Nothing here lets an exception out: work that throws marks the slot poisoned, and every later
// use answers with the slot's text.
#include "inference/model_slot.hpp"

#include <system_error>

#include "imaging/output/path_compare.hpp"
#include "inference/environment.hpp"

namespace morvane::inference {

ModelSlot::ModelSlot(ModelSlotTexts texts, SessionBuilder builder) : texts_(texts), builder_(std::move(builder)) {}

std::shared_ptr<const CachedModelSession> ModelSlot::take() {
    std::shared_ptr<const CachedModelSession> taken;
    std::lock_guard lock(mutex_);
    if (poisoned_) return nullptr;
    taken = std::move(session_);
    session_.reset();
    return taken;
}

std::shared_ptr<const CachedModelSession> ModelSlot::cached() {
    std::lock_guard lock(mutex_);
    if (poisoned_) return nullptr;
    return session_;
}

std::expected<void, std::string> ModelSlot::access(const std::filesystem::path& model,
                                                   const std::function<void(const CachedModelSession&)>& work) {
    // The file's metadata is read before the lock: the lock covers only rebuild and work.
    std::error_code failed;
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(model, failed);
    const std::optional<std::filesystem::file_time_type> modified =
        failed ? std::nullopt : std::optional<std::filesystem::file_time_type>(written);

    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(texts_.lock_poisoned));
    try {
        const bool stale =
            !session_ || !imaging::paths_equal(session_->model_path, model) || session_->model_modified != modified;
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
        poisoned_ = true;
        return std::unexpected(std::string(texts_.lock_poisoned));
    }
}

}  // namespace morvane::inference
