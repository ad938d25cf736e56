// Check every entry, resolve collisions against one listing per target folder, then move: a file
// whose target another file of the batch is leaving is staged under a hidden temporary name first,
// then every staged file gets its target. Every move refuses an occupied name, so a file that
// appeared after the listing is never overwritten.
#include "rename/rename_execute.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imaging/helpers/path_key.hpp"
#include "rename/file_moves.hpp"
#include "rename/target_checks.hpp"

namespace morvane::rename {
namespace {

namespace fs = std::filesystem;

// Turns a request into file operations and one history batch. Entries that pass their checks
// become Accepted records, resolve_conflicts gives each a target of its own or sorts it out by
// policy, and the survivors are copied or moved one at a time. A file that fails during this last
// stage does not stop the others. Accepted and Staged hold pointers, so the request and the
// resolved list must stay unchanged until the batch ends. What succeeded goes to the
// RenameManager, whose history length is returned as the undo count.
std::atomic<uint64_t> batch_counter{0};

constexpr std::string_view kConflictError = "target file already exists or duplicates another item";
constexpr std::string_view kMissingSource = "source file does not exist";

/// An entry that passed its own checks and goes on to conflict resolution.
struct Accepted {
    // Points into request.entries, so reports can quote the requested names even after target has
    // been replaced by a numbered one.
    const RenameEntry* entry;
    fs::path target;  ///< the request's target, or its numbered sibling
};

struct Resolution {
    std::vector<Accepted> ahead;
    std::vector<SkippedRename> skipped;
    std::vector<FailedRename> conflicts;  ///< under "abort"
    std::vector<FailedRename> failed;     ///< no numbered name left
};

// Request order decides who wins: if two entries want the same free target, the first gets it and
// the second is handled by the policy. Expects occupied to hold the folder listings already, and
// adds each name it grants.
Resolution resolve_conflicts(std::vector<Accepted> accepted, OccupiedSet& occupied, ConflictPolicy policy) {
    Resolution out;
    for (Accepted& a : accepted) {
        std::string key = imaging::path_key(a.target);
        if (!occupied.contains(key)) {
            // Claimed at once, so the next entry with this key finds it occupied.
            occupied.insert(std::move(key));
            out.ahead.push_back(std::move(a));
            continue;
        }
        switch (policy) {
            case ConflictPolicy::AutoSuffix: {
                auto numbered = auto_suffix_path(a.target, occupied);
                if (!numbered) {
                    out.failed.push_back({a.entry->source, a.entry->target, std::move(numbered.error())});
                    break;
                }
                // The numbered name is claimed as well; otherwise a later entry could be given the
                // same one. The key is built before the path is moved out of numbered.
                occupied.insert(imaging::path_key(*numbered));
                a.target = std::move(*numbered);
                out.ahead.push_back(std::move(a));
                break;
            }
            case ConflictPolicy::Skip: out.skipped.push_back({a.entry->source, a.entry->target, "conflict"}); break;
            case ConflictPolicy::Abort:
                out.conflicts.push_back({a.entry->source, a.entry->target, std::string(kConflictError)});
                break;
        }
    }
    return out;
}

// A batch in which nothing succeeded is not recorded, so it neither becomes an undo step nor
// pushes an older batch out of the limited history.
uint64_t push_if_applied(RenameManager& manager, const std::string& batch_id, RenameMode mode,
                         std::vector<BatchEntry> applied) {
    if (applied.empty()) return manager.history_length();
    return manager.push_batch(RenameBatch{batch_id, std::move(applied), mode});
}

// V must be deduced alike from both arguments, so passing an lvalue as the second does not
// compile. Callers have to write std::move and thereby give up the list.
template <class V>
void append(V& to, V&& from) {
    for (auto& x : from) to.push_back(std::move(x));
}

RenameExecuteResult copy_batch(RenameManager& manager, const std::string& batch_id,
                               const RenameExecuteRequest& request) {
    RenameExecuteResult result{batch_id, RenameMode::Copy, {}, {}, {}, 0};
    OccupiedSet occupied;
    // The set of moving files is empty here because copying leaves every source under its name.
    for (const RenameEntry& e : request.entries) occupied.add_folder_listing(fs::path(e.target).parent_path(), {});

    std::vector<Accepted> accepted;
    for (const RenameEntry& e : request.entries) {
        const fs::path target(e.target);
        if (auto bad = validate_target_filename(target)) {
            result.failed.push_back({e.source, e.target, std::move(*bad)});
        } else if (!target.is_absolute() || has_dot_components(target)) {
            // Copies land exactly where planned: no relative or climbing path reaches the file system.
            result.failed.push_back({e.source, e.target, "copy target must be an absolute path"});
        } else if (!is_existing_regular_file(e.source)) {
            result.failed.push_back({e.source, e.target, std::string(kMissingSource)});
        } else {
            accepted.push_back({&e, target});
        }
    }
    Resolution resolved = resolve_conflicts(std::move(accepted), occupied, request.conflict_policy);
    append(result.skipped, std::move(resolved.skipped));
    append(result.failed, std::move(resolved.failed));
    // Nothing has been created up to this point, so an abort leaves the disk as it was.
    if (request.conflict_policy == ConflictPolicy::Abort && !resolved.conflicts.empty()) {
        append(result.failed, std::move(resolved.conflicts));
        result.undo_count = manager.history_length();
        return result;
    }

    std::vector<BatchEntry> applied;
    for (const Accepted& a : resolved.ahead) {
        std::error_code ec;
        // Folders are made only for entries that survived conflict resolution. A folder that
        // already exists is not an error.
        fs::create_directories(a.target.parent_path(), ec);
        if (ec) {
            result.failed.push_back({a.entry->source, a.entry->target, "cannot create output folder: " + ec.message()});
            continue;
        }
        auto copied = copy_file_exclusive(a.entry->source, a.target);
        if (!copied) {
            result.failed.push_back({a.entry->source, a.entry->target, "cannot copy file: " + copied.error()});
            continue;
        }
        // Records the name really used, which may be the numbered one; the failure reports above
        // quote the requested target instead.
        AppliedRename done{a.entry->source, a.target.native()};
        result.applied.push_back(done);
        applied.push_back({std::move(done), *copied});
    }
    result.undo_count = push_if_applied(manager, batch_id, RenameMode::Copy, std::move(applied));
    return result;
}

}  // namespace

// Works in phases that must keep their order: check all entries, list the folders, resolve
// conflicts, move what can go directly, then place the staged files. Under Abort, a failed check
// or a conflict returns before the first move.
RenameExecuteResult rename_execute_inplace(RenameManager& manager, const std::string& batch_id,
                                           const RenameExecuteRequest& request) {
    RenameExecuteResult result{batch_id, RenameMode::InPlace, {}, {}, {}, 0};
    std::vector<FailedRename> check_failures;
    std::vector<Accepted> accepted;
    // Sources that passed every check and so are expected to give up their names. A source that
    // failed its check is left out, since it stays where it is.
    std::unordered_set<std::string> moving;
    for (const RenameEntry& e : request.entries) {
        const fs::path source(e.source);
        const fs::path target(e.target);
        if (e.source == e.target) {
            result.skipped.push_back({e.source, e.target, "unchanged"});
        } else if (auto bad = validate_target_filename(target)) {
            check_failures.push_back({e.source, e.target, std::move(*bad)});
        } else if (!stays_in_source_folder(source, target)) {
            // A rename in place never moves a photo elsewhere, whatever the plan says.
            check_failures.push_back({e.source, e.target, "target must stay in the source's folder"});
        } else if (!is_existing_regular_file(source)) {
            check_failures.push_back({e.source, e.target, std::string(kMissingSource)});
        } else {
            accepted.push_back({&e, target});
            moving.insert(moving_source_text(source));
        }
    }
    if (request.conflict_policy == ConflictPolicy::Abort && !check_failures.empty()) {
        result.failed = std::move(check_failures);
        result.undo_count = manager.history_length();
        return result;
    }

    OccupiedSet occupied;
    // A second loop, because moving must be complete before the first listing: a source named late
    // in the request may hold the target of an early one.
    for (const Accepted& a : accepted) occupied.add_folder_listing(a.target.parent_path(), moving);
    Resolution resolved = resolve_conflicts(std::move(accepted), occupied, request.conflict_policy);
    append(result.skipped, std::move(resolved.skipped));
    result.failed = std::move(check_failures);
    append(result.failed, std::move(resolved.failed));
    if (request.conflict_policy == ConflictPolicy::Abort && !resolved.conflicts.empty()) {
        append(result.failed, std::move(resolved.conflicts));
        result.undo_count = manager.history_length();
        return result;
    }

    // The pointer refers to an element of resolved.ahead, which must not grow or be moved from
    // while staged files wait.
    struct Staged {
        const Accepted* accepted;
        fs::path temp;
    };
    // Only a target that another moving file is still leaving needs the detour through a temporary
    // name; the others move straight away, which halves the moves of an ordinary batch. Keys, not
    // exact names, decide, so a case-insensitive file system never sees a move onto a busy name.
    std::unordered_set<std::string> leaving;
    // Built from the entries going ahead, not from all accepted ones. A file skipped over a
    // conflict keeps its name, so a move onto that name is tried directly and refused.
    for (const Accepted& a : resolved.ahead) leaving.insert(imaging::path_key(a.entry->source));
    std::vector<BatchEntry> applied;
    // Kept apart so that staging failures come before these in the result, although direct moves
    // and staging share one loop.
    std::vector<FailedRename> finalise_failures;
    // The identity is read under the new name, after the move. If it cannot be read, the entry is
    // still recorded, with an all-zero identity, because the file has moved.
    auto finish = [&](const Accepted& a) {
        AppliedRename done{a.entry->source, a.target.native()};
        result.applied.push_back(done);
        applied.push_back({std::move(done), file_identity(a.target).value_or(FileIdentity{})});
    };
    std::vector<Staged> staged;
    for (const Accepted& a : resolved.ahead) {
        // With a to b and b to c, c is not being left, so b moves at once, while a is staged
        // because b is in the set. In a swap of a and b both are staged. An entry whose target has
        // the same key as its own source is staged too.
        if (!leaving.contains(imaging::path_key(a.target))) {
            auto moved = move_file(a.entry->source, a.target);
            if (moved) finish(a);
            else finalise_failures.push_back({a.entry->source, a.entry->target, "cannot finalize rename: " + moved.error()});
            continue;
        }
        auto temp = move_to_temp_name(a.entry->source);
        if (!temp) {
            result.failed.push_back({a.entry->source, a.entry->target, "cannot stage rename: " + temp.error()});
            continue;
        }
        staged.push_back({&a, std::move(*temp)});
    }

    // Starts only when the first loop is done, because the file holding a staged file's target may
    // come later in the list.
    for (const Staged& s : staged) {
        const Accepted& a = *s.accepted;
        auto moved = move_file(s.temp, a.target);
        if (!moved) {
            std::string error = "cannot finalize rename: " + moved.error();
            // Tries to give the file its old name back. That can be refused as well, for instance
            // when another staged file has already taken the name, so the message then tells where
            // the file is.
            if (!move_file(s.temp, a.entry->source)) error += "; the file is now " + s.temp.native();
            finalise_failures.push_back({a.entry->source, a.entry->target, std::move(error)});
            continue;
        }
        finish(a);
    }
    append(result.failed, std::move(finalise_failures));
    result.undo_count = push_if_applied(manager, batch_id, RenameMode::InPlace, std::move(applied));
    return result;
}

RenameExecuteResult rename_execute_job(RenameManager& manager, const RenameExecuteRequest& request) {
    // The first batch is rename-1. An empty request uses up a number too, but adds nothing to the
    // history.
    const std::string batch_id = "rename-" + std::to_string(batch_counter.fetch_add(1) + 1);
    if (request.entries.empty()) return RenameExecuteResult{batch_id, request.mode, {}, {}, {}, manager.history_length()};
    if (request.mode == RenameMode::Copy) return copy_batch(manager, batch_id, request);
    return rename_execute_inplace(manager, batch_id, request);
}

}  // namespace morvane::rename
