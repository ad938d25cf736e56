// The upscaling manager's three slots: one batch at a time and its cancel flag, the session
// rebuilt when the model file changes (and kept when a rebuild fails), idle eviction against a
// hand-moved clock, unloading, and a session outliving its eviction for whoever still holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>

#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "upscale/model_fixture.hpp"
#include "upscale/upscale_engine.hpp"
#include "upscale/upscale_manager.hpp"

namespace morvane::upscale {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::TempDir;

using Ok = std::expected<int, std::string>;

// The access's answer and whether the work ran.
struct Access {
    Ok result;
    bool ran = false;
};

// The work answers 7 and sets ran through the captured reference. When with_session fails before
// calling it, ran stays false and result holds the error.
Access use(UpscaleManager& manager, const std::filesystem::path& model) {
    Access access{Ok(0), false};
    access.result = manager.with_session(model, [&](const CachedModelSession& session) -> Ok {
        access.ran = true;
        EXPECT_EQ(session.provider, "CPU");
        return 7;
    });
    return access;
}

class UpscaleManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)testing::inference_env();
        // A private copy, because tests change its time, overwrite it and delete it, which must
        // not touch the shared model.
        model_ = dir_ / "upscaler.onnx";
        std::filesystem::copy_file(testing::model_path("upscale_x4_nearest.onnx"), model_);
    }
    TempDir dir_;
    std::filesystem::path model_;
    // Declared before manager_, whose initialiser takes its clock from here: members are built in
    // this order and destroyed in reverse, so the clock outlives the manager that reads it.
    ManualClock clock_;
    UpscaleManager manager_{clock_.as_clock()};
};

TEST_F(UpscaleManagerTest, OneBatchAtATimeEachWithAFreshFlag) {
    auto first = manager_.begin_batch();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(manager_.batch_running());
    auto second = manager_.begin_batch();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "An upscale batch is already running");

    const imaging::CancelFlag old_flag = first->flag();
    ASSERT_EQ(manager_.cancel(), (std::expected<bool, std::string>(true)));
    EXPECT_TRUE(old_flag->load());
    { auto ended = std::move(*first); }  // the guard goes: the batch ends
    EXPECT_FALSE(manager_.batch_running());
    EXPECT_TRUE(old_flag->load()) << "a flag is never reset";

    // A flag used again would start this batch already cancelled, as the old one still reads true.
    auto third = manager_.begin_batch();
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_NE(third->flag(), old_flag);
    EXPECT_FALSE(third->flag()->load());
}

TEST_F(UpscaleManagerTest, CancelWithoutABatchChangesNothing) {
    // With no batch there is nothing to cancel: the answer is false, not an error, and the request
    // is not kept for the batch begun next.
    EXPECT_EQ(manager_.cancel(), (std::expected<bool, std::string>(false)));
    EXPECT_FALSE(manager_.batch_running());
    auto batch = manager_.begin_batch();
    ASSERT_TRUE(batch.has_value());
    EXPECT_FALSE(batch->flag()->load());
}

TEST_F(UpscaleManagerTest, ReloadsOnlyWhenPathOrModificationTimeChanges) {
    ASSERT_TRUE(use(manager_, model_).result.has_value());
    // Holding the pointer keeps the old session alive, so a rebuilt one cannot get the same
    // address and the comparisons below do tell the two apart.
    const auto first = manager_.cached_session();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->model_path, model_);
    EXPECT_EQ(first->model_modified, std::filesystem::last_write_time(model_));

    ASSERT_TRUE(use(manager_, model_).result.has_value());
    EXPECT_EQ(manager_.cached_session(), first) << "same file, same time: no reload";

    // Replaced in place: same path, new last-write time.
    const auto later = std::filesystem::last_write_time(model_) + 10s;
    // Only the time moves while the bytes stay the same, so the time alone brings about the
    // reload.
    std::filesystem::last_write_time(model_, later);
    ASSERT_TRUE(use(manager_, model_).result.has_value());
    const auto second = manager_.cached_session();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->model_modified, later);

    const auto other = dir_ / "other.onnx";
    std::filesystem::copy_file(model_, other);
    // Given the same time as the first file, so that the path is what makes the difference.
    std::filesystem::last_write_time(other, later);
    ASSERT_TRUE(use(manager_, other).result.has_value());
    EXPECT_NE(manager_.cached_session(), second) << "another path is another model";
    EXPECT_EQ(manager_.cached_session()->model_path, other);
}

TEST_F(UpscaleManagerTest, FailedRebuildKeepsTheOlderSessionAndSkipsTheWork) {
    ASSERT_TRUE(use(manager_, model_).result.has_value());
    const auto good = manager_.cached_session();

    testing::write_file(model_, {'n', 'o', 't', ' ', 'o', 'n', 'n', 'x'});
    // Moved 5 s on so that the new time differs from the cached one even where the file system
    // keeps coarse times.
    std::filesystem::last_write_time(model_, std::filesystem::last_write_time(model_) + 5s);
    const Access broken = use(manager_, model_);
    ASSERT_FALSE(broken.result.has_value());
    EXPECT_TRUE(testing::starts_with(broken.result.error(), "cannot load AI model " + model_.string() + ": "))
        << broken.result.error();
    // The older session is kept but does not step in for the broken file: the caller gets the
    // error and the work is not called.
    EXPECT_FALSE(broken.ran);
    EXPECT_EQ(manager_.cached_session(), good);

    // Deleted without unloading: the time is now absent, so the next access rebuilds and fails.
    std::filesystem::remove(model_);
    const Access gone = use(manager_, model_);
    ASSERT_FALSE(gone.result.has_value());
    EXPECT_TRUE(testing::starts_with(gone.result.error(), "cannot load AI model " + model_.string() + ": "));
    EXPECT_FALSE(gone.ran);
    EXPECT_EQ(manager_.cached_session(), good);

    // A failed load does not stick: with a good file back, the next access builds a new session.
    std::filesystem::copy_file(testing::model_path("upscale_x4_nearest.onnx"), model_);
    const Access back = use(manager_, model_);
    ASSERT_TRUE(back.result.has_value()) << back.result.error();
    EXPECT_TRUE(back.ran);
    EXPECT_NE(manager_.cached_session(), good);
}

TEST_F(UpscaleManagerTest, EvictsOnlyAfterTheLimitWithNoBatchRegistered) {
    EXPECT_FALSE(manager_.evict_idle(300s)) << "never used";
    ASSERT_TRUE(use(manager_, model_).result.has_value());

    // One second short of the limit is too early. At exactly 300 s, once the batch below has
    // ended, the session goes, so reaching the limit is enough.
    clock_.advance(299s);
    EXPECT_FALSE(manager_.evict_idle(300s));
    clock_.advance(1s);
    {
        auto batch = manager_.begin_batch();
        ASSERT_TRUE(batch.has_value());
        EXPECT_FALSE(manager_.evict_idle(300s)) << "a registered batch keeps the session";
    }
    EXPECT_TRUE(manager_.evict_idle(300s));
    EXPECT_EQ(manager_.cached_session(), nullptr);
    EXPECT_FALSE(manager_.evict_idle(0s)) << "the last-use slot went with the session";

    // The last use is the start of an access: a new use restarts the wait.
    ASSERT_TRUE(use(manager_, model_).result.has_value());
    clock_.advance(200s);
    ASSERT_TRUE(use(manager_, model_).result.has_value());
    clock_.advance(200s);
    // 400 s have passed since the first use but 200 s since the second, which is the one measured.
    EXPECT_FALSE(manager_.evict_idle(300s));
    // A clock that went backwards counts as no time at all.
    clock_.advance(-1000s);
    // The clock now stands 800 s before the last use. Counted as zero, that is under 1 ns but
    // meets a limit of 0.
    EXPECT_FALSE(manager_.evict_idle(1ns));
    EXPECT_TRUE(manager_.evict_idle(0s));
}

TEST_F(UpscaleManagerTest, UnloadEmptiesBothSlotsAndTheNextUseLoadsAgain) {
    ASSERT_TRUE(use(manager_, model_).result.has_value());
    const auto before = manager_.cached_session();
    manager_.unload_model();
    EXPECT_EQ(manager_.cached_session(), nullptr);
    clock_.advance(1000s);
    EXPECT_FALSE(manager_.evict_idle(300s)) << "no last use is left to measure";
    ASSERT_TRUE(use(manager_, model_).result.has_value());
    EXPECT_NE(manager_.cached_session(), nullptr);
    EXPECT_NE(manager_.cached_session(), before);
    manager_.unload_model();  // twice in a row is harmless
    manager_.unload_model();
}

TEST_F(UpscaleManagerTest, AnEvictedSessionStaysUsableForItsHolder) {
    ASSERT_TRUE(use(manager_, model_).result.has_value());
    const auto held = manager_.cached_session();
    clock_.advance(300s);
    ASSERT_TRUE(manager_.evict_idle(300s));
    EXPECT_EQ(manager_.cached_session(), nullptr);

    const TileRect whole{0, 0, 2, 2};
    const std::vector<uint8_t> rgb(2 * 2 * 3, 90);
    // A flat 2 x 2 picture of 12 bytes has to come out as 8 x 8 x 3 = 192 bytes of the same value,
    // computed through the held pointer after the manager has let go of it.
    auto tile = run_upscale_tile(held->session, rgb, 2, whole);
    ASSERT_TRUE(tile.has_value()) << tile.error();
    EXPECT_EQ(*tile, std::vector<uint8_t>(8 * 8 * 3, 90));
}

TEST_F(UpscaleManagerTest, UnloadAndEvictionWaitForTheImageInProgress) {
    // Runs `drop` on another thread while an image holds the session, and reports whether it
    // finished before the image did.
    const auto during_an_image = [&](const std::function<void()>& drop) {
        // The first latch opens once the work runs inside with_session; the second keeps it there
        // until the test has looked at dropped.
        std::latch working(1), finish(1);
        std::atomic<bool> dropped{false};
        std::thread upscaler([&] {
            (void)manager_.with_session(model_, [&](const CachedModelSession&) -> Ok {
                working.count_down();
                finish.wait();
                return 0;
            });
        });
        working.wait();
        // Advanced after the access began, since its start is the last use: 600 s is over the 300
        // s limit, so the lock is what holds the eviction back.
        clock_.advance(600s);
        std::thread dropper([&] {
            drop();
            dropped = true;
        });
        // Gives the dropper time to get through if nothing blocks it. The value is read before
        // finish opens, since afterwards the drop may go ahead and would say nothing about
        // waiting.
        std::this_thread::sleep_for(50ms);
        const bool early = dropped.load();
        finish.count_down();
        // Both threads use locals of this call by reference, so both have to end before it
        // returns.
        upscaler.join();
        dropper.join();
        return early;
    };
    bool evicted = false;
    EXPECT_FALSE(during_an_image([&] { evicted = manager_.evict_idle(300s); }))
        << "the session lock is held for the whole image";
    EXPECT_TRUE(evicted);
    EXPECT_EQ(manager_.cached_session(), nullptr);

    // The session was evicted above, so this image loads the model again before holding it.
    EXPECT_FALSE(during_an_image([&] { manager_.unload_model(); }));
    EXPECT_EQ(manager_.cached_session(), nullptr);
}

TEST_F(UpscaleManagerTest, WorkThatThrowsPoisonsTheSessionLock) {
    // The exception does not reach the caller: with_session turns it into an error, and later
    // accesses get the same one without running their work.
    auto thrown = manager_.with_session(model_, [](const CachedModelSession&) -> Ok {
        throw std::runtime_error("failed half-way");
    });
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error(), "upscale session lock poisoned");

    const Access after = use(manager_, model_);
    ASSERT_FALSE(after.result.has_value());
    EXPECT_EQ(after.result.error(), "upscale session lock poisoned");
    EXPECT_FALSE(after.ran);
    clock_.advance(1000s);
    // The idle time is well past the limit, yet a poisoned slot is not evicted.
    EXPECT_FALSE(manager_.evict_idle(300s));
    manager_.unload_model();  // skips the poisoned slot, never fails

    // The batch slot has a lock of its own and is unaffected.
    auto batch = manager_.begin_batch();
    EXPECT_TRUE(batch.has_value());
}

}  // namespace
}  // namespace morvane::upscale
