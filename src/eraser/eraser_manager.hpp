// The managed state of the object eraser: the inpainting network's session (built by the first
// erase), the one open image session, the session counter and when the network last started.
// Three independent locks, never two held at once: an erase copies what it needs from the image
// session and lets go before the network's slot is taken, and takes the session again only after.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <onnxruntime_c_api.h>

#include "eraser/image_session.hpp"
#include "imaging/helpers/guarded.hpp"
#include "inference/model_slot.hpp"

namespace morvane::eraser {

inline constexpr std::string_view kImageSessionPoisoned = "eraser image session lock poisoned";
inline constexpr std::string_view kNoImageSession = "no active AI Eraser image session";
inline constexpr std::string_view kEraseSessionExpired = "AI Eraser session expired; please reload the image";
inline constexpr std::string_view kSessionExpired = "AI Eraser session expired";
inline constexpr std::string_view kSessionChanged = "AI Eraser session changed while erasing";
inline constexpr std::string_view kModelSlotPoisoned = "eraser ONNX session lock poisoned";
inline constexpr std::string_view kModelSessionMissing = "eraser ONNX session missing";

/// The catalog model the erase runs.
inline constexpr std::string_view kEraserModelId = "eraser-big-lama-fp16w";
/// The sweeper's idle limit.
inline constexpr std::chrono::seconds kEraserIdleLimit{300};

/// Providers chosen by a policy that prefers the CPU, the shared optimisation level and thread
/// count, the CPU provider with its memory arena. Provider "CPU". Failure: "cannot load AI model "
/// + path + ": " + cause.
std::expected<inference::BuiltModelSession, std::string> create_eraser_onnx_session(const OrtEnv& env,
                                                                                    const std::filesystem::path& model);

class EraserManager {
public:
    using Clock = std::chrono::steady_clock;
    using MonotonicClock = std::function<Clock::time_point()>;

    /// Tests pass their own clock and session builder.
    explicit EraserManager(MonotonicClock clock = {}, inference::SessionBuilder builder = &create_eraser_onnx_session);
    EraserManager(const EraserManager&) = delete;
    EraserManager& operator=(const EraserManager&) = delete;

    inference::ModelSlot& model_slot() { return model_slot_; }

    /// Runs work(std::optional<EraserImageSession>&) under the image-session lock; false when the
    /// lock is poisoned (or work threw, which poisons it).
    template <class Work>
    bool with_image_session(Work&& work) {
        return image_session_.with(std::forward<Work>(work));
    }

    /// The next session number: 1, 2, 3, ... for the sessions of this process.
    uint64_t next_session_number() { return session_counter_.fetch_add(1); }
    /// A number for a clipboard file, unique within the process.
    uint64_t next_clipboard_number() { return clipboard_counter_.fetch_add(1) + 1; }

    /// Sets the last network start to now (the network run calls it).
    void mark_used();
    /// Closes the open session when `id` is none or names it; never reports.
    void close_session(std::optional<std::string_view> id);
    /// With no image open and the last network start at least `limit` ago: drops the network
    /// session. True when one was dropped (the last use is then forgotten).
    bool evict_idle(std::chrono::nanoseconds limit);
    /// Drops the network session and forgets the last use; an open image stays open.
    void unload_model();

    /// For tests: run by an erase after its network and before it takes the session again.
    void set_before_commit_for_testing(std::function<void()> hook) { before_commit_ = std::move(hook); }
    void before_commit() const {
        if (before_commit_) before_commit_();
    }
    /// For tests: leaves the image-session lock as a failing holder would.
    void poison_image_session_for_testing() { image_session_.poison_for_testing(); }

private:
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

    MonotonicClock clock_;
    inference::ModelSlot model_slot_;
    std::atomic<uint64_t> session_counter_{1};
    imaging::Guarded<std::optional<EraserImageSession>> image_session_;
    imaging::Guarded<std::optional<Clock::time_point>> last_used_;
    std::atomic<uint64_t> clipboard_counter_{0};
    std::function<void()> before_commit_;
};

/// The first step of every job that names a session: under the image-session lock, runs
/// work(EraserImageSession&) on the open session when its id is `id` and returns what it returns
/// (an std::expected<T, std::string>). Failures: kImageSessionPoisoned, kNoImageSession, and
/// `mismatch` for another id.
template <class Work>
auto lock_eraser_session(EraserManager& manager, std::string_view id, std::string_view mismatch, Work&& work)
    -> std::invoke_result_t<Work&, EraserImageSession&> {
    using Result = std::invoke_result_t<Work&, EraserImageSession&>;
    std::optional<Result> result;
    const bool usable = manager.with_image_session([&](std::optional<EraserImageSession>& open) {
        if (!open) result.emplace(std::unexpect, std::string(kNoImageSession));
        else if (open->id != id) result.emplace(std::unexpect, std::string(mismatch));
        else result.emplace(work(*open));
    });
    if (!usable || !result) return Result(std::unexpect, std::string(kImageSessionPoisoned));
    return std::move(*result);
}

}  // namespace morvane::eraser
