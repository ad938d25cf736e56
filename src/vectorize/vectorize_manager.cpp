/*
 * Keeps one current preview under a mutex and decides by number whether a finished one may replace
 * it. begin_preview hands out rising numbers, and record_preview accepts a number only above
 * floor_, which both recording and clearing raise. Readers get copies, so their text stays valid
 * after a later replacement.
 */
#include "vectorize/vectorize_manager.hpp"

#include <system_error>
#include <utility>

namespace morvane::vectorize {
namespace {
void delete_quietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}
}  // namespace

uint64_t VectorizeManager::begin_preview() {
    std::lock_guard lock(mutex_);
    return ++started_;
}

bool VectorizeManager::record_preview(uint64_t number, Preview preview) {
    std::optional<std::filesystem::path> stale;
    bool recorded = false;
    {
        std::lock_guard lock(mutex_);
        // With 1 and 2 started and 2 recorded first, floor_ is 2, so 1 is turned away and its own
        // file becomes the stale one.
        if (number > floor_) {
            floor_ = number;
            // When both previews name the same path, deleting the old file would delete the new
            // one.
            if (current_ && current_->file != preview.file) stale = std::move(current_->file);
            current_ = std::move(preview);
            recorded = true;
        } else {
            stale = std::move(preview.file);
        }
    }
    // Files are deleted outside the lock: a slow disk never holds up a copy.
    if (stale) delete_quietly(*stale);
    return recorded;
}

std::optional<std::string> VectorizeManager::current_svg() const {
    std::lock_guard lock(mutex_);
    if (!current_) return std::nullopt;
    return current_->svg;
}

std::optional<std::string> VectorizeManager::current_svg_for(const VectorizePreviewRequest& request) const {
    std::lock_guard lock(mutex_);
    if (!current_ || !(current_->request == request)) return std::nullopt;
    return current_->svg;
}

std::optional<std::filesystem::path> VectorizeManager::current_file() const {
    std::lock_guard lock(mutex_);
    if (!current_) return std::nullopt;
    return current_->file;
}

void VectorizeManager::clear_preview() {
    std::optional<Preview> dropped;
    {
        std::lock_guard lock(mutex_);
        // Every number handed out so far is now too low to record.
        floor_ = started_;
        dropped = std::move(current_);
        // Moving from an optional leaves it engaged, so it must be reset to read as empty.
        current_.reset();
    }
    if (dropped) delete_quietly(dropped->file);
}

}  // namespace morvane::vectorize
