// The managed state of the model subsystem: which downloads are running (model id -> cancel flag),
// and the releases that a model deletion runs in the managers that hold model sessions or caches.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace morvane::models {

class ModelManager;

/// The registration of one running download, owned by the download for its whole life. Releasing
/// it (explicitly or on destruction) removes the registration; the model stops being downloading.
class ModelDownloadGuard {
public:
    ModelDownloadGuard(ModelDownloadGuard&& other) noexcept;
    ModelDownloadGuard& operator=(ModelDownloadGuard&&) = delete;
    ModelDownloadGuard(const ModelDownloadGuard&) = delete;
    ModelDownloadGuard& operator=(const ModelDownloadGuard&) = delete;
    ~ModelDownloadGuard() { release(); }

    /// Removes the registration; later calls do nothing.
    void release();
    /// Set (never cleared) by ModelManager::cancel_download.
    bool cancel_requested() const { return cancel_->load(std::memory_order_relaxed); }
    const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
    const std::string& model_id() const { return model_id_; }

private:
    friend class ModelManager;
    ModelDownloadGuard(ModelManager& manager, std::string model_id, std::shared_ptr<std::atomic<bool>> cancel)
        : manager_(&manager), model_id_(std::move(model_id)), cancel_(std::move(cancel)) {}

    ModelManager* manager_;
    std::string model_id_;
    std::shared_ptr<std::atomic<bool>> cancel_;
};

/// The holders of model sessions and of results computed with a model, in the order a deletion
/// releases them.
enum class ModelUser : uint8_t { Upscale, RemoveBg, Cutout, Eraser, WhiteBg, Outline, SubjectDetect };
inline constexpr size_t kModelUserCount = 7;

class ModelManager {
public:
    /// True while a download of `model_id` is registered; false when the lock is poisoned.
    bool is_downloading(std::string_view model_id) const;

    /// Registers a download with a fresh cancel flag. Failures: "model manager lock poisoned";
    /// "Model " + id + " is already downloading".
    std::expected<ModelDownloadGuard, std::string> begin_download(std::string_view model_id);

    /// Sets the cancel flag of the registered download of `model_id`: true when there is one,
    /// false otherwise. Neither waits for the download nor consults the catalog. Failure:
    /// "model manager lock poisoned".
    std::expected<bool, std::string> cancel_download(std::string_view model_id);

    /// Runs `steps` with the manager's lock held, unless a download of `model_id` is registered
    /// ("Cannot delete model while it is downloading"), so that no download of it can begin while
    /// the steps run. `steps` must not call back into this manager. A poisoned lock counts as no
    /// registration, as in is_downloading.
    template <class T>
    std::expected<T, std::string> while_not_downloading(std::string_view model_id,
                                                        const std::function<std::expected<T, std::string>()>& steps) {
        std::lock_guard lock(mutex_);
        if (!poisoned_ && downloads_.find(model_id) != downloads_.end())
            return std::unexpected(std::string("Cannot delete model while it is downloading"));
        return steps();
    }

    /// Sets what `user` releases when a model is deleted: it drops its cached model sessions or
    /// results, waiting for its own lock, and never fails. A later call for the same user
    /// replaces the earlier release; an empty function removes it. Each tool manager registers
    /// itself once at start-up.
    void set_release(ModelUser user, std::function<void()> release);

    /// Runs every registered release, in ModelUser order, one after another and with no lock of
    /// this manager held (each takes its own manager's lock, never nested with another).
    void release_model_users() const;

private:
    friend class ModelDownloadGuard;
    void end_download(const std::string& model_id) noexcept;

    mutable std::mutex mutex_;
    bool poisoned_ = false;  ///< set when an update under the lock failed half-way
    std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> downloads_;

    mutable std::mutex releases_mutex_;
    std::array<std::function<void()>, kModelUserCount> releases_;
};

}  // namespace morvane::models
