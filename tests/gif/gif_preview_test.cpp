// The live preview: fresh files that replace the previous one, newer previews cancelling older
// ones without losing their own file, and the clearing of the preview folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/stale_previews.hpp"
#include "gif/gif_engine.hpp"
#include "gif/gif_manager.hpp"
#include "gif/gif_preview.hpp"
#include "gif_test_support.hpp"
#include "support/temp_dir.hpp"

namespace morvane::gif {
namespace {

namespace fs = std::filesystem;
using morvane::testing::TempDir;
using namespace testing;

// Returns full paths, one level deep, with subfolders and links included. A directory is iterated
// in no fixed order, so the sort is what lets tests compare the result with a literal list. A
// missing folder throws.
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    std::ranges::sort(out);
    return out;
}

// One manager runs through the whole test: each stage builds on the preview that the stage before
// left in the folder and in the manager.
TEST(GifPreview, EachPreviewReplacesAndDeletesThePreviousFile) {
    TempDir dir;
    write_file(dir / "in.gif", make_anim_gif({.width = 30, .height = 20, .frames = 5}));
    GifManager manager;
    GifEditParams params;
    // The source is 30 wide with 5 frames, so width 15 and a trim that starts at frame 1 must give
    // a 15-wide preview of 4 frames. Both edits are thus visible in the result.
    params.resize = GifResizeWidth{15};
    params.trim_start = 1;
    const fs::path folder = dir / "cache" / "gif-preview";
    auto first = render_gif_preview((dir / "in.gif").string(), {}, params, folder, manager);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->input, (dir / "in.gif").string());
    EXPECT_EQ(fs::path(first->output).parent_path(), folder);
    const std::string name = fs::path(first->output).filename().string();
    // The process id in the name keeps files of different processes apart when they share the
    // folder. What follows the id is left open here; only the difference between two runs is
    // checked below.
    EXPECT_TRUE(name.starts_with("preview-" + std::to_string(::getpid()) + "-") && name.ends_with(".gif")) << name;
    EXPECT_EQ(first->width, 15u);
    EXPECT_EQ(first->frame_count, 4u);
    EXPECT_EQ(first->bytes_out, fs::file_size(first->output));
    // Decoding the file itself shows that the reported frame count is also what was written.
    EXPECT_EQ(decode_frames(read_file(first->output)).size(), 4u);
    EXPECT_EQ(manager.preview_dir(), folder);
    EXPECT_EQ(manager.preview_file(), fs::path(first->output));

    auto second = render_gif_preview((dir / "in.gif").string(), {}, params, folder, manager);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_NE(second->output, first->output);
    // An exact one-element list proves two things at once: the first file is deleted, and no
    // temporary file stays beside the second.
    EXPECT_EQ(entries(folder), std::vector<fs::path>{second->output});

    // A failed preview keeps the one shown.
    auto failed = render_gif_preview((dir / "missing.gif").string(), {}, params, folder, manager);
    // The next checks need the failure to come before the slot changes hands: had the old file
    // been released first, the user would be left with no preview at all.
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(entries(folder), std::vector<fs::path>{second->output});
    EXPECT_EQ(manager.preview_file(), fs::path(second->output));

    // Merged clips: `inputs` are the clips, `input` is only reported back.
    write_file(dir / "b.gif", make_anim_gif({.width = 30, .height = 20, .frames = 3}));
    // The same 3-frame clip twice gives 6 frames. `in.gif` has 5, so a count of 6 cannot come from
    // `input`.
    const std::vector<std::string> clips = {(dir / "b.gif").string(), (dir / "b.gif").string()};
    auto merged = render_gif_preview((dir / "in.gif").string(), clips, GifEditParams{}, folder, manager);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_EQ(merged->input, (dir / "in.gif").string());
    EXPECT_EQ(merged->frame_count, 6u);
}

TEST(GifPreview, TwoInQuickSuccessionLeaveOnlyTheSecondFile) {
    TempDir dir;
    write_file(dir / "in.gif", make_anim_gif({}));
    const fs::path folder = dir / "gif-preview";
    GifManager manager;
    // Declared outside the block so the result outlives the environment override, and after the
    // manager and the folder so that its destructor, which waits for the thread, runs before they
    // are destroyed on an early exit.
    std::future<std::expected<GifExportResult, std::string>> older;
    {
        // The override covers the older preview only. It ends with the block, so the newer one
        // runs with the normal program and can finish at once.
        const ScopedEnv slow("MORVANE_GIFSICLE_BIN", slow_gifsicle(dir.path()).string());
        older = std::async(std::launch::async, [&] {
            return render_gif_preview((dir / "in.gif").string(), {}, GifEditParams{}, folder, manager);
        });
        // The block has to stay open until the older run is under way. Otherwise the override
        // could be gone before its thread reads it, or the newer preview could begin first and be
        // the one cancelled.
        wait_for_file(dir / "started");
    }
    auto newer = render_gif_preview((dir / "in.gif").string(), {}, GifEditParams{}, folder, manager);
    ASSERT_TRUE(newer.has_value()) << newer.error();
    // `get()` also waits for the older thread, so the folder is listed only after that thread has
    // finished its own clean-up.
    EXPECT_EQ(older.get().error(), "cancelled");
    EXPECT_EQ(entries(folder), std::vector<fs::path>{newer->output});
    EXPECT_EQ(manager.preview_file(), fs::path(newer->output));
}

// An older preview that got past its own cancel check before a newer one began must not take the
// slot back: it would delete the newer file when the next preview replaces it.
TEST(GifPreview, ALateOlderPreviewLeavesTheNewerFileAlone) {
    // No files are involved: the paths are made up, which shows that the manager only records the
    // path and hands back the one it replaces, leaving the deletion to its caller.
    GifManager manager;
    const GifJobGuard older = manager.begin_job();
    ASSERT_FALSE(older.cancelled());  // its check after the engine passes here
    // Beginning a second job sets the cancel flag of the first. The guard `older` stays alive, as
    // it would in a thread that is still on its way to the slot.
    const GifJobGuard newer = manager.begin_job();
    EXPECT_EQ(manager.replace_preview_file("/p/newer.gif", newer.flag()).value(), std::nullopt);
    EXPECT_EQ(manager.replace_preview_file("/p/older.gif", older.flag()).error(), "cancelled");
    EXPECT_EQ(manager.preview_file(), fs::path("/p/newer.gif"));
    // Without a flag the call is not tied to a job. It hands back the newer path, so the refused
    // older one never entered the slot.
    EXPECT_EQ(manager.replace_preview_file("/p/next.gif").value(), fs::path("/p/newer.gif"));
}

TEST(GifPreview, ALateOlderPreviewRunEndsCancelledAndDeletesOnlyItsOwnWork) {
    TempDir dir;
    write_file(dir / "in.gif", make_anim_gif({.frames = 3}));
    const fs::path folder = dir / "gif-preview";
    GifManager manager;
    // A finished preview fills the slot first. The newer run must delete this file, while the
    // cancelled one must delete neither it nor the newer file.
    auto shown = render_gif_preview((dir / "in.gif").string(), {}, GifEditParams{}, folder, manager);
    ASSERT_TRUE(shown.has_value()) << shown.error();
    std::future<std::expected<GifExportResult, std::string>> older;
    {
        const ScopedEnv slow("MORVANE_GIFSICLE_BIN", slow_gifsicle(dir.path()).string());
        older = std::async(std::launch::async, [&] {
            return render_gif_preview((dir / "in.gif").string(), {}, GifEditParams{}, folder, manager);
        });
        wait_for_file(dir / "started");
    }
    GifEditParams other;
    other.speed = 2;
    auto newer = render_gif_preview((dir / "in.gif").string(), {}, other, folder, manager);
    ASSERT_TRUE(newer.has_value()) << newer.error();
    EXPECT_EQ(older.get().error(), "cancelled");
    // The older run ended after the newer one: the newer file is still there and remembered.
    EXPECT_EQ(entries(folder), std::vector<fs::path>{newer->output});
    EXPECT_EQ(manager.preview_file(), fs::path(newer->output));
}

TEST(GifPreview, ClearDeletesPlainFilesOnly) {
    GifManager never;
    never.clear_previews();  // no preview ever: nothing to do
    EXPECT_FALSE(never.preview_dir().has_value());

    TempDir dir;
    write_file(dir / "in.gif", make_anim_gif({}));
    const fs::path folder = dir / "gif-preview";
    GifManager manager;
    auto shown = render_gif_preview((dir / "in.gif").string(), {}, GifEditParams{}, folder, manager);
    ASSERT_TRUE(shown.has_value()) << shown.error();
    // The manager has no record of this name, so its deletion shows that clearing goes through the
    // folder and not just the remembered file.
    write_file(folder / "preview-1-1.gif", {1, 2, 3});  // left by another run
    fs::create_directories(folder / "sub");
    write_file(folder / "sub" / "inner.gif", {1});
    write_file(dir / "target.gif", {4, 5});
    // A status check that follows links would take this for a plain file. The link has to be
    // judged by itself and stay, and its target outside the folder must not be touched.
    fs::create_symlink(dir / "target.gif", folder / "link.gif");
    manager.clear_previews();
    EXPECT_EQ(entries(folder), (std::vector<fs::path>{folder / "link.gif", folder / "sub"}));
    EXPECT_TRUE(fs::exists(folder / "sub" / "inner.gif"));
    EXPECT_TRUE(fs::exists(dir / "target.gif"));
    EXPECT_FALSE(manager.preview_file().has_value());
    EXPECT_EQ(manager.preview_dir(), folder);  // stays remembered
    manager.clear_previews();                  // again: still fine
}

TEST(GifPreview, ClearCancelsTheRunningPreview) {
    TempDir dir;
    const ScopedEnv slow("MORVANE_GIFSICLE_BIN", slow_gifsicle(dir.path()).string());
    write_file(dir / "in.gif", make_anim_gif({}));
    GifManager manager;
    // The future is declared last, so its waiting destructor runs before the manager and the
    // folder that the lambda uses by reference are gone.
    auto running = std::async(std::launch::async, [&] {
        return render_gif_preview((dir / "in.gif").string(), {}, GifEditParams{}, dir / "gif-preview", manager);
    });
    // Clearing before the job has begun would find nothing to cancel, and the preview would then
    // complete normally.
    wait_for_file(dir / "started");
    manager.clear_previews();
    EXPECT_EQ(running.get().error(), "cancelled");
    EXPECT_FALSE(manager.preview_file().has_value());
}

TEST(GifPreview, FallsBackToThePrivateFolderWithoutACacheFolder) {
    TempDir dir;
    write_file(dir / "in.gif", make_anim_gif({}));
    // An error in place of the cache folder forces the fallback. The error text is not passed on:
    // the call still succeeds with a folder of its own.
    auto folder = gif_work_dir(std::unexpected(std::string("no cache")), kGifPreviewFolder);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(folder->filename(), "gif-preview");
    EXPECT_NE(folder->parent_path(), fs::temp_directory_path() / "morvane");  // never a shared fixed name
    GifManager manager;
    auto shown = render_gif_preview((dir / "in.gif").string(), {}, GifEditParams{}, *folder, manager);
    ASSERT_TRUE(shown.has_value()) << shown.error();
    EXPECT_EQ(fs::path(shown->output).parent_path(), *folder);
    // The mask drops the special bits and leaves the nine permission bits, which must be exactly
    // 0700: full access for the owner and none for others.
    EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
    manager.clear_previews();
    EXPECT_TRUE(fs::is_empty(*folder));
    // This folder lies outside `dir`, so the test removes it itself. The call takes an empty
    // folder only, which the clearing just above has ensured.
    fs::remove(*folder);
}

// Previews that a run which crashed left behind: the start-up pass deletes those older than a day
// in the preview folders only, and only plain files.
TEST(GifPreview, StartUpSweepsPreviewsOfEarlierRuns) {
    TempDir cache;
    // 25 hours is one hour past the one-day limit, so a small clock difference cannot change the
    // outcome.
    const auto day_old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    for (const char* folder : {"gif-preview", "outline-preview", "gif-tmp"}) {
        fs::create_directories(cache / folder / "sub");
        write_file(cache / folder / "old.gif", {1});
        write_file(cache / folder / "new.gif", {1});
        // The time is set after the write, as writing would make the file new again. The subfolder
        // gets the same age, so only its kind can save it from deletion.
        fs::last_write_time(cache / folder / "old.gif", day_old);
        fs::last_write_time(cache / folder / "sub", day_old);
    }
    app::sweep_stale_previews(cache.path());
    for (const char* folder : {"gif-preview", "outline-preview"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(fs::exists(cache / folder / "old.gif"));
        EXPECT_TRUE(fs::exists(cache / folder / "new.gif"));
        EXPECT_TRUE(fs::exists(cache / folder / "sub"));
    }
    EXPECT_TRUE(fs::exists(cache / "gif-tmp" / "old.gif"));  // not a preview folder
    // A cache folder that does not exist must be passed over without an exception, as on a first
    // start.
    app::sweep_stale_previews(cache / "missing");
}

}  // namespace
}  // namespace morvane::gif
