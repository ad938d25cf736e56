// The cancel flag shared between a batch command, its cancel command and the batch's workers: one
// atomic boolean, false when made, set once and never cleared.
#pragma once

#include <atomic>
#include <memory>

namespace morvane::imaging {

/// Shared by reference; an empty pointer means "this batch cannot be cancelled".
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

/// A fresh, unset flag.
inline CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

/// True once the flag has been set; false for an empty flag.
inline bool cancel_requested(const CancelFlag& flag) noexcept {
    return flag && flag->load(std::memory_order_acquire);
}

}  // namespace morvane::imaging
