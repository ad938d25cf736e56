// Eight threads for two seconds on one manager: loads, erases, undo, redo, reset, export, close
// and a consistency check, on whichever session is open. Every answer is a result or one of the
// session texts, and whenever no edit is counted the edited picture is the loaded one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "eraser/edit_jobs.hpp"
#include "eraser/output_jobs.hpp"
#include "eraser_fixture.hpp"

namespace morvane::eraser {
namespace {

namespace fs = std::filesystem;

// Runs eight threads against one EraserManager for two seconds, each picking jobs at random, and
// gathers anything unexpected in a shared list instead of asserting inside the threads. The list
// is guarded by a mutex and the answer count is atomic. After the join the main thread judges
// both, then loads a picture afresh and walks a fixed series of erases, a reset and undos back to
// no edits.
TEST(EraserStress, MixedJobsOnEightThreadsStayConsistent) {
    testing::TempDir dir;
    EraserManager manager;
    testing::write_file(dir / "a.png", testing::make_png(testing::test_pattern(600, 400)));
    testing::write_file(dir / "b.png", testing::make_png(testing::test_pattern(300, 200, true)));
    const fs::path previews = dir / "previews";
    ASSERT_TRUE(eraser_load_job(manager, (dir / "a.png").string(), previews));

    // What a job may answer when another thread closes or replaces the session after its id was
    // read; any other text is a fault.
    const std::vector<std::string> texts = {std::string(kNoImageSession), std::string(kSessionExpired),
                                            std::string(kEraseSessionExpired), std::string(kSessionChanged)};
    std::mutex faults_lock;
    std::vector<std::string> faults;
    std::atomic<uint64_t> answered{0};
    const auto fault = [&](const std::string& what) {
        std::lock_guard lock(faults_lock);
        // Capped at 20, so a rule broken thousands of times still gives a readable failure
        // message.
        if (faults.size() < 20) faults.push_back(what);
    };
    const auto open_id = [&] {
        std::string id = "eraser-0";
        // The id is copied out inside the callback. By the time the caller uses it, another thread
        // may have closed or replaced the session, and that race is what the jobs have to answer
        // for.
        manager.with_image_session([&](std::optional<EraserImageSession>& open) {
            if (open) id = open->id;
        });
        return id;
    };
    const auto check = [&](const std::string& name, const auto& result) {
        ++answered;
        if (result) return;
        for (const std::string& text : texts)
            if (result.error() == text) return;
        fault(name + ": " + result.error());
    };

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Seeds 1 to 8 give each thread a fixed sequence of choices; how the threads
            // interleave still varies from run to run.
            std::mt19937 random(t + 1);
            for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
                const std::string id = open_id();
                // The cases are weighted by their labels: apply and undo take three draws of
                // sixteen each, redo two, and 13 to 15 fall through to the consistency check.
                switch (random() % 16) {
                    case 0:
                        check("load", eraser_load_job(manager, (dir / (random() % 2 ? "a.png" : "b.png")).string(), previews));
                        break;
                    case 1:
                        // A quarter of one case in sixteen, so about one job in 64 closes the
                        // session. Half of those closes give no id.
                        if (random() % 4 == 0) manager.close_session(random() % 2 ? std::optional<std::string_view>(id) : std::nullopt);
                        break;
                    case 2:
                    case 3:
                    case 4: {
                        // At most (299, 199), so the point lies inside both the 600 x 400 and the
                        // 300 x 200 picture, whichever is open.
                        const float x = float(random() % 300), y = float(random() % 200);
                        check("apply", eraser_apply_job(manager, kLamaFill, previews, EraserApplyRequest{id, {dot(x, y, 5)}}));
                        break;
                    }
                    case 5:
                    case 6:
                    case 7: check("undo", eraser_undo_job(manager, previews, id)); break;
                    case 8:
                    case 9: check("redo", eraser_redo_job(manager, previews, id)); break;
                    case 10: check("reset", eraser_reset_job(manager, id)); break;
                    case 11: {
                        // The thread number in the name keeps two threads from exporting to the
                        // same path at once.
                        const fs::path out = dir / ("out-" + std::to_string(t) + ".png");
                        check("export", eraser_export_job(manager, EraserExportRequest{id, imaging::OutputFormat::Png, 92,
                                                                                       out.string(), true}));
                        break;
                    }
                    case 12: {
                        auto copied = eraser_copy_job(manager, dir / "clip", id);
                        check("copy", copied);
                        if (copied) fs::remove(*copied);
                        break;
                    }
                    default:
                        manager.with_image_session([&](std::optional<EraserImageSession>& open) {
                            if (!open) return;
                            // Compares the pictures through the pointers, by content, so two
                            // separate but equal buffers pass.
                            if (open->edit_count == 0 && *open->working != *open->loaded) fault("no edits but changed pixels");
                            if (open->undo.size() > kMaxUndoEntries) fault("history past its limit");
                        });
                        break;
                }
            }
        });
    }
    // Once every thread is joined, the list can be read without its lock.
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    // An idle run would leave the fault list empty too. Session errors count as answers here.
    EXPECT_GT(answered.load(), 50u);

    // Undone down to no edits, the open session shows the loaded picture again.
    ASSERT_TRUE(eraser_load_job(manager, (dir / "a.png").string(), previews));
    const std::string id = open_id();
    // One job for each dot, so that there are three edits to undo and not one edit of three dots.
    for (float x : {100.0f, 300.0f, 500.0f}) ASSERT_TRUE(eraser_apply_job(manager, kLamaFill, previews, EraserApplyRequest{id, {dot(x, 200, 9)}}));
    ASSERT_TRUE(eraser_reset_job(manager, id));
    // Counts on the reset being a step of the history: this undo takes it back, and the loop then
    // needs at least one further undo to succeed.
    ASSERT_TRUE(eraser_undo_job(manager, previews, id));
    std::optional<EraserStateResult> state;
    do {
        auto undone = eraser_undo_job(manager, previews, id);
        ASSERT_TRUE(undone) << undone.error();
        state = *undone;
    } while (state->edit_count != 0);
    ASSERT_TRUE(manager.with_image_session([&](std::optional<EraserImageSession>& open) {
        ASSERT_TRUE(open);
        EXPECT_EQ(*open->working, *open->loaded);
    }));
}

}  // namespace
}  // namespace morvane::eraser
