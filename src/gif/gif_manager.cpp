#include "gif/gif_manager.hpp"

namespace morvane::gif {

GifJobGuard::~GifJobGuard() {
    if (manager_) manager_->end_job(*this);
}

GifJobGuard GifManager::begin_job() {
    imaging::CancelFlag flag = imaging::make_cancel_flag();
    {
        const std::lock_guard lock(job_mutex_);
        if (current_) current_->store(true, std::memory_order_release);
        current_ = flag;
    }
    return GifJobGuard(*this, std::move(flag));
}

void GifManager::end_job(const GifJobGuard& guard) {
    const std::lock_guard lock(job_mutex_);
    // Identity of the shared flag, not its value: a newer job's flag is another object.
    if (current_ && current_ == guard.flag()) current_.reset();
}

bool GifManager::cancel() {
    const std::lock_guard lock(job_mutex_);
    if (!current_) return false;
    current_->store(true, std::memory_order_release);
    return true;
}

}  // namespace morvane::gif
