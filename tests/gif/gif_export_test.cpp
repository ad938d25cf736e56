// The export under the manager's job slot: refusals before any work, output naming, cancel from
// the user or from a newer job, and what is left on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "gif/gif_engine.hpp"
#include "gif/gif_manager.hpp"
#include "gif_test_support.hpp"
#include "support/temp_dir.hpp"

namespace morvane::gif {
namespace {

namespace fs = std::filesystem;
using morvane::testing::TempDir;
using namespace testing;

// Fills the single input and leaves the list of inputs empty; the merge test sets that list
// itself.
GifExportRequest request_for(const fs::path& input, const fs::path& output) {
    GifExportRequest r;
    r.input = input.string();
    r.output = output.string();
    return r;
}

TEST(GifManagerJobs, ANewerJobCancelsTheOlderAndStaysCurrentAfterItsEnd) {
    GifManager manager;
    EXPECT_FALSE(manager.cancel());
    // The optional lets the older guard be destroyed by hand while the newer one is still in
    // scope, which is the order this test is about.
    std::optional<GifJobGuard> older(manager.begin_job());
    EXPECT_FALSE(older->cancelled());
    GifJobGuard newer = manager.begin_job();
    EXPECT_TRUE(older->cancelled());
    EXPECT_FALSE(newer.cancelled());
    // Ending a job may clear the slot only if the slot is still its own. If this reset emptied it,
    // the newer job could no longer be cancelled and the next call would return false.
    older.reset();  // the late end of the older job
    EXPECT_TRUE(manager.cancel());
    EXPECT_TRUE(newer.cancelled());
    EXPECT_TRUE(manager.cancel());  // cancel leaves the slot to the job's own end
}

TEST(GifManagerJobs, TheSlotEmptiesWhenItsJobEnds) {
    GifManager manager;
    { const GifJobGuard job = manager.begin_job(); }
    // The guard above went out of scope at its closing brace, so its destructor has freed the slot
    // and there is nothing to cancel.
    EXPECT_FALSE(manager.cancel());
}

TEST(GifExport, WritesTheEditedGifAndReportsIt) {
    TempDir dir;
    write_file(dir / "in.gif", make_anim_gif({.width = 40, .height = 20, .frames = 6}));
    GifManager manager;
    // The folder "out" does not exist yet, so the export has to create it.
    GifExportRequest request = request_for(dir / "in.gif", dir / "out" / "edited.gif");
    // Dropping frame 0 leaves 5 of 6 frames. At speed 2 their delays fall from 100 ms to 50 ms,
    // hence the 250 ms expected below.
    request.params.trim_start = 1;
    request.params.speed = 2;
    request.params.resize = GifResizeWidth{20};
    // A colour table holds at most 256 entries, so 1000 is brought down to 256 and reported as the
    // effective value, without a warning.
    request.params.colors = 1000;
    auto result = export_gif_file(request, dir / "work", manager);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->input, request.input);
    EXPECT_EQ(result->output, request.output);
    EXPECT_EQ(result->bytes_in, fs::file_size(dir / "in.gif"));
    EXPECT_EQ(result->bytes_out, fs::file_size(dir / "out" / "edited.gif"));
    EXPECT_EQ(result->width, 20u);
    EXPECT_EQ(result->height, 10u);
    EXPECT_EQ(result->frame_count, 5u);
    EXPECT_EQ(result->duration_ms, 250u);
    EXPECT_EQ(result->effective_lossy, 0);
    EXPECT_EQ(result->effective_colors, std::optional<uint16_t>(256));
    EXPECT_TRUE(result->warnings.empty());
    EXPECT_FALSE(manager.cancel());  // the job has ended

    // The name is taken: the next export goes beside it.
    auto again = export_gif_file(request, dir / "work", manager);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->output, (dir / "out" / "edited-2.gif").string());
    request.overwrite = true;
    // With overwrite set, the requested name is used again although the file exists, and no third
    // name is made.
    EXPECT_EQ(export_gif_file(request, dir / "work", manager).value().output, request.output);
    EXPECT_TRUE(fs::is_empty(dir / "work"));
}

TEST(GifExport, RefusesToOverwriteASourceBeforeAnyWork) {
    TempDir dir;
    // The override names a program that does not exist, so an export that got as far as running it
    // would fail with another text.
    const ScopedEnv no_program("MORVANE_GIFSICLE_BIN", (dir / "never-run").string());
    fs::create_directories(dir / "clips" / "sub");
    write_file(dir / "clips" / "a.gif", make_anim_gif({}));
    write_file(dir / "clips" / "b.gif", make_anim_gif({}));
    const Bytes before = read_file(dir / "clips" / "b.gif");
    GifManager manager;
    // Both spellings name the same file, so comparing the path strings would miss the second. The
    // folder "sub" exists so that the ".." after it can be resolved on disk.
    const fs::path spellings[] = {dir / "clips" / "a.gif", dir / "clips" / "sub" / ".." / "a.gif"};
    for (const fs::path& output : spellings) {
        SCOPED_TRACE(output.string());
        EXPECT_EQ(export_gif_file(request_for(dir / "clips" / "a.gif", output), dir / "work", manager).error(),
                  "refusing to overwrite a source GIF");
    }
    // The output here is the second clip and not the request's own input, so the check has to go
    // through the whole list of inputs.
    GifExportRequest merge = request_for(dir / "clips" / "a.gif", dir / "clips" / "sub" / ".." / "b.gif");
    merge.inputs = {(dir / "clips" / "a.gif").string(), (dir / "clips" / "b.gif").string()};
    EXPECT_EQ(export_gif_file(merge, dir / "work", manager).error(), "refusing to overwrite a source GIF");
    EXPECT_EQ(read_file(dir / "clips" / "b.gif"), before);
    // The work folder was never created, which places the refusal ahead of the preparation as well
    // as the run.
    EXPECT_FALSE(fs::exists(dir / "work"));
    EXPECT_FALSE(manager.cancel());  // no job was started
}

TEST(GifExport, CancelMidExportWritesNothing) {
    TempDir dir;
    const ScopedEnv slow("MORVANE_GIFSICLE_BIN", slow_gifsicle(dir.path()).string());
    write_file(dir / "in.gif", make_anim_gif({}));
    GifManager manager;
    auto running = std::async(std::launch::async, [&] {
        return export_gif_file(request_for(dir / "in.gif", dir / "out.gif"), dir / "work", manager);
    });
    // The job must hold the slot before the cancel is sent: an earlier call would find it empty
    // and return false.
    wait_for_file(dir / "started");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(manager.cancel());
    auto result = running.get();
    // The short limit tells a re-encoder that was stopped from one that was left to finish its
    // slow run.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cancelled");
    EXPECT_FALSE(fs::exists(dir / "out.gif"));
    EXPECT_TRUE(fs::is_empty(dir / "work"));
    EXPECT_FALSE(manager.cancel());
}

TEST(GifExport, ANewerExportCancelsTheOlderOne) {
    TempDir dir;
    write_file(dir / "in.gif", make_anim_gif({}));
    GifManager manager;
    // Declared outside the block because the future of an async task waits for it when destroyed;
    // inside, the older export would have to end before the newer one could begin.
    std::future<std::expected<GifExportResult, std::string>> older;
    {
        const ScopedEnv slow("MORVANE_GIFSICLE_BIN", slow_gifsicle(dir.path()).string());
        older = std::async(std::launch::async, [&] {
            return export_gif_file(request_for(dir / "in.gif", dir / "older.gif"), dir / "work", manager);
        });
        // The override may be lifted only once the older job has started the slow program; lifted
        // sooner, that job could pick up the real one and finish.
        wait_for_file(dir / "started");
    }
    // The older job is inside its slow run; the environment no longer names the slow program.
    auto newer = export_gif_file(request_for(dir / "in.gif", dir / "newer.gif"), dir / "work", manager);
    // Both jobs use the same work folder, so the older one's cleanup must not disturb the files of
    // the newer.
    ASSERT_TRUE(newer.has_value()) << newer.error();
    EXPECT_EQ(older.get().error(), "cancelled");
    EXPECT_TRUE(fs::exists(dir / "newer.gif"));
    EXPECT_FALSE(fs::exists(dir / "older.gif"));
}

}  // namespace
}  // namespace morvane::gif
