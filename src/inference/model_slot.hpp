// One cached inference session of one model: built on first use and rebuilt when the model file
// changes (another path, or another last-write time); a failed rebuild keeps the session that was
// there. Its lock is held for the whole run of the network, so runs of one slot are serialised.
// A slot is marked poisoned when code holding its lock threw; it then answers with its text.
#pragma once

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

#include "inference/session.hpp"

namespace morvane::inference {

/// A session as a builder makes it, with the provider label results report.
struct BuiltModelSession {
    Session session;
    std::string provider;
};

/// The slot's content: the model it came from and when that file was last written (none when its
/// metadata could not be read at build time).
struct CachedModelSession {
    std::filesystem::path model_path;
    std::optional<std::filesystem::file_time_type> model_modified;
    Session session;
    std::string provider;
};

using SessionBuilder =
    std::function<std::expected<BuiltModelSession, std::string>(const OrtEnv&, const std::filesystem::path&)>;

/// The texts a slot answers with; each tool has its own.
struct ModelSlotTexts {
    std::string_view lock_poisoned;    ///< the slot is unusable
    std::string_view session_missing;  ///< no session after a successful rebuild
};

class ModelSlot {
public:
    ModelSlot(ModelSlotTexts texts, SessionBuilder builder);
    ModelSlot(const ModelSlot&) = delete;
    ModelSlot& operator=(const ModelSlot&) = delete;

    /// Runs `work(const CachedModelSession&)` with the session built from `model`, holding the
    /// slot's lock for the whole work, and returns what it returns (an std::expected<T, std::string>).
    /// The file's last-write time is read before the lock is taken. A build failure is the answer
    /// (the library's environment text, or the builder's).
    template <class Work>
    auto with_session(const std::filesystem::path& model, Work&& work)
        -> std::invoke_result_t<Work&, const CachedModelSession&>;

    /// Empties the slot and hands its session over, to be freed outside the lock; null when the
    /// slot was empty or is poisoned (a poisoned slot is left as it is). Waits for a run in progress.
    std::shared_ptr<const CachedModelSession> take();

    /// The cached session, for inspection; it stays valid for its holder after eviction. Null when
    /// none is cached or the slot is poisoned.
    std::shared_ptr<const CachedModelSession> cached();

private:
    std::expected<void, std::string> access(const std::filesystem::path& model,
                                            const std::function<void(const CachedModelSession&)>& work);

    ModelSlotTexts texts_;
    SessionBuilder builder_;
    std::mutex mutex_;
    bool poisoned_ = false;
    std::shared_ptr<const CachedModelSession> session_;
};

template <class Work>
auto ModelSlot::with_session(const std::filesystem::path& model, Work&& work)
    -> std::invoke_result_t<Work&, const CachedModelSession&> {
    using Result = std::invoke_result_t<Work&, const CachedModelSession&>;
    std::optional<Result> result;
    auto ran = access(model, [&](const CachedModelSession& session) { result.emplace(work(session)); });
    if (!ran) return Result(std::unexpect, std::move(ran.error()));
    if (!result) return Result(std::unexpect, std::string(texts_.session_missing));
    return std::move(*result);
}

}  // namespace morvane::inference
