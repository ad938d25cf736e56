// Background removal's instance of the model manager, and the cut-out every tool asks it for.
#include "remove_bg/remove_bg_manager.hpp"

#include <utility>

#include "inference/session_options.hpp"
#include "remove_bg/segmentation.hpp"

namespace morvane::remove_bg {

namespace {

// Binds the generic model-session manager to background removal by giving it this tool's error
// texts, its session builder and the clock. A caller hands `predict_alpha` a model path and an
// image; the inherited `with_session` supplies the session, the cut-out runs inside its callback,
// and the result leaves with that session's provider label. The overloads differ in who owns the
// pixels: a const image is left alone, an rvalue image becomes the cut-out.
constexpr inference::ModelManagerTexts kRemoveBgTexts{
    .manager_lock_poisoned = "remove-bg manager lock poisoned",
    .batch_already_running = "A background removal batch is already running",
    .session_lock_poisoned = "remove-bg session lock poisoned",
    .session_missing = "remove-bg session missing",
};

}  // namespace

RemoveBgManager::RemoveBgManager(MonotonicClock clock)
    : ModelSessionManager(kRemoveBgTexts, &build_remove_bg_session, std::move(clock)) {}

std::expected<CutoutPrediction, std::string> RemoveBgManager::predict_alpha(const std::filesystem::path& model,
                                                                            const imaging::RgbaImage& image) {
    return with_session(model,
                        [&](const CachedModelSession& session) -> std::expected<CutoutPrediction, std::string> {
                            // `image` is a const lvalue here, so this picks the overload that
                            // composes into a new picture.
                            auto cutout = run_remove_bg_model(session.session, image);
                            if (!cutout) return std::unexpected(cutout.error());
                            return CutoutPrediction{std::move(*cutout), session.provider};
                        });
}

std::expected<CutoutPrediction, std::string> RemoveBgManager::predict_alpha(
    const std::filesystem::path& model, const std::optional<std::filesystem::path>& accelerator_cache,
    imaging::RgbaImage&& image) {
    note_accelerator_cache(accelerator_cache);
    // A named rvalue reference is an lvalue: without `std::move` the const overload would be
    // chosen and a second full-size picture allocated.
    return predict_alpha(model, std::move(image));
}

std::expected<CutoutPrediction, std::string> RemoveBgManager::predict_alpha(const std::filesystem::path& model,
                                                                            imaging::RgbaImage&& image) {
    return with_session(model,
                        [&](const CachedModelSession& session) -> std::expected<CutoutPrediction, std::string> {
                            // The pixels change only once the mask exists, so a failed model run
                            // leaves the caller's image as it was.
                            auto cutout = run_remove_bg_model(session.session, std::move(image));
                            if (!cutout) return std::unexpected(cutout.error());
                            return CutoutPrediction{std::move(*cutout), session.provider};
                        });
}

std::expected<BuiltModelSession, std::string> build_remove_bg_session(const OrtEnv& env,
                                                                      const std::filesystem::path& model) {
    // Fields not named here keep the defaults of `ModelSessionSettings`.
    const inference::ModelSessionSettings settings{
        .memory_pattern = false,
        .register_cpu_provider = true,
        .cpu_memory_arena = false,
    };
    auto session = inference::build_model_session(env, model, settings);
    if (!session) return std::unexpected(session.error());
    return BuiltModelSession{std::move(*session), inference::kCpuProviderLabel};
}

}  // namespace morvane::remove_bg
