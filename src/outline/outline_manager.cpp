// Every operation takes one lock, does only list work under it (eviction also deletes the evicted
// previews there), and marks the lock poisoned when that work throws.
#include "outline/outline_manager.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <utility>

#include "imaging/output/path_compare.hpp"

namespace morvane::outline {

namespace {

std::atomic<uint64_t> file_counter{1};

void delete_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void delete_previews(const PreparedOutline& entry) {
    if (entry.fg_preview_path) delete_quietly(*entry.fg_preview_path);
    if (entry.sdf_preview_path) delete_quietly(*entry.sdf_preview_path);
}

void collect_previews(const PreparedOutline& entry, std::vector<std::filesystem::path>& out) {
    if (entry.fg_preview_path) out.push_back(*entry.fg_preview_path);
    if (entry.sdf_preview_path) out.push_back(*entry.sdf_preview_path);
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

bool same_key(const OutlineCacheKey& a, const OutlineCacheKey& b) {
    return a.auto_cutout == b.auto_cutout && a.denoise == b.denoise && a.smoothness_percent == b.smoothness_percent &&
           a.modified_time == b.modified_time && imaging::paths_equal(a.input, b.input);
}

uint8_t smoothness_percent(float smoothness) {
    // NaN clamps to 0 like the other out-of-range values.
    const float s = std::isnan(smoothness) ? 0.0f : std::clamp(smoothness, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(s * 100.0f));
}

OutlineCacheKey make_cache_key(const std::filesystem::path& input, bool auto_cutout, bool denoise, float smoothness) {
    OutlineCacheKey key;
    key.input = input;
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(input, ec);
    if (!ec) key.modified_time = time;
    key.auto_cutout = auto_cutout;
    key.denoise = denoise;
    key.smoothness_percent = smoothness_percent(smoothness);
    return key;
}

OutlineManager::~OutlineManager() { clear_previews(std::nullopt); }

std::expected<OutlineBatchGuard, std::string> OutlineManager::begin_batch() { return batch_.begin(); }

std::expected<bool, std::string> OutlineManager::cancel() { return batch_.cancel(); }

std::optional<PreparedOutline> OutlineManager::lookup_prepared(const OutlineCacheKey& key) {
    std::optional<PreparedOutline> found;
    under_lock(cache_mutex_, cache_poisoned_, [&] {
        auto it = std::find_if(cache_.begin(), cache_.end(), [&](const PreparedOutline& e) { return same_key(e.key, key); });
        if (it == cache_.end()) return;
        PreparedOutline entry = std::move(*it);
        cache_.erase(it);
        cache_.push_back(entry);
        found = std::move(entry);
    });
    return found;
}

void OutlineManager::store_prepared(PreparedOutline entry) {
    under_lock(cache_mutex_, cache_poisoned_, [&] {
        auto same = std::find_if(cache_.begin(), cache_.end(),
                                 [&](const PreparedOutline& e) { return same_key(e.key, entry.key); });
        if (same != cache_.end()) cache_.erase(same);
        uint64_t bytes = entry.cached_bytes();
        for (const PreparedOutline& e : cache_) bytes += e.cached_bytes();
        while (!cache_.empty() && (cache_.size() >= kPreparedCapacity || bytes > byte_budget_)) {
            bytes -= cache_.front().cached_bytes();
            delete_previews(cache_.front());
            cache_.pop_front();
        }
        cache_.push_back(std::move(entry));
    });
}

void OutlineManager::clear_previews(const std::optional<std::vector<std::string>>& paths) {
    if (paths) {
        std::vector<std::filesystem::path> doomed;
        under_lock(cache_mutex_, cache_poisoned_, [&] {
            std::erase_if(cache_, [&](const PreparedOutline& e) {
                const bool listed = std::any_of(paths->begin(), paths->end(), [&](const std::string& p) {
                    return imaging::paths_equal(e.key.input, std::filesystem::path(p));
                });
                if (listed) collect_previews(e, doomed);
                return listed;
            });
        });
        for (const auto& path : doomed) delete_quietly(path);
        return;
    }
    under_lock(cache_mutex_, cache_poisoned_, [&] { cache_.clear(); });
    std::vector<std::filesystem::path> doomed;
    under_lock(preview_mutex_, preview_poisoned_, [&] { doomed = std::exchange(previews_, {}); });
    for (const auto& path : doomed) delete_quietly(path);
}

void OutlineManager::clear_prepared() {
    std::vector<std::filesystem::path> doomed;
    under_lock(cache_mutex_, cache_poisoned_, [&] {
        std::erase_if(cache_, [&](const PreparedOutline& e) {
            if (e.key.auto_cutout) collect_previews(e, doomed);
            return e.key.auto_cutout;
        });
    });
    for (const auto& path : doomed) delete_quietly(path);
}

void OutlineManager::record_preview_files(std::span<const std::filesystem::path> paths) {
    under_lock(preview_mutex_, preview_poisoned_, [&] { previews_.insert(previews_.end(), paths.begin(), paths.end()); });
}

std::vector<PreparedOutline> OutlineManager::cached_entries() {
    std::vector<PreparedOutline> out;
    under_lock(cache_mutex_, cache_poisoned_, [&] { out.assign(cache_.begin(), cache_.end()); });
    return out;
}

std::vector<std::filesystem::path> OutlineManager::preview_files() {
    std::vector<std::filesystem::path> out;
    under_lock(preview_mutex_, preview_poisoned_, [&] { out = previews_; });
    return out;
}

void OutlineManager::poison_for_testing(bool previews, bool batch, bool cache) {
    if (previews) {
        std::lock_guard lock(preview_mutex_);
        preview_poisoned_ = true;
    }
    if (batch) batch_.poison_for_testing();
    if (cache) {
        std::lock_guard lock(cache_mutex_);
        cache_poisoned_ = true;
    }
}

uint64_t next_outline_file_number() { return file_counter.fetch_add(1); }

void remove_stale_previews(const std::filesystem::path& dir, std::chrono::seconds max_age) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || entry_ec) continue;
        const auto written = it->last_write_time(entry_ec);
        if (entry_ec || now - written < max_age) continue;
        delete_quietly(it->path());
    }
}

}  // namespace morvane::outline
