// The set-up hook and its two background threads.
#include "platform/setup_hook.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace morvane::platform {
namespace {

class SteadyIdleClock final : public IdleClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    bool sleep_for(std::chrono::nanoseconds duration) override {
        std::this_thread::sleep_for(duration);
        return true;
    }
};

template <typename F>
void start_detached(F&& body) {
    try {
        std::thread(std::forward<F>(body)).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvane: cannot start a background thread: %s\n", e.what());
        std::abort();
    }
}

}  // namespace

IdleClock& steady_idle_clock() {
    static SteadyIdleClock clock;
    return clock;
}

bool idle_at_least(std::optional<IdleClock::time_point> last_use, IdleClock::time_point now,
                   std::chrono::nanoseconds limit) {
    if (!last_use) return false;
    return now - *last_use >= limit;
}

void idle_session_sweeper(std::span<const IdleEvictor> evictors, IdleClock& clock) {
    // The sleep comes first: nothing is swept in the first minute.
    while (clock.sleep_for(kSweepPeriod)) {
        for (const IdleEvictor& evict : evictors) {
            try {
                evict(kIdleLimit);
            } catch (...) {
                // A manager's failure drops nothing; the next one is still swept.
            }
        }
    }
}

void setup_app(SetupWindow* main_window, const AppDirs& dirs, SetupHooks hooks, IdleClock& clock,
               const std::expected<std::filesystem::path, std::string>& theme_file) {
    if (main_window != nullptr) {
        // The theme before the window is shown, so it first appears in its own colours.
        apply_window_theme(*main_window, theme_file ? read_window_theme(*theme_file) : std::string("system"));
        main_window->maximize();
        main_window->show();
    }
    if (!dirs.cache.empty() && hooks.prune_thumbnails) {
        start_detached([prune = std::move(hooks.prune_thumbnails), dir = dirs.cache / "thumbnails"] {
            try {
                prune(dir, kThumbnailLimit);
            } catch (...) {
            }
        });
    }
    auto evictors = std::make_shared<std::vector<IdleEvictor>>(std::move(hooks.evictors));
    start_detached([evictors, &clock] { idle_session_sweeper(*evictors, clock); });
}

}  // namespace morvane::platform
