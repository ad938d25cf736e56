// The slot is marked poisoned when code holding its lock threw; nothing here lets an exception out.
#include "imaging/batch/batch_slot.hpp"

#include <utility>

namespace morvane::imaging {

BatchSlotGuard::BatchSlotGuard(BatchSlotGuard&& other) noexcept
    : flag_(std::move(other.flag_)), slot_(std::exchange(other.slot_, nullptr)) {}

BatchSlotGuard& BatchSlotGuard::operator=(BatchSlotGuard&& other) noexcept {
    if (this != &other) {
        drop();
        flag_ = std::move(other.flag_);
        slot_ = std::exchange(other.slot_, nullptr);
    }
    return *this;
}

void BatchSlotGuard::drop() noexcept {
    if (slot_ != nullptr) std::exchange(slot_, nullptr)->end(flag_);
}

std::expected<BatchSlotGuard, std::string> BatchSlot::begin() {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(texts_.lock_poisoned));
    if (flag_ && rule_ == BatchSlotRule::OneAtATime) return std::unexpected(std::string(texts_.already_running));
    CancelFlag fresh;
    try {
        fresh = make_cancel_flag();
    } catch (...) {
        poisoned_ = true;
        return std::unexpected(std::string(texts_.lock_poisoned));
    }
    // The running batch finishes what it is doing and reports the rest as cancelled.
    if (flag_) flag_->store(true, std::memory_order_release);
    flag_ = fresh;
    return BatchSlotGuard(std::move(fresh), this);
}

void BatchSlot::end(const CancelFlag& flag) noexcept {
    std::lock_guard lock(mutex_);
    // The same flag object, not an equal value: a newer batch's hold stays.
    if (!poisoned_ && flag_ == flag) flag_.reset();
}

std::expected<bool, std::string> BatchSlot::cancel() {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(texts_.lock_poisoned));
    if (!flag_) return false;
    flag_->store(true, std::memory_order_release);
    return true;
}

bool BatchSlot::running() {
    std::lock_guard lock(mutex_);
    return !poisoned_ && flag_ != nullptr;
}

void BatchSlot::poison_for_testing() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
}

}  // namespace morvane::imaging
