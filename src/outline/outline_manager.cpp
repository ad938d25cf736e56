// Every operation takes one lock, does only list work under it (eviction also deletes the evicted
// previews there); the cache and the preview list each poison their own lock when that work throws.
#include "outline/outline_manager.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <utility>

#include "imaging/output/path_compare.hpp"

namespace morvane::outline {

namespace {

// Shared by the whole process, not held per manager, so two managers cannot hand out the same
// number.
std::atomic<uint64_t> file_counter{1};

// The error_code overload keeps a failed removal from throwing, and a file that is already gone is
// no problem, so the same path may be deleted twice.
void delete_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void delete_previews(const PreparedOutline& entry) {
    if (entry.fg_preview_path) delete_quietly(*entry.fg_preview_path);
    if (entry.sdf_preview_path) delete_quietly(*entry.sdf_preview_path);
}

// The counterpart of delete_previews for callers that erase entries: the paths are copied out
// under the lock and the files deleted after it is released.
void collect_previews(const PreparedOutline& entry, std::vector<std::filesystem::path>& out) {
    if (entry.fg_preview_path) out.push_back(*entry.fg_preview_path);
    if (entry.sdf_preview_path) out.push_back(*entry.sdf_preview_path);
}

}  // namespace

// The cheap fields are compared first, so the path comparison runs only when they all agree.
bool same_key(const OutlineCacheKey& a, const OutlineCacheKey& b) {
    return a.auto_cutout == b.auto_cutout && a.denoise == b.denoise && a.smoothness_percent == b.smoothness_percent &&
           a.modified_time == b.modified_time && imaging::paths_equal(a.input, b.input);
}

uint8_t smoothness_percent(float smoothness) {
    // NaN clamps to 0 like the other out-of-range values.
    const float s = std::isnan(smoothness) ? 0.0f : std::clamp(smoothness, 0.0f, 1.0f);
    // Nearby settings share an entry: 0.346 and 0.354 both give 35. The clamp above keeps the
    // result within 0 to 100, so it fits the byte.
    return static_cast<uint8_t>(std::lround(s * 100.0f));
}

OutlineCacheKey make_cache_key(const std::filesystem::path& input, bool auto_cutout, bool denoise, float smoothness) {
    OutlineCacheKey key;
    key.input = input;
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(input, ec);
    // If the time cannot be read, the field keeps its default and a key is still made.
    if (!ec) key.modified_time = time;
    key.auto_cutout = auto_cutout;
    key.denoise = denoise;
    key.smoothness_percent = smoothness_percent(smoothness);
    return key;
}

// Without a path list this deletes every preview file still recorded, so none of those outlives
// the manager except where removal fails.
OutlineManager::~OutlineManager() { clear_previews(std::nullopt); }

std::expected<OutlineBatchGuard, std::string> OutlineManager::begin_batch() { return batch_.begin(); }

std::expected<bool, std::string> OutlineManager::cancel() { return batch_.cancel(); }

std::optional<PreparedOutline> OutlineManager::lookup_prepared(const OutlineCacheKey& key) {
    return cache_.lookup([&](const PreparedOutline& e) { return same_key(e.key, key); });
}

// Entries erased through with_entries do not come this way, which is why the clearing methods
// below see to the preview files themselves.
void OutlineCacheTraits::evicted(const PreparedOutline& entry) { delete_previews(entry); }

void OutlineManager::store_prepared(PreparedOutline entry) {
    // Copied before the move, because the predicate still compares against the key once `entry`
    // has been given away.
    const OutlineCacheKey key = entry.key;
    cache_.store(std::move(entry), [&](const PreparedOutline& e) { return same_key(e.key, key); });
}

// With a list, the entries of those inputs go; an empty list removes nothing, unlike no list,
// which clears everything.
void OutlineManager::clear_previews(const std::optional<std::vector<std::string>>& paths) {
    std::vector<std::filesystem::path> doomed;
    if (paths) {
        cache_.with_entries([&](std::deque<PreparedOutline>& entries) {
            // The predicate runs once per entry and must collect the paths before the entry is
            // destroyed.
            std::erase_if(entries, [&](const PreparedOutline& e) {
                const bool listed = std::any_of(paths->begin(), paths->end(), [&](const std::string& p) {
                    return imaging::paths_equal(e.key.input, std::filesystem::path(p));
                });
                if (listed) collect_previews(e, doomed);
                return listed;
            });
        });
    } else {
        cache_.with_entries([](std::deque<PreparedOutline>& entries) { entries.clear(); });
        // This branch takes file names from the recorded list alone, so previews have to be
        // registered through record_preview_files to be deleted here. Swapping in an empty list
        // means a second clear finds nothing left to do.
        previews_.with([&](std::vector<std::filesystem::path>& files) { doomed = std::exchange(files, {}); });
    }
    for (const auto& path : doomed) delete_quietly(path);
}

// Drops just the entries made with auto cutout; the others stay usable.
void OutlineManager::clear_prepared() {
    std::vector<std::filesystem::path> doomed;
    cache_.with_entries([&](std::deque<PreparedOutline>& entries) {
        std::erase_if(entries, [&](const PreparedOutline& e) {
            if (e.key.auto_cutout) collect_previews(e, doomed);
            return e.key.auto_cutout;
        });
    });
    for (const auto& path : doomed) delete_quietly(path);
}

void OutlineManager::record_preview_files(std::span<const std::filesystem::path> paths) {
    previews_.with([&](std::vector<std::filesystem::path>& files) { files.insert(files.end(), paths.begin(), paths.end()); });
}

// The entries are copied under the lock, so the caller gets a snapshot that later stores and
// clears do not change.
std::vector<PreparedOutline> OutlineManager::cached_entries() {
    std::vector<PreparedOutline> out;
    cache_.with_entries([&](const std::deque<PreparedOutline>& entries) { out.assign(entries.begin(), entries.end()); });
    return out;
}

std::vector<std::filesystem::path> OutlineManager::preview_files() {
    std::vector<std::filesystem::path> out;
    previews_.with([&](const std::vector<std::filesystem::path>& files) { out = files; });
    return out;
}

void OutlineManager::poison_for_testing(bool previews, bool batch, bool cache) {
    if (previews) previews_.poison_for_testing();
    if (batch) batch_.poison_for_testing();
    if (cache) cache_.poison_for_testing();
}

// fetch_add returns the value before the increment, so the first call gives 1 and concurrent calls
// get different numbers.
uint64_t next_outline_file_number() { return file_counter.fetch_add(1); }

}  // namespace morvane::outline
