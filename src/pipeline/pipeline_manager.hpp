// The one pipeline batch of the process: the shared batch slot holding the running batch's cancel
// flag, filled when a batch starts and emptied by the guard once every worker of the batch has
// ended. A second batch is refused while one runs.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "imaging/batch/batch_slot.hpp"

namespace morvane::pipeline {

inline constexpr std::string_view kPipelineLockPoisoned = "pipeline manager lock poisoned";
inline constexpr std::string_view kPipelineAlreadyRunning = "A pipeline batch is already running";

/// Held by the running batch: its cancel flag (`flag()`); ending it empties the manager's slot.
/// The manager must outlive it.
using PipelineBatchGuard = imaging::BatchSlotGuard;

/// A managed state: one per process, never copied. Any thread may call any member.
class PipelineManager {
public:
    PipelineManager() = default;
    PipelineManager(const PipelineManager&) = delete;
    PipelineManager& operator=(const PipelineManager&) = delete;

    /// A fresh flag in the slot and the guard holding it. Errors: kPipelineLockPoisoned,
    /// kPipelineAlreadyRunning (the running batch is not touched).
    std::expected<PipelineBatchGuard, std::string> begin_batch() { return slot_.begin(); }

    /// Sets the running batch's flag: true, or false when no batch runs or the lock is poisoned.
    /// The slot stays filled until the batch's guard is released.
    bool cancel() { return slot_.cancel().value_or(false); }

    /// Whether a batch holds the slot.
    bool running() { return slot_.running(); }

    /// For tests: marks the slot as a failing holder would leave it.
    void poison_for_testing() { slot_.poison_for_testing(); }

private:
    imaging::BatchSlot slot_{imaging::BatchSlotRule::OneAtATime, {kPipelineLockPoisoned, kPipelineAlreadyRunning}};
};

/// The manager's begin_batch, under the name the batch job uses.
std::expected<PipelineBatchGuard, std::string> pipeline_begin_batch(PipelineManager& manager);
/// Releases the guard (also done by its destructor).
void pipeline_end_batch(PipelineBatchGuard& guard) noexcept;

}  // namespace morvane::pipeline
