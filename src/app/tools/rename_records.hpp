// JSON forms of the batch-rename records: the execute request as the command reads it, the
// results, scan entries and folder listing as the replies write them. The tool stays free of JSON.
#pragma once

#include "json/options.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "rename/rename_records.hpp"

namespace morvane::rename {

// "inplace" is all lower case, unlike the camel-case texts of the other tables, so "inPlace" is
// not an entry here. The same pairs serve the request that is read and the results that are
// written.
inline const auto& json_table(json::Tag<RenameMode>) {
    static const auto table = json::options<RenameMode>({{"inplace", RenameMode::InPlace}, {"copy", RenameMode::Copy}});
    return table;
}

// The policy has no fallback anywhere in this header: the request table requires it, so a caller
// has to choose between stopping, suffixing and skipping explicitly.
inline const auto& json_table(json::Tag<ConflictPolicy>) {
    static const auto table = json::options<ConflictPolicy>({{"abort", ConflictPolicy::Abort},
                                                             {"autoSuffix", ConflictPolicy::AutoSuffix},
                                                             {"skip", ConflictPolicy::Skip}});
    return table;
}

// This is an element of the request's `entries`. Neither path has a fallback, so an entry that
// lacks one is refused while the arguments are read, before the rename job starts.
inline const auto& json_table(json::Tag<RenameEntry>) {
    static const auto table = json::record<RenameEntry>("RenameEntry", json::required("source", &RenameEntry::source),
                                                        json::required("target", &RenameEntry::target));
    return table;
}

/// All three members required, reported in this order.
inline const auto& json_table(json::Tag<RenameExecuteRequest>) {
    // `entries` is decoded through the RenameEntry table. No rule about its length or about
    // repeated targets is applied here; this table deals with the shape of the request only.
    static const auto table = json::record<RenameExecuteRequest>(
        "RenameExecuteRequest", json::required("mode", &RenameExecuteRequest::mode),
        json::required("entries", &RenameExecuteRequest::entries),
        json::required("conflictPolicy", &RenameExecuteRequest::conflict_policy));
    return table;
}

// The keys are those of RenameEntry, but this table is for writing and has no required members. A
// key renamed in one of the two does not follow in the other.
inline const auto& json_table(json::Tag<AppliedRename>) {
    static const auto table = json::record<AppliedRename>("AppliedRename", json::member("source", &AppliedRename::source),
                                                          json::member("target", &AppliedRename::target));
    return table;
}

// A skipped entry explains itself under `reason` and a failed one, below, under `error`. Clients
// tell the two apart by these keys as well as by the list they stand in.
inline const auto& json_table(json::Tag<SkippedRename>) {
    static const auto table = json::record<SkippedRename>(
        "SkippedRename", json::member("source", &SkippedRename::source), json::member("target", &SkippedRename::target),
        json::member("reason", &SkippedRename::reason));
    return table;
}

inline const auto& json_table(json::Tag<FailedRename>) {
    static const auto table = json::record<FailedRename>(
        "FailedRename", json::member("source", &FailedRename::source), json::member("target", &FailedRename::target),
        json::member("error", &FailedRename::error));
    return table;
}

// The three lists are separate members with plain entries, so an empty one keeps its key and a
// client can read all of them after any run. `mode` is written with the same texts the request
// uses.
inline const auto& json_table(json::Tag<RenameExecuteResult>) {
    static const auto table = json::record<RenameExecuteResult>(
        "RenameExecuteResult", json::member("batchId", &RenameExecuteResult::batch_id),
        json::member("mode", &RenameExecuteResult::mode), json::member("applied", &RenameExecuteResult::applied),
        json::member("skipped", &RenameExecuteResult::skipped), json::member("failed", &RenameExecuteResult::failed),
        json::member("undoCount", &RenameExecuteResult::undo_count));
    return table;
}

// The count of batches left is called `remainingUndoCount` here and `undoCount` in the execute
// result, so a client that tracks it has to read two names. There is no list of skipped entries in
// this record.
inline const auto& json_table(json::Tag<RenameUndoResult>) {
    static const auto table = json::record<RenameUndoResult>(
        "RenameUndoResult", json::member("batchId", &RenameUndoResult::batch_id),
        json::member("mode", &RenameUndoResult::mode), json::member("restored", &RenameUndoResult::restored),
        json::member("failed", &RenameUndoResult::failed),
        json::member("remainingUndoCount", &RenameUndoResult::remaining_undo_count));
    return table;
}

/// Absent times, date, camera model and reason are written as null.
inline const auto& json_table(json::Tag<RenameScanEntry>) {
    // `width`, `height` and `sizeBytes` have no null form, so a client cannot recognise an unknown
    // value of theirs by null as it can for the times or the camera model.
    static const auto table = json::record<RenameScanEntry>(
        "RenameScanEntry", json::member("path", &RenameScanEntry::path), json::member("name", &RenameScanEntry::name),
        json::member("directory", &RenameScanEntry::directory),
        json::member("parentFolder", &RenameScanEntry::parent_folder),
        json::member("sizeBytes", &RenameScanEntry::size_bytes), json::member("width", &RenameScanEntry::width),
        json::member("height", &RenameScanEntry::height), json::nullable("createdMs", &RenameScanEntry::created_ms),
        json::nullable("modifiedMs", &RenameScanEntry::modified_ms),
        json::nullable("takenDate", &RenameScanEntry::taken_date),
        json::nullable("cameraModel", &RenameScanEntry::camera_model),
        json::nullable("notRenamableReason", &RenameScanEntry::not_renamable_reason));
    return table;
}

/// The listing is an object keyed by folder text: its member names are data, so no field table.
struct DirListingWriter {
    // A folder "/a" holding x.jpg and y.png gives {"/a":["x.jpg","y.png"]}, and a listing without
    // folders gives {}. Members appear in the iteration order of `folders`. The opening and
    // closing calls must enclose the loop, since each member call writes into the object that is
    // open.
    void write(json::Writer& w, const DirListing& listing) const {
        w.begin_object();
        for (const auto& [folder, names] : listing.folders) w.member(folder, names);
        w.end_object();
    }
};

// Returning a writer where the other overloads return a table lets the listing be found by the
// same json_table lookup. It has no state, so one shared instance is enough. It offers no way to
// read a listing back.
inline const DirListingWriter& json_table(json::Tag<DirListing>) {
    static const DirListingWriter writer;
    return writer;
}

}  // namespace morvane::rename
