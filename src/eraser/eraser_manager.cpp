/*
 * Builds the network session for the CPU and looks after how long it and the open image live. A
 * network run records its start through mark_used, and evict_idle compares that time with its
 * limit only after finding no image open. Closing an image leaves the network loaded, and dropping
 * the network leaves the image open.
 */
#include "eraser/eraser_manager.hpp"

#include <memory>
#include <utility>

#include "inference/session.hpp"
#include "inference/session_options.hpp"

namespace morvane::eraser {

namespace {

constexpr inference::ModelSlotTexts kSlotTexts{kModelSlotPoisoned, kModelSessionMissing};

}  // namespace

std::expected<inference::BuiltModelSession, std::string> create_eraser_onnx_session(
    const OrtEnv& env, const std::filesystem::path& model) {
    inference::ModelSessionSettings settings;
    settings.prefer_cpu_policy = true;
    settings.register_cpu_provider = true;
    settings.cpu_memory_arena = true;
    auto session = inference::build_model_session(env, model, settings);
    if (!session) return std::unexpected(std::move(session.error()));
    return inference::BuiltModelSession{std::move(*session), inference::kCpuProviderLabel};
}

EraserManager::EraserManager(MonotonicClock clock, inference::SessionBuilder builder)
    : clock_(std::move(clock)), model_slot_(kSlotTexts, std::move(builder)) {}

void EraserManager::mark_used() {
    const Clock::time_point at = now();
    last_used_.with([&](std::optional<Clock::time_point>& last) { last = at; });
}

void EraserManager::close_session(std::optional<std::string_view> id) {
    image_session_.with([&](std::optional<EraserImageSession>& open) {
        // An id that names another session is ignored, so a late close for an earlier image cannot
        // end the one opened since.
        if (!open || (id && *id != open->id)) return;
        open->destroy();
        open.reset();
    });
}

bool EraserManager::evict_idle(std::chrono::nanoseconds limit) {
    bool image_open = false;
    // An abandoned image-session lock counts as no image open.
    image_session_.with([&](std::optional<EraserImageSession>& open) { image_open = open.has_value(); });
    if (image_open) return false;
    bool idle = false;
    const Clock::time_point current = now();
    const bool readable = last_used_.with([&](std::optional<Clock::time_point>& last) {
        // With no recorded start, `idle` stays false and the network is kept.
        if (!last) return;
        // The clock was read before this lock was taken, so another thread may have stored a later
        // start; that counts as zero elapsed time, not a negative one.
        const Clock::duration elapsed = current > *last ? current - *last : Clock::duration::zero();
        idle = elapsed >= limit;
    });
    if (!readable || !idle) return false;
    // Freed here, outside the slot's lock (or with the last run still holding it).
    std::shared_ptr<const inference::CachedModelSession> taken = model_slot_.take();
    if (!taken) return false;
    taken.reset();
    last_used_.with([](std::optional<Clock::time_point>& last) { last.reset(); });
    return true;
}

void EraserManager::unload_model() {
    model_slot_.take().reset();
    last_used_.with([](std::optional<Clock::time_point>& last) { last.reset(); });
}

}  // namespace morvane::eraser
