// A plain mutex: no holder runs code that can fail midway, so the history is always whole.
#include "rename/rename_manager.hpp"

#include <utility>

namespace morvane::rename {

uint64_t RenameManager::push_batch(RenameBatch batch) {
    std::lock_guard lock(mutex_);
    history_.push_back(std::move(batch));
    while (history_.size() > kRenameHistoryLimit) history_.pop_front();
    return history_.size();
}

std::optional<RenameBatch> RenameManager::pop_newest() {
    std::lock_guard lock(mutex_);
    if (history_.empty()) return std::nullopt;
    RenameBatch newest = std::move(history_.back());
    history_.pop_back();
    return newest;
}

uint64_t RenameManager::history_length() const {
    std::lock_guard lock(mutex_);
    return history_.size();
}

}  // namespace morvane::rename
