// The managed state of the upscaling tool: its model session cache, the one upscale batch and the
// idle clock, with the upscaling tool's texts and session builder.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <onnxruntime_c_api.h>

#include "inference/model_session_manager.hpp"

namespace morvane::upscale {

using inference::BuiltModelSession;
using inference::CachedModelSession;
using inference::ModelBatchGuard;
using inference::ModelManagerTexts;
using inference::ModelSessionManager;
using inference::MonotonicClock;

/// Returned by `UpscaleManager::begin_batch`; releasing it ends the batch.
using UpscaleBatchGuard = ModelBatchGuard;

class UpscaleManager : public ModelSessionManager {
public:
    /// Texts: "upscale manager lock poisoned", "An upscale batch is already running",
    /// "upscale session lock poisoned", "upscale session missing".
    explicit UpscaleManager(MonotonicClock clock = {});
};

/// Optimisation level and thread count of the shared settings, the library's default CPU provider
/// with its default memory options; provider label "CPU". Failure: build_model_session's one line,
/// "cannot load AI model " + path + ": " + what is wrong.
std::expected<BuiltModelSession, std::string> build_upscale_session(const OrtEnv& env,
                                                                    const std::filesystem::path& model);

}  // namespace morvane::upscale
