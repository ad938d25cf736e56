// The desktop application as the `morvane` executable runs it: the command layer as the shell's
// handler, the plug-ins, the model sessions' evictors and the thumbnail pruner for the set-up hook,
// and the context around the embedded interface. Header-only like shell_binding.hpp: only the
// executables that link the shell include it (the application and its window tests).
#pragma once

#include <memory>

#include "app/ai_command_rows.hpp"
#include "app/shell_binding.hpp"
#include "app/stale_previews.hpp"
#include "imaging/thumbnails/thumbnails.hpp"
#include "platform/app_context.hpp"
#include "platform/asset_table.hpp"
#include "platform/file_manager.hpp"
#include "platform/process_launcher.hpp"
#include "platform/shell.hpp"
#include "platform/startup.hpp"
#include "platform/updater_plugin.hpp"

namespace morvane::app {

inline platform::RunConfig desktop_run_config() {
    using namespace morvane::platform;
    RunConfig config;
    // The command layer: every app command of the page goes through its dispatcher. It is made
    // before the set-up hook runs and lives until the process ends.
    auto layer = std::make_shared<DesktopCommandLayer*>(nullptr);
    config.make_handler = [layer](Shell& shell) -> std::unique_ptr<CommandHandler> {
        auto made = std::make_unique<DesktopCommandLayer>(
            shell, desktop_shell_services(system_launcher(), dbus_file_manager(), shell.clipboard()));
        *layer = made.get();
        return made;
    };
    // The updater, with this build's endpoint and key; like the shell it lives to the end of the process.
    config.register_plugins = [](Shell& shell) {
        auto* updater = new UpdaterPlugin(desktop_updater_settings(shell.options().dirs));
        shell.register_updater(*updater);
    };
    // The model sessions' evictors, in the sweep's order.
    config.setup_hooks = [layer] {
        SetupHooks hooks;
        if (*layer != nullptr) hooks.evictors = idle_evictions((*layer)->state());
        hooks.prune_thumbnails = [](const std::filesystem::path& dir, size_t limit) {
            imaging::prune_thumbnail_cache(dir, limit);
            // Previews of a run that crashed: the same start-up pass, beside the thumbnails.
            sweep_stale_previews(dir.parent_path());
        };
        return hooks;
    };
    config.build_context = [] { return build_generated_context(embedded_asset_table()); };
    // A closing window skips the screens' own clean-up, and the process ends without destructors:
    // the white-background and outline previews go here.
    config.before_exit = [layer] {
        if (*layer == nullptr) return;
        (*layer)->state().white_bg.clear_previews();
        (*layer)->state().outline.clear_previews(std::nullopt);
    };
    return config;
}

}  // namespace morvane::app
