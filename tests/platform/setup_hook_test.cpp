// The set-up hook's order and the idle sweeper's timing, with a clock the test drives.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/app_dirs.hpp"
#include "platform/setup_hook.hpp"
#include "support/shell_test_support.hpp"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;

/// Time advances only when the sweeper sleeps; the sweeper stops after `sleeps` sleeps.
class SteppedClock final : public IdleClock {
public:
    explicit SteppedClock(int sleeps) : left_(sleeps) {}
    time_point now() override { return start + elapsed; }
    bool sleep_for(std::chrono::nanoseconds d) override {
        // Post-decrement lets exactly `sleeps` calls succeed: with 3, the fourth call returns
        // false. The refused sleep adds no time, so `elapsed` stays at the moment of the last
        // sweep.
        if (left_-- <= 0) return false;
        elapsed += d;
        return true;
    }
    // The epoch itself, so a `now()` turned into time since the epoch equals `elapsed` and tests
    // can compare drop times with plain durations.
    const time_point start{};
    std::chrono::nanoseconds elapsed{0};

private:
    int left_;
};

/// A manager with one session and the eviction rule every tool follows.
struct FakeManager {
    // The clock and the log are held by reference, so both must be declared before the manager and
    // outlive it.
    FakeManager(std::string n, IdleClock& c, std::vector<std::string>& l, std::optional<IdleClock::time_point> used)
        : name(std::move(n)), clock(c), log(l), last_use(used) {}
    std::string name;
    IdleClock& clock;
    std::vector<std::string>& log;
    std::optional<IdleClock::time_point> last_use;
    bool in_use = false;
    bool loaded = true;
    // Clock time of the eviction, counted from the epoch; empty as long as the session was never
    // dropped.
    std::optional<std::chrono::nanoseconds> dropped_at;

    IdleEvictor evictor() {
        // The callback captures `this`, so the manager must stay at its address while the sweeper
        // can still call it.
        return [this](std::chrono::nanoseconds limit) {
            // Logged before any check: the log counts how often the manager was asked, not how
            // often it dropped something.
            log.push_back(name);
            if (in_use || !loaded || !idle_at_least(last_use, clock.now(), limit)) return false;
            loaded = false;
            last_use.reset();
            dropped_at = clock.now().time_since_epoch();
            return true;
        };
    }
};

// Three allowed sleeps give three sweeps of five evictors, hence 15 entries, with indexes 0 to 4
// from the first sweep. The first time is 60 s rather than 0 because the sweeper sleeps before it
// sweeps.
TEST(IdleSweeper, SweepsEveryMinuteInOrderAfterAFirstSleep) {
    SteppedClock clock(3);
    std::vector<std::string> log;
    std::vector<std::chrono::nanoseconds> times;
    std::vector<IdleEvictor> evictors;
    for (const char* name : {"upscale", "remove-bg", "cutout", "eraser", "face-mosaic"})
        evictors.push_back([&, name](std::chrono::nanoseconds limit) {
            EXPECT_EQ(limit, 300s);
            log.push_back(name);
            times.push_back(clock.elapsed);
            return false;
        });
    idle_session_sweeper(evictors, clock);
    ASSERT_EQ(log.size(), 15u);
    EXPECT_EQ(log[0], "upscale");
    EXPECT_EQ(log[4], "face-mosaic");
    EXPECT_EQ(times.front(), 60s);
    EXPECT_EQ(times.back(), 180s);
}

// Sweeps fall on whole minutes, so a drop can come up to a minute after the limit is reached. For
// a last use at 61 s, the sweep at 360 s sees 299 s and keeps the session; the one at 420 s sees
// 359 s and drops it.
TEST(IdleSweeper, DropsASessionAtTheFirstSweepThreeHundredSecondsAfterItsLastUse) {
    struct Case {
        std::chrono::nanoseconds last_use;
        std::optional<std::chrono::nanoseconds> dropped;
    };
    for (const Case& c : std::initializer_list<Case>{
             {0s, 300s},                          // idle exactly 300 s at the fifth sweep
             {100ms, 360s},                       // 299.9 s at t = 300 s: kept until the next sweep
             {60s, 360s}, {61s, 420s}}) {
        // Ten sleeps run the clock to 600 s, well past the latest drop expected here, 420 s.
        SteppedClock clock(10);
        std::vector<std::string> log;
        FakeManager manager{"upscale", clock, log, clock.start + c.last_use};
        std::vector<IdleEvictor> evictors{manager.evictor()};
        idle_session_sweeper(evictors, clock);
        EXPECT_EQ(manager.dropped_at, c.dropped) << c.last_use.count();
    }
}

// Twenty sweeps reach 1200 s, four times the limit, so only the missing last use and the busy flag
// can keep the first two loaded. The log holds 20 times 3 entries because a manager is still asked
// after its session has gone.
TEST(IdleSweeper, LeavesUnusedAndBusyManagersAlone) {
    SteppedClock clock(20);
    std::vector<std::string> log;
    FakeManager never{"never", clock, log, std::nullopt};
    FakeManager busy{"busy", clock, log, clock.start};
    busy.in_use = true;
    FakeManager idle{"idle", clock, log, clock.start};
    std::vector<IdleEvictor> evictors{never.evictor(), busy.evictor(), idle.evictor()};
    idle_session_sweeper(evictors, clock);
    EXPECT_TRUE(never.loaded);
    EXPECT_TRUE(busy.loaded);
    EXPECT_FALSE(idle.loaded);
    EXPECT_EQ(log.size(), 60u);
}

// A single sweep is allowed, so the second evictor can only run if the exception from the first is
// caught within that same sweep.
TEST(IdleSweeper, OneFailingManagerDoesNotStopTheSweep) {
    SteppedClock clock(1);
    bool second = false;
    std::vector<IdleEvictor> evictors{[](std::chrono::nanoseconds) -> bool { throw std::runtime_error("x"); },
                                      [&](std::chrono::nanoseconds) { return second = true; }};
    idle_session_sweeper(evictors, clock);
    EXPECT_TRUE(second);
}

// The limit is inclusive: one nanosecond short of 300 s is not idle enough, exactly 300 s is. A
// manager that was never used does not count as idle, however late it is.
TEST(IdleAtLeast, ComparesElapsedWithTheLimit) {
    const IdleClock::time_point t0{};
    EXPECT_FALSE(idle_at_least(std::nullopt, t0 + 1000s, 300s));
    EXPECT_FALSE(idle_at_least(t0, t0 + 299999999999ns, 300s));
    EXPECT_TRUE(idle_at_least(t0, t0 + 300s, 300s));
}

/// Records the hook's window operations.
class RecordingSetupWindow final : public SetupWindow {
public:
    void set_theme(ThemeChoice c) override { log.push_back(c == ThemeChoice::Dark ? "theme dark" : "theme other"); }
    std::optional<bool> is_dark() override { return false; }
    bool set_window_background(Rgba8) override { log.push_back("background"); return true; }
    void set_webview_background(Rgba8) override { log.push_back("view background"); }
    void maximize() override { log.push_back("maximize"); }
    void show() override { log.push_back("show"); }
    std::vector<std::string> log;
};

/// Never wakes: the detached sweeper thread waits on it for the rest of the test run.
class SleepingClock final : public IdleClock {
public:
    time_point now() override { return {}; }
    bool sleep_for(std::chrono::nanoseconds) override {
        // Set before blocking, so a test can tell that the sweeper thread has reached its first
        // sleep.
        started.store(true);
        std::unique_lock lock(mutex_);
        // The predicate stays false, so even a spurious wake-up goes straight back to waiting.
        wake_.wait(lock, [] { return false; });
        return false;
    }
    std::atomic<bool> started{false};

private:
    std::mutex mutex_;
    std::condition_variable wake_;
};

TEST(SetupApp, ThemesMaximisesShowsThenStartsItsThreads) {
    // Never destroyed: the detached sweeper keeps waiting on it until the process ends.
    static SleepingClock& clock = *new SleepingClock;
    testing::ScratchDir dir;
    // The stored choice ends in a newline, and the expected "theme dark" shows that it is still
    // recognised.
    testing::write_text(dir / "window-theme", "dark\n");
    RecordingSetupWindow window;
    AppDirs dirs{dir / "data", dir / "cache"};
    std::promise<std::pair<std::filesystem::path, size_t>> pruned;
    SetupHooks hooks;
    // The promise carries the arguments out of the hook, wherever it runs. It is captured by
    // reference, so the test has to wait for the future before its locals go away.
    hooks.prune_thumbnails = [&](const std::filesystem::path& d, size_t limit) { pruned.set_value({d, limit}); };
    setup_app(&window, dirs, std::move(hooks), clock, dir / "window-theme");
    // The whole log is compared, so the order counts too: theme and backgrounds are applied before
    // the window is maximised and shown.
    EXPECT_EQ(window.log, (std::vector<std::string>{"theme dark", "background", "view background", "maximize", "show"}));
    auto future = pruned.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), std::make_pair(dir / "cache" / "thumbnails", size_t(600)));
    EXPECT_TRUE(testing::spin_until([&] { return clock.started.load(); }, 10s));
}

// A null window, empty folders and an error in place of the theme file's path must each be
// tolerated. The sweeper still starts, while pruning is skipped for want of a cache folder.
TEST(SetupApp, WithoutWindowOrCacheFolderItStillSucceeds) {
    static SleepingClock& clock = *new SleepingClock;
    bool pruned = false;
    SetupHooks hooks;
    hooks.prune_thumbnails = [&](const std::filesystem::path&, size_t) { pruned = true; };
    setup_app(nullptr, AppDirs{}, std::move(hooks), clock, std::unexpected(std::string("unknown path")));
    EXPECT_TRUE(testing::spin_until([&] { return clock.started.load(); }, 10s));
    EXPECT_FALSE(pruned);
}

}  // namespace
}  // namespace morvane::platform
