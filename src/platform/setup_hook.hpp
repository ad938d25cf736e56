// What happens once the hidden main window exists: its theme, maximise, show; one pass that prunes
// the thumbnail cache; and the sweeper that unloads model sessions nobody used for five minutes.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/app_dirs.hpp"
#include "platform/window_theme.hpp"

namespace morvane::platform {

/// The sweeper's time: managers compare last-use times against `now`, the sweeper sleeps through it.
class IdleClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~IdleClock() = default;
    virtual time_point now() = 0;
    /// False ends the sweeper (only a test clock says so).
    virtual bool sleep_for(std::chrono::nanoseconds duration) = 0;
};
IdleClock& steady_idle_clock();

/// A manager's `evict_idle`: given the idle limit, drops its sessions when idle that long; answers
/// whether it dropped anything.
using IdleEvictor = std::function<bool(std::chrono::nanoseconds idle_limit)>;

inline constexpr std::chrono::seconds kSweepPeriod{60};
inline constexpr std::chrono::seconds kIdleLimit{300};
inline constexpr size_t kThumbnailLimit = 600;

/// The rule every evict_idle applies: used at some time, and at least `limit` ago (elapsed < limit
/// keeps the session).
bool idle_at_least(std::optional<IdleClock::time_point> last_use, IdleClock::time_point now,
                   std::chrono::nanoseconds limit);

/// Forever: sleep 60 s first, then `evict_idle(300 s)` on each evictor in order.
void idle_session_sweeper(std::span<const IdleEvictor> evictors, IdleClock& clock);

/// What tools hook in. Evictors go in the sweep's order: upscale, background removal, cut-out,
/// eraser, face mosaic; a tool that has not landed contributes nothing.
struct SetupHooks {
    std::vector<IdleEvictor> evictors;
    /// The thumbnail pass (keep the `limit` newest files of `dir`); nothing runs while it is unset.
    std::function<void(const std::filesystem::path& dir, size_t limit)> prune_thumbnails;
};

/// The window operations the hook uses.
class SetupWindow : public ThemeTarget {
public:
    virtual void maximize() = 0;
    virtual void show() = 0;
};

/// The set-up hook, on the main thread. With a window: the stored theme, maximise, show. Then the
/// pruning thread (when the cache folder is known and a pruner is hooked in) and the sweeper thread,
/// both detached. Always succeeds; a thread that cannot start is fatal.
void setup_app(SetupWindow* main_window, const AppDirs& dirs, SetupHooks hooks,
               IdleClock& clock = steady_idle_clock(),
               const std::expected<std::filesystem::path, std::string>& theme_file = window_theme_path());

}  // namespace morvane::platform
