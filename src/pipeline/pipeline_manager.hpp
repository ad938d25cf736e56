// The one pipeline batch of the process: a slot holding the running batch's cancel flag, filled
// when a batch starts and emptied by the guard once every worker of the batch has ended.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "imaging/batch/cancel_flag.hpp"

namespace morvane::pipeline {

inline constexpr std::string_view kPipelineLockPoisoned = "pipeline manager lock poisoned";
inline constexpr std::string_view kPipelineAlreadyRunning = "A pipeline batch is already running";

class PipelineManager;

/// Owns the running batch's slot: releasing it (or its destruction) empties the manager's slot.
class PipelineBatchGuard {
public:
    PipelineBatchGuard(PipelineBatchGuard&& other) noexcept;
    PipelineBatchGuard& operator=(PipelineBatchGuard&&) = delete;
    PipelineBatchGuard(const PipelineBatchGuard&) = delete;
    PipelineBatchGuard& operator=(const PipelineBatchGuard&) = delete;
    ~PipelineBatchGuard() { release(); }

    const imaging::CancelFlag& cancel_flag() const { return flag_; }
    void release() noexcept;

private:
    friend class PipelineManager;
    PipelineBatchGuard(PipelineManager& manager, imaging::CancelFlag flag) : manager_(&manager), flag_(std::move(flag)) {}

    PipelineManager* manager_;  // null once released or moved from
    imaging::CancelFlag flag_;
};

/// A managed state: one per process, never copied. Any thread may call any member.
class PipelineManager {
public:
    PipelineManager() = default;
    PipelineManager(const PipelineManager&) = delete;
    PipelineManager& operator=(const PipelineManager&) = delete;

    /// A fresh flag in the slot and the guard holding it. Errors: kPipelineLockPoisoned,
    /// kPipelineAlreadyRunning (the running batch is not touched).
    std::expected<PipelineBatchGuard, std::string> begin_batch();

    /// Sets the running batch's flag: true, or false when no batch runs or the lock is poisoned.
    /// The slot stays filled until the batch's guard is released.
    bool cancel();

    /// Whether a batch holds the slot.
    bool running();

private:
    friend class PipelineBatchGuard;
    void end_batch(const imaging::CancelFlag& flag) noexcept;

    std::mutex mutex_;
    imaging::CancelFlag slot_;
    bool poisoned_ = false;  // set when code holding the lock threw
};

/// The manager's begin_batch, under the name the batch job uses.
std::expected<PipelineBatchGuard, std::string> pipeline_begin_batch(PipelineManager& manager);
/// Releases the guard (also done by its destructor).
void pipeline_end_batch(PipelineBatchGuard& guard) noexcept;

}  // namespace morvane::pipeline
