// Session settings. The processor count comes from the affinity mask, not the machine's total, so a
// process confined to a few cores does not start more threads than it can run.
#include "inference/session_options.hpp"

#include <algorithm>
#include <memory>

#if defined(__linux__)
#include <sched.h>

#include <cerrno>
#else
#include <thread>
#endif

#include <cpu_provider_factory.h>

namespace morvane::inference {

namespace {
#if defined(__linux__)
// CPU_FREE is a macro, so unique_ptr needs this small type to call it.
struct CpuSetFree {
    void operator()(cpu_set_t* set) const noexcept { CPU_FREE(set); }
};
#endif
}  // namespace

// On Linux this tries masks of 1024, 2048 and so on up to 65536 processors. Any failure other than
// a too short mask gives nothing, which intra_op_thread_count turns into its default.
std::optional<unsigned> available_logical_processors() {
#if defined(__linux__)
    // The kernel refuses a mask shorter than its own (EINVAL): grow it until it fits.
    for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return std::nullopt;
        std::unique_ptr<cpu_set_t, CpuSetFree> owned(set);
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        // Process id 0 means the calling thread. The size is in bytes, as CPU_ALLOC_SIZE gives it,
        // not in processors: 1024 processors take 128 bytes.
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            return count > 0 ? std::optional<unsigned>(static_cast<unsigned>(count)) : std::nullopt;
        }
        // errno is read before `owned` frees the mask at the end of the pass, so nothing can
        // overwrite it in between.
        if (errno != EINVAL) return std::nullopt;
    }
    return std::nullopt;
#else
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? std::optional<unsigned>(count) : std::nullopt;
#endif
}

// Examples: 1 processor gives 0 others and so 2 threads, 6 give 5, and 16 give 15, cut to 8. Zero
// is caught first because the unsigned subtraction would wrap to a huge number and come out as 8.
int intra_op_thread_count(std::optional<unsigned> logical_processors) {
    if (!logical_processors || *logical_processors == 0) return 4;
    // One processor is left for the rest of the application; at least 2 threads, at most 8.
    const unsigned others = *logical_processors - 1;
    return static_cast<int>(std::clamp(others, 2u, 8u));
}

// The one place here that tests for a missing API table. The setters below use ort_api() directly,
// because the options they take can only come from a working table.
std::expected<UniqueSessionOptions, std::string> create_session_options() {
    auto api = require_ort_api();
    if (!api) return std::unexpected(api.error());
    OrtSessionOptions* raw = nullptr;
    if (auto made = check((*api)->CreateSessionOptions(&raw)); !made) return std::unexpected(made.error());
    if (raw == nullptr) return std::unexpected("no session options were created");
    return UniqueSessionOptions(raw);
}

std::expected<void, std::string> set_graph_optimisation_level(OrtSessionOptions& options) {
    return check(ort_api()->SetSessionGraphOptimizationLevel(&options, kGraphOptimisationLevel));
}

std::expected<void, std::string> set_intra_op_threads(OrtSessionOptions& options, int threads) {
    return check(ort_api()->SetIntraOpNumThreads(&options, threads));
}

std::expected<void, std::string> disable_memory_pattern(OrtSessionOptions& options) {
    return check(ort_api()->DisableMemPattern(&options));
}

std::expected<void, std::string> disable_thread_spinning(OrtSessionOptions& options) {
    // Configuration entries are passed as text, so the value is the string "0" and not a number.
    return check(ort_api()->AddSessionConfigEntry(&options, "session.intra_op.allow_spinning", "0"));
}

std::expected<void, std::string> set_cpu_device_policy(OrtSessionOptions& options) {
    return check(ort_api()->SessionOptionsSetEpSelectionPolicy(&options, OrtExecutionProviderDevicePolicy_PREFER_CPU));
}

// Calls a function the library exports by itself rather than an entry of the API table; its second
// argument is an int used as a flag.
std::expected<void, std::string> register_cpu_provider(OrtSessionOptions& options, bool use_arena) {
    return check(OrtSessionOptionsAppendExecutionProvider_CPU(&options, use_arena ? 1 : 0));
}

// A failing step returns its error, and the half-configured options are released with the local
// variable.
std::expected<UniqueSessionOptions, std::string> create_shared_session_options() {
    auto options = create_session_options();
    if (!options) return options;
    if (auto level = set_graph_optimisation_level(**options); !level) return std::unexpected(level.error());
    const int threads = intra_op_thread_count(available_logical_processors());
    if (auto set = set_intra_op_threads(**options, threads); !set) return std::unexpected(set.error());
    return options;
}

}  // namespace morvane::inference
