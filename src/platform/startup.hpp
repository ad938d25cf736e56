// Start-up: collect what the application is made of (handler, plug-ins, set-up hooks), create the
// context on its large-stack thread, build the shell and hand the main thread to GTK. After the
// main loop the process ends at once with _exit: no state is torn down while detached threads run.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/app_context.hpp"
#include "platform/ipc.hpp"
#include "platform/setup_hook.hpp"

namespace morvane::platform {

class Shell;
class ShellWindow;

struct RunConfig {
    /// The command layer: made once the shell exists; lives until the process ends.
    std::function<std::unique_ptr<CommandHandler>(Shell&)> make_handler;
    /// Plug-ins beyond the built-in dialog and process ones (the updater), in registration order.
    std::function<void(Shell&)> register_plugins;
    /// The tools' evictors and the thumbnail pruner for the set-up hook.
    std::function<SetupHooks()> setup_hooks;
    /// The generated context; `build_generated_context(embedded_asset_table())` in the application.
    std::function<std::expected<AppContext, std::string>()> build_context;
    /// Tests: called after the set-up hook, on the main thread.
    std::function<void(Shell&, ShellWindow&)> after_setup;
    /// Called on the main thread once the window has closed, before the process ends without
    /// running destructors: scratch files that outlive no session are removed here.
    std::function<void()> before_exit;
};

/// What the start-up has built once the main loop may begin. Never destroyed in the application
/// (detached threads use the handler's state to the end of the process).
struct StartedApp {
    Shell* shell = nullptr;
    CommandHandler* handler = nullptr;
    ShellWindow* window = nullptr;
};

/// Everything `run` does before the main loop: the context, GTK, the shell with its plug-ins and
/// handler, the main window, the set-up hook and `after_setup`. Fails with the text `run` prints
/// after "morvane: ". The window closing quits the GTK main loop.
std::expected<StartedApp, std::string> start_app(RunConfig config);

/// Never returns. Exit status 101 when the context or the application cannot be built, 0 when the
/// window is closed.
[[noreturn]] void run(RunConfig config);

}  // namespace morvane::platform
