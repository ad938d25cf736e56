// The start-up sequence.
#include "platform/startup.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "platform/app_dirs.hpp"
#include "platform/process_restart.hpp"
#include "platform/shell.hpp"
#include "platform/shell_window.hpp"

namespace morvane::platform {
namespace {

[[noreturn]] void end_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructors: the sweeper and other detached threads may still be using the states.
    _exit(status);
}

}  // namespace

std::expected<StartedApp, std::string> start_app(RunConfig config) {
    bool thread_failed = false;
    auto context = create_context_on_large_stack(config.build_context, &thread_failed);
    if (!context) {
        if (thread_failed) return std::unexpected(context.error());
        return std::unexpected("creating the generated context failed: " + context.error());
    }
    // GTK's own command-line options are not read either: the program takes no arguments.
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("building the application failed: cannot open the display"));

    ShellOptions options;
    options.assets = context->assets;
    options.dirs = AppDirs::resolve();
    options.window = context->window;
    // Owned for the life of the process, never destroyed (see end_process).
    auto* shell = new Shell(options);
    if (config.register_plugins) config.register_plugins(*shell);
    CommandHandler* handler = config.make_handler ? config.make_handler(*shell).release() : nullptr;
    shell->set_command_handler(handler);
    shell->on_last_window_closed([] { gtk_main_quit(); });

    ShellWindow& window = shell->create_main_window();
    setup_app(&window, options.dirs, config.setup_hooks ? config.setup_hooks() : SetupHooks{});
    if (config.after_setup) config.after_setup(*shell, window);
    return StartedApp{shell, handler, &window};
}

void run(RunConfig config) {
    std::function<void()> before_exit = config.before_exit;
    auto started = start_app(std::move(config));
    if (!started) {
        std::fprintf(stderr, "morvane: %s\n", started.error().c_str());
        end_process(101);
    }
    gtk_main();
    if (before_exit) before_exit();
    if (restart_requested()) {
        std::fprintf(stderr, "morvane: %s\n", restart_process().c_str());
        // The failed restart put the previous version back where the saved path points: start it,
        // rather than leave no window at all.
        std::fprintf(stderr, "morvane: %s\n", restart_process().c_str());
        end_process(1);
    }
    end_process(0);
}

}  // namespace morvane::platform
