// Every operation takes one lock, does only list work (and file deletions) under it, and marks the
// lock poisoned when that work throws.
#include "white_bg/white_bg_manager.hpp"

#include <system_error>
#include <utility>

#include "imaging/output/path_compare.hpp"

namespace morvane::white_bg {

namespace {

uint64_t cutout_bytes(const PreparedCutout& entry) {
    return entry.cutout ? imaging::RgbaImage::byte_size(entry.cutout->width, entry.cutout->height) : 0;
}

void delete_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

/// Runs `work` under `mutex`; a throw marks `poisoned` and is swallowed. False when the lock was
/// already poisoned or became so.
template <class Work>
bool under_lock(std::mutex& mutex, bool& poisoned, Work&& work) {
    std::lock_guard lock(mutex);
    if (poisoned) return false;
    try {
        work();
        return true;
    } catch (...) {
        poisoned = true;
        return false;
    }
}

}  // namespace

std::expected<WhiteBgBatchGuard, std::string> WhiteBgManager::begin_batch() { return batch_.begin(); }

void WhiteBgManager::end_batch(WhiteBgBatchGuard guard) { guard.drop(); }

std::expected<bool, std::string> WhiteBgManager::cancel() { return batch_.cancel(); }

std::optional<PreparedCutout> WhiteBgManager::lookup_prepared(
    const std::filesystem::path& input, const std::optional<std::filesystem::file_time_type>& modified,
    bool auto_cutout) {
    std::optional<PreparedCutout> found;
    under_lock(cache_mutex_, cache_poisoned_, [&] {
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            if (it->auto_cutout != auto_cutout || it->modified != modified || !imaging::paths_equal(it->input, input))
                continue;
            PreparedCutout entry = std::move(*it);
            cache_.erase(it);
            cache_.push_back(entry);
            found = std::move(entry);
            return;
        }
    });
    return found;
}

void WhiteBgManager::store_prepared(PreparedCutout entry) {
    under_lock(cache_mutex_, cache_poisoned_, [&] {
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (it->auto_cutout == entry.auto_cutout && imaging::paths_equal(it->input, entry.input)) {
                // A replaced entry's preview stays on disk and in the preview list.
                cache_bytes_ -= cutout_bytes(*it);
                it = cache_.erase(it);
            } else {
                ++it;
            }
        }
        const uint64_t incoming = cutout_bytes(entry);
        while (!cache_.empty() &&
               (cache_.size() >= kPreparedCapacity || cache_bytes_ + incoming > byte_budget_)) {
            if (cache_.front().preview) delete_quietly(*cache_.front().preview);
            cache_bytes_ -= cutout_bytes(cache_.front());
            cache_.pop_front();
        }
        cache_bytes_ += incoming;
        cache_.push_back(std::move(entry));
    });
}

void WhiteBgManager::record_preview_file(const std::filesystem::path& path) {
    under_lock(preview_mutex_, preview_poisoned_, [&] { previews_.push_back(path); });
}

void WhiteBgManager::clear_previews() {
    under_lock(preview_mutex_, preview_poisoned_, [&] {
        std::vector<std::filesystem::path> files = std::exchange(previews_, {});
        for (const auto& file : files) delete_quietly(file);
    });
    under_lock(cache_mutex_, cache_poisoned_, [&] {
        for (PreparedCutout& entry : cache_) entry.preview.reset();
    });
}

void WhiteBgManager::clear_cache() {
    under_lock(cache_mutex_, cache_poisoned_, [&] {
        cache_.clear();
        cache_bytes_ = 0;
    });
}

std::vector<std::filesystem::path> WhiteBgManager::cached_inputs() {
    std::vector<std::filesystem::path> inputs;
    under_lock(cache_mutex_, cache_poisoned_, [&] {
        for (const PreparedCutout& entry : cache_) inputs.push_back(entry.input);
    });
    return inputs;
}

std::vector<std::filesystem::path> WhiteBgManager::preview_files() {
    std::vector<std::filesystem::path> files;
    under_lock(preview_mutex_, preview_poisoned_, [&] { files = previews_; });
    return files;
}

void WhiteBgManager::poison_for_testing(bool batch, bool previews, bool cache) {
    if (batch) batch_.poison_for_testing();
    if (previews) {
        std::lock_guard lock(preview_mutex_);
        preview_poisoned_ = true;
    }
    if (cache) {
        std::lock_guard lock(cache_mutex_);
        cache_poisoned_ = true;
    }
}

}  // namespace morvane::white_bg
