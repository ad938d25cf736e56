// In place: check every entry, stage each file under a temporary name, then move each back, so
// swaps and chains revert. Identity, not names, decides: a former name is free only while nothing
// or one of the batch's own files holds it, and moves never replace.
#include "rename/rename_undo.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "rename/file_moves.hpp"

namespace morvane::rename {
namespace {

namespace fs = std::filesystem;

// Only the target is touched: the source of a copy was never moved, so it is merely reported. A
// copy that is already gone lands in neither list.
void undo_copies(const RenameBatch& batch, RenameUndoResult& result) {
    for (const BatchEntry& e : batch.entries) {
        const AppliedRename& r = e.rename;
        const auto now = file_identity(r.target);
        if (!now) continue;  // the copy is gone already
        // Stricter than the same_file test used in place, because unlink destroys data: a copy
        // edited since the rename must survive, whereas moving an edited file back loses nothing.
        if (!now->same_contents_stamp(e.identity)) {
            result.failed.push_back({r.target, r.source, "copied file changed since the rename; left in place"});
            continue;
        }
        if (::unlink(r.target.c_str()) != 0) {
            const std::error_code ec(errno, std::generic_category());
            result.failed.push_back({r.target, r.source, "cannot remove copied file: " + ec.message()});
            continue;
        }
        result.restored.push_back({r.target, r.source});
    }
}

// Scans the whole batch, including entries that were refused. No holder yields false, so the
// caller tests for one first.
bool held_by_batch_file(const std::optional<FileIdentity>& holder, const RenameBatch& batch) {
    if (!holder) return false;
    for (const BatchEntry& e : batch.entries)
        if (holder->same_file(e.identity)) return true;
    return false;
}

// Runs in three passes: check, stage, restore. If a batch swapped a and b, both files first go to
// temporary names, so neither final move finds its former name still taken by the other.
void undo_in_place(const RenameBatch& batch, RenameUndoResult& result) {
    std::vector<const BatchEntry*> restoring;
    for (auto it = batch.entries.rbegin(); it != batch.entries.rend(); ++it) {
        const AppliedRename& r = it->rename;
        const auto now = file_identity(r.target);
        if (!now || !is_existing_regular_file(r.target) || !now->same_file(it->identity)) {
            result.failed.push_back({r.target, r.source, "renamed file no longer exists on disk"});
            continue;
        }
        const auto holder = file_identity(r.source);
        // A holder from this batch is let through because staging should vacate the name. If that
        // file could not be staged, the name stays held and the final move reports the failure.
        if (holder && !held_by_batch_file(holder, batch)) {
            result.failed.push_back({r.target, r.source, "original path is now occupied by another file"});
            continue;
        }
        restoring.push_back(&*it);
    }

    std::vector<std::pair<const BatchEntry*, fs::path>> staged;
    for (const BatchEntry* e : restoring) {
        auto temp = move_to_temp_name(e->rename.target);
        if (!temp) {
            result.failed.push_back({e->rename.target, e->rename.source, "cannot stage undo: " + temp.error()});
            continue;
        }
        staged.emplace_back(e, std::move(*temp));
    }

    std::vector<FailedRename> finalise_failures;
    for (const auto& [e, temp] : staged) {
        const AppliedRename& r = e->rename;
        auto moved = move_file(temp, r.source);
        if (!moved) {
            std::string error = "cannot restore original name: " + moved.error();
            // Second choice is the name the file had before the undo. That name may meanwhile have
            // gone to another restored file of the batch, so when this fails too the message must
            // tell the user the temporary path.
            if (!move_file(temp, r.target)) error += "; the file is now " + temp.native();
            finalise_failures.push_back({r.target, r.source, std::move(error)});
            continue;
        }
        result.restored.push_back({r.target, r.source});
    }
    for (auto& f : finalise_failures) result.failed.push_back(std::move(f));
}

}  // namespace

std::expected<RenameUndoResult, std::string> rename_undo_job(RenameManager& manager) {
    // The batch leaves the history before any file is touched, so entries that fail cannot be
    // retried by another undo.
    std::optional<RenameBatch> batch = manager.pop_newest();
    if (!batch) return std::unexpected(std::string("no rename history to undo"));
    RenameUndoResult result{batch->batch_id, batch->mode, {}, {}, 0};
    if (batch->mode == RenameMode::Copy) undo_copies(*batch, result);
    else undo_in_place(*batch, result);
    // Read after the pop, so the count excludes this batch; it replaces the 0 set above.
    result.remaining_undo_count = manager.history_length();
    return result;
}

}  // namespace morvane::rename
