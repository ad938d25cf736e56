// The batch-rename tool's plain records: the planned moves it receives, what each entry came to,
// the history kept for undo, and what the scan reports of each image. No JSON here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::rename {

enum class RenameMode : uint8_t { InPlace, Copy };
enum class ConflictPolicy : uint8_t { Abort, AutoSuffix, Skip };

struct RenameEntry {
    std::string source;
    std::string target;
};

struct RenameExecuteRequest {
    RenameMode mode = RenameMode::InPlace;
    std::vector<RenameEntry> entries;
    ConflictPolicy conflict_policy = ConflictPolicy::AutoSuffix;
};

struct AppliedRename {
    std::string source;
    std::string target;
};

struct SkippedRename {
    std::string source;
    std::string target;
    std::string reason;
};

struct FailedRename {
    std::string source;
    std::string target;
    std::string error;
};

struct RenameExecuteResult {
    std::string batch_id;
    RenameMode mode = RenameMode::InPlace;
    std::vector<AppliedRename> applied;
    std::vector<SkippedRename> skipped;
    std::vector<FailedRename> failed;
    uint64_t undo_count = 0;
};

struct RenameUndoResult {
    std::string batch_id;
    RenameMode mode = RenameMode::InPlace;
    std::vector<AppliedRename> restored;
    std::vector<FailedRename> failed;
    uint64_t remaining_undo_count = 0;
};

/// Which file an applied entry left behind, so undo acts only on that very file: a moved file by
/// device and inode; a copy also by size and modification time, since editing it keeps its inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;

    bool same_file(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool same_contents_stamp(const FileIdentity& other) const {
        return same_file(other) && size == other.size && mtime_sec == other.mtime_sec && mtime_nsec == other.mtime_nsec;
    }
};

struct BatchEntry {
    AppliedRename rename;
    FileIdentity identity;  ///< of the file now at rename.target
};

struct RenameBatch {
    std::string batch_id;
    std::vector<BatchEntry> entries;  ///< in the order they were applied
    RenameMode mode = RenameMode::InPlace;
};

struct RenameScanEntry {
    std::string path;
    std::string name;
    std::string directory;
    std::string parent_folder;
    uint64_t size_bytes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<uint64_t> created_ms;
    std::optional<uint64_t> modified_ms;
    std::optional<std::string> taken_date;
    std::optional<std::string> camera_model;
    /// Why the file cannot be renamed, when it cannot: a path that is not valid UTF-8 reaches the
    /// page only with U+FFFD in it, and that text names no file (or another one) when sent back.
    std::optional<std::string> not_renamable_reason;
};

/// Folder text as given, then the names of its entries; folders in the order first given.
struct DirListing {
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
};

}  // namespace morvane::rename
