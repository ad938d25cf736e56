// The one inference environment of a test process: every model test needs it, and without it
// nothing can be checked.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "inference/environment.hpp"

namespace morvane::testing {

inline const OrtEnv& inference_env() {
    static const OrtEnv* const environment = [] {
        auto made = inference::init_onnx_runtime();
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().c_str());
            std::abort();
        }
        return *made;
    }();
    return *environment;
}

}  // namespace morvane::testing
