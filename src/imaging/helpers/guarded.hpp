// A value behind its own lock that counts as poisoned once code holding the lock threw: later
// calls then do nothing, so a half-changed list is never read or changed again.
#pragma once

#include <mutex>
#include <utility>

namespace morvane::imaging {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    /// Runs work(value) under the lock; a throw marks the lock poisoned and is swallowed. False
    /// when the lock was already poisoned or became so.
    template <class Work>
    bool with(Work&& work) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return false;
        try {
            std::forward<Work>(work)(value_);
            return true;
        } catch (...) {
            poisoned_ = true;
            return false;
        }
    }

    /// For tests: leaves the lock as a failing holder would.
    void poison_for_testing() {
        std::lock_guard lock(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace morvane::imaging
