// The managed state shared by the model-backed batch tools (upscaling, background removal): one
// model slot, the cancel flag of the one running batch, and the start of the last use, each behind
// its own lock and never two held at once.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <onnxruntime_c_api.h>

#include "imaging/batch/batch_slot.hpp"
#include "inference/model_slot.hpp"

namespace morvane::inference {

/// The monotonic clock of the last-use slot; tests pass their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

/// The texts a manager answers with; each tool has its own.
struct ModelManagerTexts {
    std::string_view manager_lock_poisoned;   ///< batch slot unusable
    std::string_view batch_already_running;   ///< a second batch while one runs
    std::string_view session_lock_poisoned;   ///< session slot unusable
    std::string_view session_missing;         ///< no session after a successful reload
};

/// Held by a batch command while its job runs: the batch's cancel flag. Ending it frees the batch
/// slot. The manager must outlive it.
using ModelBatchGuard = imaging::BatchSlotGuard;

/// One per tool family and process. Every operation may be called from any thread. A lock counts
/// as poisoned once code holding it failed (threw); the operation that needs it then answers with
/// the tool's text, or skips its step where it reports nothing.
class ModelSessionManager {
public:
    using Clock = std::chrono::steady_clock;

    ModelSessionManager(ModelManagerTexts texts, SessionBuilder builder, MonotonicClock clock = {});
    ModelSessionManager(const ModelSessionManager&) = delete;
    ModelSessionManager& operator=(const ModelSessionManager&) = delete;

    /// A fresh unset flag for a new batch, or texts.batch_already_running while a guard is held.
    std::expected<ModelBatchGuard, std::string> begin_batch();

    /// Sets the running batch's flag: true; false when no batch runs (nothing changes).
    std::expected<bool, std::string> cancel();

    /// Drops the session when no batch is registered and the last use began at least `limit` ago
    /// (a clock that went backwards counts as no time). True when a session was dropped. Waits for
    /// a use in progress, which holds the session lock.
    bool evict_idle(std::chrono::nanoseconds limit);

    /// Drops the session and forgets the last use, whatever the state; waits for a use in progress.
    void unload_model();

    /// Runs `work(const CachedModelSession&)` with the session built from `model`, holding the
    /// session lock for the whole work, and returns what it returns (an std::expected<T, std::string>).
    /// The session is (re)built first when none is cached, or when the cached one came from another
    /// path or another last-write time of the file; a failed build keeps the cached session and is
    /// the answer. Records the start of the call as the last use.
    template <class Work>
    auto with_session(const std::filesystem::path& model, Work&& work)
        -> std::invoke_result_t<Work&, const CachedModelSession&>;

    /// The cached session, for inspection; it stays valid for its holder after eviction. Nothing
    /// when none is cached or the slot is poisoned.
    std::shared_ptr<const CachedModelSession> cached_session();

    /// Whether a batch guard is held.
    bool batch_running();

    /// Notes the accelerator's compiled-model cache folder a call was given (the models folder
    /// joined with ".coreml-cache"; none when unknown). Only the CPU provider runs on this
    /// platform and it compiles nothing, so the folder is never written.
    void note_accelerator_cache(const std::optional<std::filesystem::path>& folder);
    /// For inspection: the folder of the latest note.
    std::optional<std::filesystem::path> accelerator_cache();

private:
    void note_use();
    Clock::time_point now() const;

    MonotonicClock clock_;

    ModelSlot slot_;

    imaging::BatchSlot batch_;  // one batch at a time: a second is refused

    std::mutex last_use_mutex_;
    std::optional<Clock::time_point> last_use_;

    std::mutex accelerator_mutex_;
    std::optional<std::filesystem::path> accelerator_cache_;
};

template <class Work>
auto ModelSessionManager::with_session(const std::filesystem::path& model, Work&& work)
    -> std::invoke_result_t<Work&, const CachedModelSession&> {
    note_use();
    return slot_.with_session(model, std::forward<Work>(work));
}

}  // namespace morvane::inference
