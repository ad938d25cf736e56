// The upscaling tool's instance of the model manager.
#include "upscale/upscale_manager.hpp"

#include <utility>

#include "inference/session_options.hpp"

namespace morvane::upscale {

namespace {

// Supplies the shared session manager with the upscale error texts and session builder, which
// returns a labelled session or the load error.
constexpr ModelManagerTexts kUpscaleTexts{
    .manager_lock_poisoned = "upscale manager lock poisoned",
    .batch_already_running = "An upscale batch is already running",
    .session_lock_poisoned = "upscale session lock poisoned",
    .session_missing = "upscale session missing",
};

}  // namespace

// The texts have static storage, so they outlive every manager whether the base copies or refers
// to them.
UpscaleManager::UpscaleManager(MonotonicClock clock)
    : ModelSessionManager(kUpscaleTexts, &build_upscale_session, std::move(clock)) {}

std::expected<BuiltModelSession, std::string> build_upscale_session(const OrtEnv& env,
                                                                    const std::filesystem::path& model) {
    auto session = inference::build_model_session(env, model, inference::ModelSessionSettings{});
    // A failed load passes its message on unchanged, and the dereference below needs this early
    // return.
    if (!session) return std::unexpected(session.error());
    return BuiltModelSession{std::move(*session), inference::kCpuProviderLabel};
}

}  // namespace morvane::upscale
