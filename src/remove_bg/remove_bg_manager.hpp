// The managed state of background removal: the one session of the segmentation model that every
// tool needing a cut-out shares, the one background-removal batch and the idle clock.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <onnxruntime_c_api.h>

#include "imaging/rgba_image.hpp"
#include "inference/model_session_manager.hpp"

namespace morvane::remove_bg {

using inference::BuiltModelSession;
using inference::CachedModelSession;
using inference::MonotonicClock;

/// Returned by `RemoveBgManager::begin_batch`; releasing it ends the batch.
using RemoveBgBatchGuard = inference::ModelBatchGuard;

struct CutoutPrediction {
    imaging::RgbaImage image;  ///< the cut-out, the size of the given image
    std::string provider;      ///< "CPU"
};

class RemoveBgManager : public inference::ModelSessionManager {
public:
    /// Texts: "remove-bg manager lock poisoned", "A background removal batch is already running",
    /// "remove-bg session lock poisoned", "remove-bg session missing".
    explicit RemoveBgManager(MonotonicClock clock = {});

    /// The only road to a cut-out (background removal, white background, outline, subject
    /// detection, the pipeline): blocks until the model has run; calls from several threads run one
    /// after another on the one session, which is (re)loaded from `model` when needed. Records the
    /// start of the call as the last use.
    std::expected<CutoutPrediction, std::string> predict_alpha(const std::filesystem::path& model,
                                                               const imaging::RgbaImage& image);
    /// The same for a caller that hands its image over: the cut-out is made in its pixels.
    std::expected<CutoutPrediction, std::string> predict_alpha(const std::filesystem::path& model,
                                                               imaging::RgbaImage&& image);
    /// The same, naming the accelerator's compiled-model cache folder (the models folder joined
    /// with ".coreml-cache"; absent when that folder is unknown). Only the CPU provider runs on
    /// this platform and it compiles nothing, so the folder is only noted, never written.
    std::expected<CutoutPrediction, std::string> predict_alpha(const std::filesystem::path& model,
                                                               const std::optional<std::filesystem::path>& accelerator_cache,
                                                               imaging::RgbaImage&& image);
};

/// The shared settings with the memory-pattern optimisation off and the CPU provider registered
/// explicitly with its memory arena off (a failed registration leaves the default provider);
/// provider label "CPU". Failure: build_model_session's one line, "cannot load AI model " + path +
/// ": " + what is wrong.
std::expected<BuiltModelSession, std::string> build_remove_bg_session(const OrtEnv& env,
                                                                      const std::filesystem::path& model);

}  // namespace morvane::remove_bg
