#include "gif/gif_manager.hpp"

#include <system_error>
#include <utility>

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

void GifManager::set_preview_dir(const std::filesystem::path& dir) {
    const std::lock_guard lock(dir_mutex_);
    preview_dir_ = dir;
}

std::optional<std::filesystem::path> GifManager::replace_preview_file(const std::filesystem::path& file) {
    const std::lock_guard lock(file_mutex_);
    return std::exchange(preview_file_, file);
}

std::expected<std::optional<std::filesystem::path>, std::string> GifManager::replace_preview_file(
    const std::filesystem::path& file, const imaging::CancelFlag& cancel) {
    const std::lock_guard lock(file_mutex_);
    // A newer job sets this flag before it can reach this lock, so a preview that sees it unset
    // here is older than any preview that replaces it later.
    if (imaging::cancel_requested(cancel)) return std::unexpected(std::string("cancelled"));
    return std::exchange(preview_file_, file);
}

void GifManager::clear_previews() {
    cancel();
    std::optional<std::filesystem::path> file;
    {
        const std::lock_guard lock(file_mutex_);
        file = std::exchange(preview_file_, std::nullopt);
    }
    std::error_code ignored;
    if (file) std::filesystem::remove(*file, ignored);
    const std::lock_guard lock(dir_mutex_);
    if (!preview_dir_) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(*preview_dir_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // symlink_status: a link to a file is left alone, and its target too.
        if (it->symlink_status(type_ec).type() == std::filesystem::file_type::regular && !type_ec)
            std::filesystem::remove(it->path(), ignored);
    }
}

std::optional<std::filesystem::path> GifManager::preview_dir() const {
    const std::lock_guard lock(dir_mutex_);
    return preview_dir_;
}

std::optional<std::filesystem::path> GifManager::preview_file() const {
    const std::lock_guard lock(file_mutex_);
    return preview_file_;
}

}  // namespace morvane::gif
