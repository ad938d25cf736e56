/*
 * Creates the ONNX sessions of the cut-out networks and governs how long they and the open image
 * live. Closing an image destroys the image session and renews the last-use stamp, while the
 * networks stay loaded until evict_idle finds no image open and the stamp old enough, or
 * unload_model drops them at once. Each step copies what it learned out of one lock before it
 * takes the next.
 */
#include "cutout/cutout_manager.hpp"

#include <memory>
#include <utility>

#include "inference/session.hpp"
#include "inference/session_options.hpp"

namespace morvane::cutout {

namespace {

constexpr inference::ModelSlotTexts kSlotTexts{kModelSlotPoisoned, kModelSessionMissing};

}  // namespace

std::expected<inference::BuiltModelSession, std::string> create_cutout_onnx_session(
    const OrtEnv& env, const std::filesystem::path& model) {
    inference::ModelSessionSettings settings;
    settings.prefer_cpu_policy = true;
    settings.register_cpu_provider = true;
    settings.cpu_memory_arena = true;
    settings.float_interface_only = false;  // the decoder takes int64 labels
    // Runs are short and interleaved with the tool's own threaded passes (hover, render, compose).
    settings.allow_spinning = false;
    auto session = inference::build_model_session(env, model, settings);
    if (!session) return std::unexpected(std::move(session.error()));
    return inference::BuiltModelSession{std::move(*session), inference::kCpuProviderLabel};
}

CutoutManager::CutoutManager(MonotonicClock clock, inference::SessionBuilder builder)
    : clock_(std::move(clock)), encoder_(kSlotTexts, builder), decoder_(kSlotTexts, builder), matting_(kSlotTexts, builder) {}

void CutoutManager::touch() {
    // Read before locking, so a clock function passed in by a test never runs under this lock.
    const Clock::time_point at = now();
    last_used_.with([&](std::optional<Clock::time_point>& last) { last = at; });
}

void CutoutManager::close_session(std::optional<std::string_view> id) {
    // The idle time restarts even when the id matches nothing and no session is closed.
    touch();
    image_session_.with([&](std::optional<CutoutImageSession>& open) {
        if (!open || (id && *id != open->id)) return;
        // Destroying comes first because reset alone would lose the file paths and leave the
        // previews on disk.
        open->destroy();
        open.reset();
    });
}

bool CutoutManager::evict_idle(std::chrono::nanoseconds limit) {
    bool image_open = false;
    // An abandoned image-session lock counts as no image open.
    image_session_.with([&](std::optional<CutoutImageSession>& open) { image_open = open.has_value(); });
    if (image_open) return false;
    bool idle = false;
    const Clock::time_point current = now();
    const bool readable = last_used_.with([&](std::optional<Clock::time_point>& last) {
        if (!last) return;
        // Another thread may stamp a later time after `current` was read; that counts as zero
        // elapsed, not as a negative time. With a stamp at 100 s, a clock at 400 s and a limit of
        // 300 s, 300 >= 300 counts as idle.
        const Clock::duration elapsed = current > *last ? current - *last : Clock::duration::zero();
        idle = elapsed >= limit;
    });
    if (!readable || !idle) return false;
    bool dropped = false;
    for (inference::ModelSlot* slot : {&encoder_, &decoder_, &matting_}) {
        // Freed here, outside the slot's lock (or with the last job still holding it).
        std::shared_ptr<const inference::CachedModelSession> taken = slot->take();
        dropped = dropped || taken != nullptr;
    }
    if (!dropped) return false;
    last_used_.with([](std::optional<Clock::time_point>& last) { last.reset(); });
    return true;
}

void CutoutManager::unload_model() {
    for (inference::ModelSlot* slot : {&encoder_, &decoder_, &matting_}) slot->take().reset();
    last_used_.with([](std::optional<Clock::time_point>& last) { last.reset(); });
}

std::expected<SessionView, std::string> view_session(CutoutManager& manager, std::string_view id) {
    std::optional<SessionView> view;
    const bool usable = manager.with_image_session([&](std::optional<CutoutImageSession>& open) {
        if (!open || open->id != id) return;
        view = SessionView{open->image, open->embeddings, open->image ? open->image->width : 0,
                           open->image ? open->image->height : 0};
    });
    // An early return in the callback still leaves `usable` true, so a lock failure and an unknown
    // id give different messages.
    if (!usable) return std::unexpected(std::string(kImageSessionPoisoned));
    if (!view) return std::unexpected(std::string(kSessionNotFound));
    return std::move(*view);
}

}  // namespace morvane::cutout
