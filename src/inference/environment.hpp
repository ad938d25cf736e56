// The one ONNX Runtime environment of the process. The library wants it to exist before any session
// and to outlive them all, so it is made on first use and never released.
#pragma once

#include <expected>
#include <string>

#include <onnxruntime_c_api.h>

namespace morvane::inference {

/// The process's environment (named "Morvane"), created on the first call. Concurrent first callers
/// wait for the one creation and receive the same environment. A failure stores nothing, so a later
/// call tries again. Errors: "cannot initialize ONNX Runtime: " + the library's text, or
/// "cannot initialize ONNX Runtime environment". Telemetry events are switched off.
std::expected<const OrtEnv*, std::string> init_onnx_runtime();

}  // namespace morvane::inference
