// The managed state of the cut-out tool: the three network sessions it keeps loaded between
// commands (image encoder, prompt decoder, matting), the one open image session, the session and
// refine counters and the time of the last load or close. Five independent locks, never two held
// at once: a job copies what it needs from the image session and lets go before it takes a model
// slot, and takes the image session again only after releasing the slot.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include <onnxruntime_c_api.h>

#include "cutout/image_session.hpp"
#include "cutout/records.hpp"
#include "imaging/helpers/guarded.hpp"
#include "inference/model_slot.hpp"

namespace morvane::cutout {

inline constexpr std::string_view kSessionNotFound = "cutout session not found or expired";
inline constexpr std::string_view kImageSessionPoisoned = "cutout image session lock poisoned";
inline constexpr std::string_view kModelSlotPoisoned = "cutout ONNX session lock poisoned";
inline constexpr std::string_view kModelSessionMissing = "cutout ONNX session missing";

/// The sweeper's idle limit.
inline constexpr std::chrono::seconds kCutoutIdleLimit{300};

/// Session options of every cut-out network: providers chosen by a policy that prefers the CPU,
/// the shared optimisation level and thread count, the CPU provider with its memory arena; any
/// input and output types. Provider "CPU". Failure: "cannot load AI model " + path + ": " + cause.
std::expected<inference::BuiltModelSession, std::string> create_cutout_onnx_session(const OrtEnv& env,
                                                                                    const std::filesystem::path& model);

/// The merged logits of a request's regions (none when no region has a point or a box) and the
/// open image's size.
struct LogitPrediction {
    std::optional<std::vector<float>> grid;
    uint32_t width = 0;
    uint32_t height = 0;
};

class CutoutManager {
public:
    using Clock = std::chrono::steady_clock;
    using MonotonicClock = std::function<Clock::time_point()>;

    /// Tests pass their own clock and session builder.
    explicit CutoutManager(MonotonicClock clock = {}, inference::SessionBuilder builder = &create_cutout_onnx_session);
    CutoutManager(const CutoutManager&) = delete;
    CutoutManager& operator=(const CutoutManager&) = delete;

    inference::ModelSlot& encoder_session() { return encoder_; }
    inference::ModelSlot& decoder_session() { return decoder_; }
    inference::ModelSlot& matting_session() { return matting_; }

    /// Runs work(std::optional<CutoutImageSession>&) under the image-session lock; false when the
    /// lock is poisoned (or work threw, which poisons it).
    template <class Work>
    bool with_image_session(Work&& work) {
        return image_session_.with(std::forward<Work>(work));
    }

    /// The next session number (the first is 1); previews and clipboard files draw from it too.
    uint64_t next_number() { return session_counter_.fetch_add(1) + 1; }
    std::atomic<uint64_t>& refine_generation() { return refine_generation_; }

    /// The regions that have a point or a box, decoded where the session's prompt cache misses
    /// (the new results cached while the session stays open), one candidate each by its level, and
    /// merged cell by cell by their maximum. The session id is checked even when nothing needs the
    /// decoder.
    std::expected<LogitPrediction, std::string> predict_logits(const std::filesystem::path& decoder_model,
                                                               std::string_view session_id,
                                                               std::span<const CutoutRegion> regions);

    /// Sets the last use to now; loads and close call it.
    void touch();
    /// Closes the open session when `id` is none or names it; never reports.
    void close_session(std::optional<std::string_view> id);
    /// With no image open and the last use at least `limit` ago: drops the three network sessions.
    /// True when at least one was dropped (the last use is then forgotten).
    bool evict_idle(std::chrono::nanoseconds limit);
    /// Drops the three network sessions and forgets the last use; an open image stays open.
    void unload_model();

    /// For tests: leaves the image-session lock as a failing holder would.
    void poison_image_session_for_testing() { image_session_.poison_for_testing(); }

private:
    Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

    MonotonicClock clock_;
    inference::ModelSlot encoder_;
    inference::ModelSlot decoder_;
    inference::ModelSlot matting_;
    imaging::Guarded<std::optional<CutoutImageSession>> image_session_;
    std::atomic<uint64_t> session_counter_{0};
    std::atomic<uint64_t> refine_generation_{0};
    imaging::Guarded<std::optional<Clock::time_point>> last_used_;
};

/// The shared parts of the open session `id`, copied under its lock: what a job reads before it
/// runs a network. Failures: kImageSessionPoisoned, kSessionNotFound.
struct SessionView {
    std::shared_ptr<const imaging::RgbaImage> image;
    std::shared_ptr<const SamEmbeddings> embeddings;
    uint32_t width = 0;
    uint32_t height = 0;
};
std::expected<SessionView, std::string> view_session(CutoutManager& manager, std::string_view id);

}  // namespace morvane::cutout
