// The GIF tool's managed state: at most one current GIF job, each with its own cancel flag, so
// that a newer job (or the user) cancels the older one.
#pragma once

#include <mutex>

#include "imaging/batch/cancel_flag.hpp"

namespace morvane::gif {

class GifManager;

/// The flag of one job; releasing it (destruction) ends the job in the manager.
class GifJobGuard {
public:
    GifJobGuard(GifManager& manager, imaging::CancelFlag flag) : manager_(&manager), flag_(std::move(flag)) {}
    GifJobGuard(const GifJobGuard&) = delete;
    GifJobGuard& operator=(const GifJobGuard&) = delete;
    GifJobGuard(GifJobGuard&& other) noexcept : manager_(other.manager_), flag_(std::move(other.flag_)) {
        other.manager_ = nullptr;
    }
    GifJobGuard& operator=(GifJobGuard&&) = delete;
    ~GifJobGuard();

    const imaging::CancelFlag& flag() const { return flag_; }
    bool cancelled() const { return imaging::cancel_requested(flag_); }

private:
    GifManager* manager_;
    imaging::CancelFlag flag_;
};

class GifManager {
public:
    GifManager() = default;
    GifManager(const GifManager&) = delete;
    GifManager& operator=(const GifManager&) = delete;

    /// A new current job; the job that was current has its flag set.
    GifJobGuard begin_job();
    /// Clears the slot when it still holds this very job's flag (a newer job is left alone).
    void end_job(const GifJobGuard& guard);
    /// Sets the current job's flag: true, or false when no job is current. The slot stays.
    bool cancel();

private:
    std::mutex job_mutex_;
    imaging::CancelFlag current_;
};

}  // namespace morvane::gif
