// The GIF tool's managed state: at most one current GIF job, each with its own cancel flag, so
// that a newer job (or the user) cancels the older one; and the folder and last file of the live
// preview, so that they can be cleaned up. Each slot has its own lock, never two held at once.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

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

    /// Remembers the folder that previews are written to (every preview sets it).
    void set_preview_dir(const std::filesystem::path& dir);
    /// Remembers `file` as the preview shown now and hands back the one it replaces.
    std::optional<std::filesystem::path> replace_preview_file(const std::filesystem::path& file);
    /// The same, unless `cancel` is set by the time the slot's lock is held: then nothing changes
    /// and the answer is "cancelled". An older preview that passed its own cancel check just before
    /// a newer one began would otherwise replace (and later delete) the newer one's file.
    std::expected<std::optional<std::filesystem::path>, std::string> replace_preview_file(
        const std::filesystem::path& file, const imaging::CancelFlag& cancel);
    /// Cancels the current job, deletes the remembered preview file and every plain file of the
    /// remembered folder (links and sub-folders stay). Never fails.
    void clear_previews();

    std::optional<std::filesystem::path> preview_dir() const;
    std::optional<std::filesystem::path> preview_file() const;

private:
    std::mutex job_mutex_;
    imaging::CancelFlag current_;
    mutable std::mutex dir_mutex_;
    std::optional<std::filesystem::path> preview_dir_;
    mutable std::mutex file_mutex_;
    std::optional<std::filesystem::path> preview_file_;
};

}  // namespace morvane::gif
