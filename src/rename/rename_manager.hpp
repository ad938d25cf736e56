// The in-memory rename history: the newest batches that changed something, oldest first, for undo
// within this process. The lock covers the list only, never a file operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "rename/rename_records.hpp"

namespace morvane::rename {

inline constexpr size_t kRenameHistoryLimit = 30;

class RenameManager {
public:
    RenameManager() = default;
    RenameManager(const RenameManager&) = delete;
    RenameManager& operator=(const RenameManager&) = delete;

    /// Appends the batch, drops the oldest beyond kRenameHistoryLimit; the length afterwards.
    uint64_t push_batch(RenameBatch batch);
    /// Removes and returns the newest batch; none when the history is empty.
    std::optional<RenameBatch> pop_newest();
    uint64_t history_length() const;

private:
    mutable std::mutex mutex_;
    std::deque<RenameBatch> history_;
};

}  // namespace morvane::rename
