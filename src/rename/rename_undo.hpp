// Reverting the newest rename batch: files moved in place get their former names back, copies are
// removed. Each file is acted on only while it is still the file the batch left behind.
#pragma once

#include <expected>
#include <string>

#include "rename/rename_manager.hpp"
#include "rename/rename_records.hpp"

namespace morvane::rename {

/// Fails only with "no rename history to undo"; the batch leaves the history whatever its entries do.
std::expected<RenameUndoResult, std::string> rename_undo_job(RenameManager& manager);

}  // namespace morvane::rename
