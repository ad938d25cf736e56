// The session settings every model builder shares: graph optimisation level, intra-operation thread
// count and the CPU provider. Builders apply them in that order; each step is its own call so that
// a builder can name the step that failed. Errors are the library's own texts.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <onnxruntime_c_api.h>

#include "inference/ort_api.hpp"

namespace morvane::inference {

/// Basic, extended and layout optimisations: one below ORT_ENABLE_ALL (99).
inline constexpr GraphOptimizationLevel kGraphOptimisationLevel = ORT_ENABLE_LAYOUT;
static_assert(kGraphOptimisationLevel == 3, "the header's level 3 is the layout level");

/// The label tool results give the provider that ran their model.
inline constexpr const char* kCpuProviderLabel = "CPU";

/// Logical processors this process may run on (its CPU affinity), or nothing when unknown.
std::optional<unsigned> available_logical_processors();

/// clamp(p - 1, 2, 8) for p logical processors; 4 when p is unknown (nothing or 0).
int intra_op_thread_count(std::optional<unsigned> logical_processors);

std::expected<UniqueSessionOptions, std::string> create_session_options();
std::expected<void, std::string> set_graph_optimisation_level(OrtSessionOptions& options);
std::expected<void, std::string> set_intra_op_threads(OrtSessionOptions& options, int threads);
std::expected<void, std::string> disable_memory_pattern(OrtSessionOptions& options);
/// The intra-operation worker threads block between runs instead of spinning.
std::expected<void, std::string> disable_thread_spinning(OrtSessionOptions& options);
/// Lets the library choose execution providers by device policy, preferring the CPU.
std::expected<void, std::string> set_cpu_device_policy(OrtSessionOptions& options);
/// Registers the CPU execution provider explicitly (without it the library uses its default CPU
/// provider with its default memory options).
std::expected<void, std::string> register_cpu_provider(OrtSessionOptions& options, bool use_arena);

/// New options with the optimisation level and then the thread count for this machine.
std::expected<UniqueSessionOptions, std::string> create_shared_session_options();

}  // namespace morvane::inference
