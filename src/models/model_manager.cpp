// Download registrations and deletion releases. The lock guards only map lookups and updates,
// never I/O (a deletion's own short file steps excepted, see while_not_downloading).
#include "models/model_manager.hpp"

#include <exception>

namespace morvane::models {

// The moved-from guard is left without a manager, so its destructor does nothing. begin_download
// relies on this: it moves the guard into its result while holding mutex_, and a second live guard
// destroyed there would enter end_download and lock the same mutex again.
ModelDownloadGuard::ModelDownloadGuard(ModelDownloadGuard&& other) noexcept
    : manager_(other.manager_), model_id_(std::move(other.model_id_)), cancel_(std::move(other.cancel_)) {
    other.manager_ = nullptr;
}

void ModelDownloadGuard::release() {
    if (manager_ == nullptr) return;
    // end_download takes the manager's lock, so a guard must not be released inside the steps of
    // while_not_downloading. The manager must also outlive the guard, which keeps a plain pointer.
    manager_->end_download(model_id_);
    manager_ = nullptr;
}

bool ModelManager::is_downloading(std::string_view model_id) const {
    std::lock_guard lock(mutex_);
    return !poisoned_ && downloads_.find(model_id) != downloads_.end();
}

std::expected<ModelDownloadGuard, std::string> ModelManager::begin_download(std::string_view model_id) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string("model manager lock poisoned"));
    if (downloads_.find(model_id) != downloads_.end())
        return std::unexpected("Model " + std::string(model_id) + " is already downloading");
    try {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        // The map and the guard share one flag, so cancel_download reaches the running download
        // through the map, and the flag stays valid for holders of cancel_flag() after the entry
        // is erased.
        downloads_.emplace(std::string(model_id), flag);
        return ModelDownloadGuard(*this, std::string(model_id), std::move(flag));
    } catch (const std::exception&) {
        // An allocation failed half-way: the map may hold an entry no guard will remove.
        poisoned_ = true;
        return std::unexpected(std::string("model manager lock poisoned"));
    }
}

std::expected<bool, std::string> ModelManager::cancel_download(std::string_view model_id) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string("model manager lock poisoned"));
    auto it = downloads_.find(model_id);
    if (it == downloads_.end()) return false;
    // Relaxed order is enough because the flag carries no other data with it.
    it->second->store(true, std::memory_order_relaxed);
    return true;
}

void ModelManager::end_download(const std::string& model_id) noexcept {
    std::lock_guard lock(mutex_);
    if (poisoned_) return;
    downloads_.erase(model_id);
}

void ModelManager::set_release(ModelUser user, std::function<void()> release) {
    std::lock_guard lock(releases_mutex_);
    releases_[static_cast<size_t>(user)] = std::move(release);
}

void ModelManager::release_model_users() const {
    // The copy lets the releases run unlocked, so one that waits for its own manager's lock does
    // not hold up set_release.
    std::array<std::function<void()>, kModelUserCount> releases;
    {
        std::lock_guard lock(releases_mutex_);
        releases = releases_;
    }
    for (const auto& release : releases)
        if (release) release();
}

}  // namespace morvane::models
