/*
 * Holds the results computed for one open image within fixed limits and removes its files when it
 * ends. Prompt results are ordered by last use, renders by when they were stored, and previews by
 * age with one exemption. There is no locking here, so callers must hold the image session's lock.
 */
#include "cutout/image_session.hpp"

#include <system_error>
#include <utility>

namespace morvane::cutout {

std::shared_ptr<const PromptMasks> PromptCache::find(const std::string& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    // Splicing relinks the node without moving it, so the iterator stored in index_ stays valid.
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->second;
}

void PromptCache::insert(const std::string& key, std::shared_ptr<const PromptMasks> masks) {
    if (const auto it = index_.find(key); it != index_.end()) {
        it->second->second = std::move(masks);
        entries_.splice(entries_.begin(), entries_, it->second);
        return;
    }
    entries_.emplace_front(key, std::move(masks));
    index_.emplace(key, entries_.begin());
    // The index entry goes first because its key is read from the list node about to be freed.
    while (entries_.size() > kCapacity) {
        index_.erase(entries_.back().first);
        entries_.pop_back();
    }
}

void PromptCache::clear() {
    index_.clear();
    entries_.clear();
}

void CutoutImageSession::remember_render(std::string key, std::shared_ptr<const std::vector<uint8_t>> mask) {
    std::erase_if(render_cache, [&](const auto& entry) { return entry.first == key; });
    render_cache.emplace_back(std::move(key), std::move(mask));
    while (render_cache.size() > kRenderCacheEntries) render_cache.erase(render_cache.begin());
}

void CutoutImageSession::record_preview(std::filesystem::path file, bool whole_image, size_t keep) {
    if (whole_image) whole_preview = file;
    preview_files.push_back(std::move(file));
    // The newest `keep` stay, and the whole-image preview in view beside them when it is older.
    std::error_code ignored;
    size_t i = 0;
    // The first test keeps the unsigned subtraction from wrapping. `i` counts spared files: with
    // keep 2 and W, A, B, C, where W is the whole-image preview, W is skipped, A is deleted, and
    // the loop stops at 1 < 1 with W, B, C left.
    while (preview_files.size() > keep && i < preview_files.size() - keep) {
        if (whole_preview && preview_files[i] == *whole_preview) {
            ++i;
            continue;
        }
        std::filesystem::remove(preview_files[i], ignored);
        preview_files.erase(preview_files.begin() + static_cast<ptrdiff_t>(i));
    }
}

void CutoutImageSession::destroy() {
    std::error_code ignored;
    for (const std::filesystem::path& file : preview_files) std::filesystem::remove(file, ignored);
    if (display_file) std::filesystem::remove(*display_file, ignored);
    preview_files.clear();
    whole_preview.reset();
    display_file.reset();
    render_cache.clear();
    last_render_image.reset();
    prompt_cache.clear();
    image.reset();
    embeddings.reset();
}

}  // namespace morvane::cutout
