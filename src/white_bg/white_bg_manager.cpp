// Every operation takes one lock and does only list work (and file deletions) under it; the cache
// and the preview list each poison their own lock when that work throws.
#include "white_bg/white_bg_manager.hpp"

#include <system_error>
#include <utility>

#include "imaging/output/path_compare.hpp"

namespace morvane::white_bg {

namespace {

// The error_code overload reports a missing or locked file without throwing. That matters because
// clear_previews() calls this while it holds the preview list's lock, where a throw would poison
// it.
void delete_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

std::expected<WhiteBgBatchGuard, std::string> WhiteBgManager::begin_batch() { return batch_.begin(); }

void WhiteBgManager::end_batch(WhiteBgBatchGuard guard) { guard.drop(); }

std::expected<bool, std::string> WhiteBgManager::cancel() { return batch_.cancel(); }

// An entry without a cut-out counts as zero bytes and so takes nothing from the byte budget,
// though it still fills one of the entry places.
uint64_t WhiteBgCacheTraits::bytes(const PreparedCutout& entry) {
    return entry.cutout ? imaging::RgbaImage::byte_size(entry.cutout->width, entry.cutout->height) : 0;
}

// The path stays in the preview list, so clear_previews() may later try to delete the same file
// again; delete_quietly() lets that pass.
void WhiteBgCacheTraits::evicted(const PreparedCutout& entry) {
    if (entry.preview) delete_quietly(*entry.preview);
}

std::optional<PreparedCutout> WhiteBgManager::lookup_prepared(
    const std::filesystem::path& input, const std::optional<std::filesystem::file_time_type>& modified,
    bool auto_cutout) {
    return cache_.lookup([&](const PreparedCutout& e) {
        // A source changed on disk has another time and misses. Two absent times compare equal, so
        // an entry stored without a time can still be found.
        return e.auto_cutout == auto_cutout && e.modified == modified && imaging::paths_equal(e.input, input);
    });
}

void WhiteBgManager::store_prepared(PreparedCutout entry) {
    // Copied before the entry is moved away, since the predicate below still compares against
    // them. It leaves the modification time out, so a fresh cut-out replaces the one made from an
    // older state of the file.
    const std::filesystem::path input = entry.input;
    const bool auto_cutout = entry.auto_cutout;
    // A replaced entry's preview stays on disk and in the preview list.
    cache_.store(std::move(entry), [&](const PreparedCutout& e) {
        return e.auto_cutout == auto_cutout && imaging::paths_equal(e.input, input);
    });
}

void WhiteBgManager::record_preview_file(const std::filesystem::path& path) {
    previews_.with([&](std::vector<std::filesystem::path>& files) { files.push_back(path); });
}

void WhiteBgManager::clear_previews() {
    previews_.with([&](std::vector<std::filesystem::path>& files) {
        for (const auto& file : std::exchange(files, {})) delete_quietly(file);
    });
    // Runs after the first lock is released. Without it a cache hit would hand out the path of a
    // deleted preview.
    cache_.with_entries([](std::deque<PreparedCutout>& entries) {
        for (PreparedCutout& entry : entries) entry.preview.reset();
    });
}

void WhiteBgManager::clear_cache() {
    cache_.with_entries([](std::deque<PreparedCutout>& entries) { entries.clear(); });
}

std::vector<std::filesystem::path> WhiteBgManager::cached_inputs() {
    std::vector<std::filesystem::path> inputs;
    cache_.with_entries([&](const std::deque<PreparedCutout>& entries) {
        for (const PreparedCutout& entry : entries) inputs.push_back(entry.input);
    });
    return inputs;
}

std::vector<std::filesystem::path> WhiteBgManager::preview_files() {
    std::vector<std::filesystem::path> files;
    previews_.with([&](const std::vector<std::filesystem::path>& list) { files = list; });
    return files;
}

void WhiteBgManager::poison_for_testing(bool batch, bool previews, bool cache) {
    if (batch) batch_.poison_for_testing();
    if (previews) previews_.poison_for_testing();
    if (cache) cache_.poison_for_testing();
}

}  // namespace morvane::white_bg
