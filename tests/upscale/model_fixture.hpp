// Shared by the upscaling and background-removal tests: the stand-in models of tests/models, the
// inference environment, sessions built the tools' way, and a clock the tests move by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "inference/environment.hpp"
#include "support/inference_env.hpp"
#include "inference/model_session_manager.hpp"
#include "upscale/upscale_manager.hpp"

namespace morvane::testing {

inline std::filesystem::path model_path(const std::string& name) {
    return std::filesystem::path(MORVANE_TEST_MODELS_DIR) / name;
}

/// A session on a stand-in model, built as the upscaling tool builds its own.
inline upscale::BuiltModelSession open_upscale_model(const std::string& name) {
    auto built = upscale::build_upscale_session(inference_env(), model_path(name));
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        std::abort();
    }
    return std::move(*built);
}

/// A monotonic clock that moves only when told.
class ManualClock {
public:
    upscale::MonotonicClock as_clock() {
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_.load())); };
    }
    void advance(std::chrono::nanoseconds by) { now_ += by.count(); }
    void set(std::chrono::nanoseconds at) { now_ = at.count(); }

private:
    std::atomic<int64_t> now_{int64_t(1'000'000'000'000)};
};

inline bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace morvane::testing
