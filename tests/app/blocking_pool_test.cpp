// The elastic blocking pool: reuse of idle threads, growth when all are busy, retirement after the
// keep-alive, and what shutdown does with queued and late tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "app/blocking_pool.hpp"

namespace morvane::app {
namespace {

using namespace std::chrono_literals;

/// Polls `condition` for up to ten seconds (for the pool's own timing, not for ordering).
template <class F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(BlockingPool, ReusesAnIdleThread) {
    BlockingPool pool({.max_threads = 8, .keep_alive = 60s});
    for (int i = 0; i < 5; ++i) {
        std::promise<std::thread::id> ran;
        pool.submit([&ran](bool run) {
            EXPECT_TRUE(run);
            ran.set_value(std::this_thread::get_id());
        });
        ran.get_future().get();
        ASSERT_TRUE(eventually([&] { return pool.idle_threads() == 1; }));
        EXPECT_EQ(pool.threads(), 1u);
    }
}

TEST(BlockingPool, StartsAThreadWhenEveryThreadIsBusy) {
    BlockingPool pool({.max_threads = 8, .keep_alive = 60s});
    std::latch all_running(4);
    std::latch release(1);
    for (int i = 0; i < 4; ++i)
        pool.submit([&](bool) {
            all_running.count_down();
            release.wait();
        });
    all_running.wait();  // four tasks at once: four threads
    EXPECT_EQ(pool.threads(), 4u);
    release.count_down();
}

TEST(BlockingPool, QueuesPastTheCapUntilAThreadIsFree) {
    BlockingPool pool({.max_threads = 1, .keep_alive = 60s});
    std::latch release(1);
    std::promise<void> second;
    pool.submit([&](bool) { release.wait(); });
    pool.submit([&](bool run) {
        EXPECT_TRUE(run);
        second.set_value();
    });
    auto done = second.get_future();
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(pool.threads(), 1u);
    release.count_down();
    done.get();
}

TEST(BlockingPool, IdleThreadsRetireAfterTheKeepAlive) {
    BlockingPool pool({.max_threads = 8, .keep_alive = 5ms});
    std::latch ran(2);
    std::latch release(1);
    pool.submit([&](bool) { ran.count_down(); release.wait(); });
    pool.submit([&](bool) { ran.count_down(); release.wait(); });
    ran.wait();
    release.count_down();
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
    // A later task starts a fresh thread.
    std::promise<void> later;
    pool.submit([&](bool run) {
        EXPECT_TRUE(run);
        later.set_value();
    });
    later.get_future().get();
}

TEST(BlockingPool, ShutdownDropsQueuedTasksWaitsForRunningOnesAndDropsLateOnes) {
    BlockingPool pool({.max_threads = 1, .keep_alive = 60s});
    std::latch started(1);
    std::latch release(1);
    std::atomic<bool> first_finished{false};
    std::promise<bool> queued;
    pool.submit([&](bool) {
        started.count_down();
        release.wait();
        first_finished = true;
    });
    started.wait();
    pool.submit([&](bool run) { queued.set_value(run); });
    std::thread stopper([&] { pool.shutdown(); });
    EXPECT_FALSE(queued.get_future().get());  // dropped without running
    release.count_down();
    stopper.join();
    EXPECT_TRUE(first_finished);  // shutdown returned only after the running task
    EXPECT_EQ(pool.threads(), 0u);
    bool late_ran = true;
    pool.submit([&](bool run) { late_ran = run; });  // called at once, on this thread
    EXPECT_FALSE(late_ran);
}

}  // namespace
}  // namespace morvane::app

namespace morvane::app {
namespace {

// Counts pool threads that have run their thread-local destructors, the last thing a thread does.
std::atomic<int> ended_threads{0};
struct EndMark {
    bool used = false;
    ~EndMark() {
        if (!used) return;
        // A library's thread cleanup takes its time.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ++ended_threads;
    }
};
thread_local EndMark end_mark;

// A thread still ending after shutdown would race the process's exit handlers (a library's
// thread-local cleanup against its atexit cleanup: a double free was seen so).
TEST(BlockingPool, ShutdownReturnsOnlyOnceEveryThreadHasEnded) {
    for (int round = 0; round < 6; ++round) {
        ended_threads = 0;
        BlockingPool pool({.max_threads = 8, .keep_alive = 1ms});
        std::latch started(4);
        std::latch release(1);
        for (int i = 0; i < 4; ++i) {
            pool.submit([&](bool) {
                end_mark.used = true;
                started.count_down();
                release.wait();
            });
        }
        started.wait();
        release.count_down();
        // Some threads retire by themselves (1 ms keep-alive), the rest at shutdown.
        if (round % 2 == 0) std::this_thread::sleep_for(2ms);
        pool.shutdown();
        ASSERT_EQ(ended_threads.load(), 4) << "round " << round;
    }
}

}  // namespace
}  // namespace morvane::app
