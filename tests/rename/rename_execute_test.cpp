// Batch rename execution and undo on real folders: the name checks, the three policies, swaps and
// chains, and the promises that no file is ever replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/helpers/path_key.hpp"
#include "rename/file_moves.hpp"
#include "rename/rename_execute.hpp"
#include "rename/rename_undo.hpp"
#include "rename/target_checks.hpp"
#include "rename_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace morvane::rename {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::slurp;
using testing::TempDir;
using testing::write_text;

using Names = std::vector<std::string>;

RenameExecuteRequest request(RenameMode mode, ConflictPolicy policy,
                             const std::vector<std::pair<fs::path, fs::path>>& moves) {
    RenameExecuteRequest r{mode, {}, policy};
    for (const auto& [s, t] : moves) r.entries.push_back({s.string(), t.string()});
    return r;
}

std::vector<std::string> errors_of(const RenameExecuteResult& r) {
    std::vector<std::string> out;
    for (const auto& f : r.failed) out.push_back(f.error);
    return out;
}

TEST(ValidateTargetFilename, EachRuleHasItsText) {
    const std::string long_name = std::string(252, 'a') + ".jpg";  // 256 bytes
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/d/photo.jpg", std::nullopt},
        {"/d/COM0.jpg", std::nullopt},
        {"/d/LPT0", std::nullopt},
        {"/d/console.jpg", std::nullopt},
        {"/d/" + std::string(251, 'a') + ".jpg", std::nullopt},  // 255 bytes
        {"/d/", "target filename cannot be empty"},
        {"/d/..", "target filename cannot be empty"},
        {"/d/bad\xff.jpg", "invalid target filename"},
        {"/d/a?.jpg", "target filename contains forbidden Windows characters"},
        {"/d/a:b.jpg", "target filename contains forbidden Windows characters"},
        {"/d/a\\b.jpg", "target filename contains forbidden Windows characters"},
        {"/d/tab\there.jpg", "target filename contains forbidden Windows characters"},
        {"/d/quote\".jpg", "target filename contains forbidden Windows characters"},
        {"/d/ends.", "target filename cannot end with a dot or space on Windows"},
        {"/d/ends ", "target filename cannot end with a dot or space on Windows"},
        {"/d/CON.jpg", "target filename uses reserved Windows device name: CON"},
        {"/d/lpt9.png", "target filename uses reserved Windows device name: lpt9"},
        {"/d/con.tar.gz", "target filename uses reserved Windows device name: con"},
        {"/d/Nul", "target filename uses reserved Windows device name: Nul"},
        {"/d/" + long_name, "target filename exceeds 255 bytes"},
    };
    for (const auto& [target, expected] : cases) EXPECT_EQ(validate_target_filename(target), expected) << target;
}

TEST(AutoSuffixPath, SplitsAtTheLastDotAndSkipsTakenNames) {
    TempDir dir;
    write_text(dir / "photo.jpg", "x");
    write_text(dir / "photo_1.jpg", "x");
    OccupiedSet occupied;
    occupied.add_folder_listing(dir.path(), {});
    EXPECT_EQ(auto_suffix_path(dir / "photo.jpg", occupied).value(), dir / "photo_2.jpg");
    EXPECT_EQ(auto_suffix_path(dir / "a.tar.gz", occupied).value(), dir / "a.tar_1.gz");
    EXPECT_EQ(auto_suffix_path(dir / ".hidden", occupied).value(), dir / ".hidden_1");
    occupied.insert(imaging::path_key(dir / "PHOTO_2.JPG"));
    EXPECT_EQ(auto_suffix_path(dir / "photo.jpg", occupied).value(), dir / "photo_3.jpg");
}

TEST(AutoSuffixPath, FailsWhenEveryNumberIsTaken) {
    OccupiedSet occupied;
    occupied.insert(imaging::path_key("/nowhere/x.jpg"));
    for (unsigned i = 1; i <= kMaxAutoSuffix; ++i) occupied.insert(imaging::path_key("/nowhere/x_" + std::to_string(i) + ".jpg"));
    EXPECT_EQ(auto_suffix_path("/nowhere/x.jpg", occupied).error(), "no free numbered name for /nowhere/x.jpg");
}

TEST(RenameInPlace, SwapsChainsAndCaseChanges) {
    struct Case {
        const char* what;
        Names before;
        std::vector<std::pair<std::string, std::string>> moves;
        Names after;
    };
    const std::vector<Case> cases = {
        {"swap", {"a.jpg", "b.jpg"}, {{"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}}, {"a.jpg", "b.jpg"}},
        {"chain", {"a.jpg", "b.jpg"}, {{"a.jpg", "b.jpg"}, {"b.jpg", "c.jpg"}}, {"b.jpg", "c.jpg"}},
        {"case only", {"a.jpg"}, {{"a.jpg", "A.jpg"}}, {"A.jpg"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const auto& n : c.before) write_text(dir / n, "content of " + n);
        std::vector<std::pair<fs::path, fs::path>> moves;
        for (const auto& [s, t] : c.moves) moves.emplace_back(dir / s, dir / t);
        RenameManager manager;
        const auto result = rename_execute_job(manager, request(RenameMode::InPlace, ConflictPolicy::Abort, moves));
        EXPECT_EQ(result.applied.size(), c.moves.size()) << c.what;
        EXPECT_TRUE(result.failed.empty()) << c.what << ": " << (result.failed.empty() ? "" : result.failed[0].error);
        EXPECT_EQ(names_in(dir.path()), c.after) << c.what;
        for (const auto& [s, t] : c.moves) EXPECT_EQ(slurp(dir / t), "content of " + s) << c.what;
        EXPECT_EQ(result.undo_count, 1u);

        const auto undone = rename_undo_job(manager);
        ASSERT_TRUE(undone) << c.what;
        EXPECT_EQ(undone->restored.size(), c.moves.size()) << c.what;
        EXPECT_EQ(names_in(dir.path()), c.before) << c.what;
        for (const auto& n : c.before) EXPECT_EQ(slurp(dir / n), "content of " + n) << c.what;
        EXPECT_EQ(undone->remaining_undo_count, 0u);
    }
}

TEST(RenameInPlace, PoliciesOnCollidingTargets) {
    struct Case {
        ConflictPolicy policy;
        Names after;
        size_t applied;
        Names skipped;  // reasons
        Names errors;
    };
    // x.jpg and y.jpg both want cover.jpg, z.jpg wants an existing name; w.jpg is unchanged.
    const std::string conflict = "target file already exists or duplicates another item";
    const std::vector<Case> cases = {
        {ConflictPolicy::AutoSuffix, {"COVER_1.jpg", "cover.jpg", "taken.jpg", "taken_1.jpg", "w.jpg"}, 3, {"unchanged"}, {}},
        {ConflictPolicy::Skip, {"cover.jpg", "taken.jpg", "w.jpg", "y.jpg", "z.jpg"}, 1, {"unchanged", "conflict", "conflict"}, {}},
        {ConflictPolicy::Abort, {"taken.jpg", "w.jpg", "x.jpg", "y.jpg", "z.jpg"}, 0, {"unchanged"}, {conflict, conflict}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const char* n : {"x.jpg", "y.jpg", "z.jpg", "w.jpg", "taken.jpg"}) write_text(dir / n, n);
        RenameManager manager;
        const auto r = rename_execute_job(
            manager, request(RenameMode::InPlace, c.policy,
                             {{dir / "x.jpg", dir / "cover.jpg"}, {dir / "y.jpg", dir / "COVER.jpg"},
                              {dir / "z.jpg", dir / "taken.jpg"}, {dir / "w.jpg", dir / "w.jpg"}}));
        EXPECT_EQ(names_in(dir.path()), c.after) << static_cast<int>(c.policy);
        EXPECT_EQ(r.applied.size(), c.applied);
        Names reasons;
        for (const auto& s : r.skipped) reasons.push_back(s.reason);
        EXPECT_EQ(reasons, c.skipped);
        EXPECT_EQ(errors_of(r), c.errors);
        EXPECT_EQ(r.undo_count, c.applied > 0 ? 1u : 0u);
        EXPECT_EQ(slurp(dir / "taken.jpg"), "taken.jpg");
    }
}

TEST(RenameInPlace, EntryChecksAndAbortStopsBeforeMoving) {
    TempDir dir;
    write_text(dir / "a.jpg", "a");
    write_text(dir / "b.jpg", "b");
    fs::create_directory(dir / "sub");
    RenameManager manager;
    const auto r = rename_execute_job(
        manager, request(RenameMode::InPlace, ConflictPolicy::Abort,
                         {{dir / "a.jpg", dir / "A1.jpg"},
                          {dir / "missing.jpg", dir / "m.jpg"},
                          {dir / "b.jpg", dir / "CON.jpg"},
                          {dir / "b.jpg", dir / "sub" / "b.jpg"},
                          {dir / "b.jpg", dir.path() / "sub" / ".." / "b2.jpg"},
                          {dir / "sub", dir / "folder.jpg"}}));
    EXPECT_TRUE(r.applied.empty());
    EXPECT_EQ(errors_of(r), (Names{"source file does not exist", "target filename uses reserved Windows device name: CON",
                                   "target must stay in the source's folder", "target must stay in the source's folder",
                                   "source file does not exist"}));
    EXPECT_EQ(names_in(dir.path()), (Names{"a.jpg", "b.jpg", "sub"}));
}

TEST(RenameInPlace, NamesOfFilesThatStayAreConflicts) {
    // b.jpg stays (unchanged) and c.jpg stays (its own target is refused): their names are taken.
    TempDir dir;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) write_text(dir / n, n);
    RenameManager manager;
    const auto r = rename_execute_job(
        manager, request(RenameMode::InPlace, ConflictPolicy::Skip,
                         {{dir / "a.jpg", dir / "b.jpg"}, {dir / "b.jpg", dir / "b.jpg"},
                          {dir / "c.jpg", dir / "c?.jpg"}, {dir / "d.jpg", dir / "c.jpg"}}));
    EXPECT_TRUE(r.applied.empty());
    ASSERT_EQ(r.skipped.size(), 3u);
    EXPECT_EQ(r.skipped[1].reason, "conflict");
    EXPECT_EQ(r.skipped[2].reason, "conflict");
    EXPECT_EQ(names_in(dir.path()), (Names{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
}

// Safe form: a moving source frees only its exact name; beside another A.jpg the change of case
// is a conflict, where dropping the whole key would have replaced that other file.
TEST(RenameInPlace, CaseChangeBesideAnotherCasingIsAConflict) {
    TempDir dir;
    write_text(dir / "a.jpg", "lower");
    write_text(dir / "A.jpg", "upper");
    RenameManager manager;
    const auto r = rename_execute_job(manager,
                                      request(RenameMode::InPlace, ConflictPolicy::Abort, {{dir / "a.jpg", dir / "A.jpg"}}));
    EXPECT_EQ(errors_of(r), Names{"target file already exists or duplicates another item"});
    EXPECT_EQ(slurp(dir / "A.jpg"), "upper");
    EXPECT_EQ(slurp(dir / "a.jpg"), "lower");
    const auto suffixed = rename_execute_job(
        manager, request(RenameMode::InPlace, ConflictPolicy::AutoSuffix, {{dir / "a.jpg", dir / "A.jpg"}}));
    ASSERT_EQ(suffixed.applied.size(), 1u);
    EXPECT_EQ(suffixed.applied[0].target, (dir / "A_1.jpg").string());
    EXPECT_EQ(names_in(dir.path()), (Names{"A.jpg", "A_1.jpg"}));
}

// Safe form: the folder is reached under a second name (a link), so the listing cannot see that
// two entries meet at one file; the second finalising move finds the name taken and goes back.
TEST(RenameInPlace, FileThatAppearsAtATargetAfterTheListingSurvives) {
    TempDir dir;
    fs::create_directory(dir / "d");
    fs::create_directory_symlink(dir / "d", dir / "alias");
    write_text(dir / "d" / "a.jpg", "a");
    write_text(dir / "d" / "b.jpg", "b");
    RenameManager manager;
    const auto r = rename_execute_job(manager, request(RenameMode::InPlace, ConflictPolicy::Abort,
                                                       {{dir / "d" / "a.jpg", dir / "d" / "t.jpg"},
                                                        {dir / "alias" / "b.jpg", dir / "alias" / "t.jpg"}}));
    ASSERT_EQ(r.applied.size(), 1u);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].error, "cannot finalize rename: File exists");
    EXPECT_EQ(names_in(dir / "d"), (Names{"b.jpg", "t.jpg"}));
    EXPECT_EQ(slurp(dir / "d" / "t.jpg"), "a");
    EXPECT_EQ(slurp(dir / "d" / "b.jpg"), "b");
}

TEST(RenameCopy, CopiesIntoANewFolderAndUndoRemovesOnlyUnchangedCopies) {
    TempDir dir;
    write_text(dir / "a.jpg", "a");
    write_text(dir / "b.jpg", "b");
    ::chmod((dir / "a.jpg").c_str(), 0640);
    const fs::path out = dir / "out" / "deep";
    RenameManager manager;
    const auto r = rename_execute_job(manager, request(RenameMode::Copy, ConflictPolicy::Abort,
                                                       {{dir / "a.jpg", out / "one.jpg"},
                                                        {dir / "b.jpg", out / "two.jpg"},
                                                        {dir / "gone.jpg", out / "three.jpg"}}));
    EXPECT_EQ(r.applied.size(), 2u);  // a missing source does not stop a copy batch under "abort"
    EXPECT_EQ(errors_of(r), Names{"source file does not exist"});
    EXPECT_EQ(names_in(out), (Names{"one.jpg", "two.jpg"}));
    EXPECT_EQ(fs::status(out / "one.jpg").permissions(), fs::status(dir / "a.jpg").permissions());
    EXPECT_EQ(slurp(out / "two.jpg"), "b");

    write_text(out / "two.jpg", "edited after the copy");
    const auto undone = rename_undo_job(manager);
    ASSERT_TRUE(undone);
    ASSERT_EQ(undone->restored.size(), 1u);
    EXPECT_EQ(undone->restored[0].source, (out / "one.jpg").string());
    EXPECT_EQ(undone->restored[0].target, (dir / "a.jpg").string());
    ASSERT_EQ(undone->failed.size(), 1u);
    EXPECT_EQ(undone->failed[0].error, "copied file changed since the rename; left in place");
    EXPECT_EQ(names_in(out), Names{"two.jpg"});
    EXPECT_EQ(names_in(dir.path()), (Names{"a.jpg", "b.jpg", "out"}));
}

TEST(RenameCopy, ConflictsPoliciesAndTargetForms) {
    TempDir dir;
    write_text(dir / "a.jpg", "a");
    fs::create_directory(dir / "out");
    write_text(dir / "out" / "x.jpg", "old");
    RenameManager manager;
    // A copy onto its own source is a conflict: the name exists.
    auto r = rename_execute_job(manager, request(RenameMode::Copy, ConflictPolicy::Skip,
                                                 {{dir / "a.jpg", dir / "a.jpg"}, {dir / "a.jpg", dir / "out" / "X.JPG"}}));
    ASSERT_EQ(r.skipped.size(), 2u);
    EXPECT_TRUE(r.applied.empty());
    r = rename_execute_job(manager, request(RenameMode::Copy, ConflictPolicy::AutoSuffix,
                                            {{dir / "a.jpg", dir / "out" / "x.jpg"}, {dir / "a.jpg", "relative/x.jpg"}}));
    ASSERT_EQ(r.applied.size(), 1u);
    EXPECT_EQ(r.applied[0].target, (dir / "out" / "x_1.jpg").string());
    EXPECT_EQ(errors_of(r), Names{"copy target must be an absolute path"});
    EXPECT_EQ(slurp(dir / "out" / "x.jpg"), "old");

    // A second spelling of the output folder: the exclusive create refuses the name the first
    // entry took after the listing.
    fs::create_directory_symlink(dir / "out", dir / "alias");
    r = rename_execute_job(manager, request(RenameMode::Copy, ConflictPolicy::Abort,
                                            {{dir / "a.jpg", dir / "out" / "y.jpg"}, {dir / "a.jpg", dir / "alias" / "y.jpg"}}));
    EXPECT_EQ(r.applied.size(), 1u);
    EXPECT_EQ(errors_of(r), Names{"cannot copy file: File exists"});
}

TEST(RenameHistory, BatchNumbersAndTheThirtyNewest) {
    TempDir dir;
    write_text(dir / "f0.jpg", "x");
    RenameManager manager;
    const auto empty = rename_execute_job(manager, request(RenameMode::InPlace, ConflictPolicy::Abort, {}));
    const auto next = rename_execute_job(manager, request(RenameMode::Copy, ConflictPolicy::Abort, {}));
    EXPECT_EQ(std::stoul(next.batch_id.substr(7)), std::stoul(empty.batch_id.substr(7)) + 1);
    EXPECT_TRUE(empty.batch_id.starts_with("rename-"));
    EXPECT_EQ(next.mode, RenameMode::Copy);
    EXPECT_EQ(empty.undo_count, 0u);

    uint64_t count = 0;
    for (int i = 0; i < 31; ++i) {
        const auto r = rename_execute_job(
            manager, request(RenameMode::InPlace, ConflictPolicy::Abort,
                             {{dir / ("f" + std::to_string(i) + ".jpg"), dir / ("f" + std::to_string(i + 1) + ".jpg")}}));
        ASSERT_EQ(r.applied.size(), 1u);
        count = r.undo_count;
    }
    EXPECT_EQ(count, 30u);
    for (uint64_t left = 30; left-- > 0;) {
        const auto undone = rename_undo_job(manager);
        ASSERT_TRUE(undone);
        EXPECT_EQ(undone->remaining_undo_count, left);
    }
    EXPECT_EQ(names_in(dir.path()), Names{"f1.jpg"});  // the oldest batch fell out of the history
    EXPECT_EQ(rename_undo_job(manager).error(), "no rename history to undo");
}

TEST(RenameUndo, ChecksIdentityNotNames) {
    TempDir dir;
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) write_text(dir / n, n);
    RenameManager manager;
    const auto r = rename_execute_job(manager, request(RenameMode::InPlace, ConflictPolicy::Abort,
                                                       {{dir / "a.jpg", dir / "a2.jpg"},
                                                        {dir / "b.jpg", dir / "b2.jpg"},
                                                        {dir / "c.jpg", dir / "c2.jpg"}}));
    ASSERT_EQ(r.applied.size(), 3u);
    write_text(dir / "a.jpg", "newcomer");          // a former name taken from outside
    fs::rename(dir / "b2.jpg", dir / "kept.jpg");   // a moved file moved on by hand ...
    write_text(dir / "b2.jpg", "another file");     // ... and its name reused by another file
    const auto undone = rename_undo_job(manager);
    ASSERT_TRUE(undone);
    ASSERT_EQ(undone->restored.size(), 1u);
    EXPECT_EQ(undone->restored[0].target, (dir / "c.jpg").string());
    Names errors;
    for (const auto& f : undone->failed) errors.push_back(f.error);
    // Newest first: c, then b, then a.
    EXPECT_EQ(errors, (Names{"renamed file no longer exists on disk", "original path is now occupied by another file"}));
    EXPECT_EQ(slurp(dir / "a.jpg"), "newcomer");
    EXPECT_EQ(slurp(dir / "a2.jpg"), "a.jpg");
    EXPECT_EQ(slurp(dir / "b2.jpg"), "another file");
    EXPECT_EQ(slurp(dir / "c.jpg"), "c.jpg");
}

TEST(RenameUndo, CopyBatchWhoseCopiesAreGone) {
    TempDir dir;
    write_text(dir / "a.jpg", "a");
    RenameManager manager;
    ASSERT_EQ(rename_execute_job(manager, request(RenameMode::Copy, ConflictPolicy::Abort,
                                                  {{dir / "a.jpg", dir / "out" / "b.jpg"}}))
                  .applied.size(),
              1u);
    fs::remove(dir / "out" / "b.jpg");
    const auto undone = rename_undo_job(manager);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(undone->restored.empty());
    EXPECT_TRUE(undone->failed.empty());
    EXPECT_EQ(undone->mode, RenameMode::Copy);
    EXPECT_EQ(undone->remaining_undo_count, 0u);
}

TEST(FileMoves, NeverReplaceAndTemporaryNamesSkipTakenOnes) {
    TempDir dir;
    write_text(dir / "a", "a");
    write_text(dir / "b", "b");
    EXPECT_EQ(move_file(dir / "a", dir / "b").error(), "File exists");
    EXPECT_EQ(slurp(dir / "b"), "b");
    EXPECT_EQ(copy_file_exclusive(dir / "a", dir / "b").error(), "File exists");
    EXPECT_EQ(slurp(dir / "b"), "b");
    EXPECT_EQ(copy_file_exclusive(dir / "missing", dir / "c").error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "c"));

    // Occupy the next few candidates: the move claims the first free one.
    const fs::path probe = move_to_temp_name(dir / "a").value();
    const std::string name = probe.filename().string();
    const uint64_t n = std::stoull(name.substr(name.rfind('-') + 1));
    for (uint64_t k = n + 1; k <= n + 3; ++k) write_text(rename_temp_candidate(dir / "b", k), "occupied");
    const fs::path taken = move_to_temp_name(probe).value();
    EXPECT_EQ(taken, rename_temp_candidate(dir / "b", n + 4));
    EXPECT_EQ(slurp(taken), "a");
    EXPECT_TRUE(taken.filename().string().starts_with(".morvane-rename-" + std::to_string(::getpid()) + "-"));
}

}  // namespace
}  // namespace morvane::rename
