// Double-checked creation: an atomic pointer for the common case, a mutex around the one creation.
// std::call_once is not used because a failed creation must be retried by the next caller.
#include "inference/environment.hpp"

#include <atomic>
#include <mutex>

#include "inference/ort_api.hpp"

namespace morvane::inference {

namespace {

using UniqueEnv = std::unique_ptr<OrtEnv, OrtReleaser<OrtEnv, &OrtApi::ReleaseEnv>>;

std::atomic<const OrtEnv*> g_environment{nullptr};
std::mutex g_creation;

std::string refused(const std::string& cause) { return "cannot initialize ONNX Runtime: " + cause; }

}  // namespace

std::expected<const OrtEnv*, std::string> init_onnx_runtime() {
    if (const OrtEnv* env = g_environment.load(std::memory_order_acquire)) return env;

    std::lock_guard lock(g_creation);
    if (const OrtEnv* env = g_environment.load(std::memory_order_acquire)) return env;

    auto found = require_ort_api();
    if (!found) return std::unexpected(refused(found.error()));
    const OrtApi* api = *found;
    // Warnings and errors go to the library's default sink (standard error).
    OrtEnv* raw = nullptr;
    if (auto created = check(api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "Morvane", &raw)); !created) {
        return std::unexpected(refused(created.error()));
    }
    UniqueEnv env(raw);
    if (!env) return std::unexpected("cannot initialize ONNX Runtime environment");
    // Telemetry is not wanted: a no-op on Linux, but it would share usage data where it works.
    if (auto off = check(api->DisableTelemetryEvents(env.get())); !off) return std::unexpected(refused(off.error()));

    g_environment.store(env.get(), std::memory_order_release);
    return env.release();  // lives until the process ends
}

}  // namespace morvane::inference
