// The slot is guarded by one mutex held for a few instructions; allocating the flag is the only
// step under it that can throw, and it marks the slot poisoned.
#include "pipeline/pipeline_manager.hpp"

#include <utility>

namespace morvane::pipeline {

PipelineBatchGuard::PipelineBatchGuard(PipelineBatchGuard&& other) noexcept
    : manager_(std::exchange(other.manager_, nullptr)), flag_(std::move(other.flag_)) {}

void PipelineBatchGuard::release() noexcept {
    if (!manager_) return;
    std::exchange(manager_, nullptr)->end_batch(flag_);
}

std::expected<PipelineBatchGuard, std::string> PipelineManager::begin_batch() {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPipelineLockPoisoned));
    if (slot_) return std::unexpected(std::string(kPipelineAlreadyRunning));
    try {
        slot_ = imaging::make_cancel_flag();
    } catch (...) {
        poisoned_ = true;
        return std::unexpected(std::string(kPipelineLockPoisoned));
    }
    return PipelineBatchGuard(*this, slot_);
}

bool PipelineManager::cancel() {
    imaging::CancelFlag flag;
    {
        std::lock_guard lock(mutex_);
        if (poisoned_ || !slot_) return false;
        flag = slot_;
    }
    flag->store(true, std::memory_order_release);
    return true;
}

bool PipelineManager::running() {
    std::lock_guard lock(mutex_);
    return !poisoned_ && slot_ != nullptr;
}

void PipelineManager::end_batch(const imaging::CancelFlag& flag) noexcept {
    std::lock_guard lock(mutex_);
    if (!poisoned_ && slot_ == flag) slot_.reset();
}

std::expected<PipelineBatchGuard, std::string> pipeline_begin_batch(PipelineManager& manager) {
    return manager.begin_batch();
}

void pipeline_end_batch(PipelineBatchGuard& guard) noexcept { guard.release(); }

}  // namespace morvane::pipeline
