// Carrying out a planned batch of renames: in place (every source leaves its name before any
// target is taken, so swaps and chains work) or as copies into a folder; nothing is replaced.
#pragma once

#include <string>

#include "rename/rename_manager.hpp"
#include "rename/rename_records.hpp"

namespace morvane::rename {

/// Takes the next batch number, then runs the mode's steps; every problem is reported per entry.
RenameExecuteResult rename_execute_job(RenameManager& manager, const RenameExecuteRequest& request);

/// The in-place steps under an identifier already taken.
RenameExecuteResult rename_execute_inplace(RenameManager& manager, const std::string& batch_id,
                                           const RenameExecuteRequest& request);

}  // namespace morvane::rename
