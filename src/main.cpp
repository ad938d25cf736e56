// The Morvane executable: the desktop shell around the embedded web interface.
#include "app/shell_binding.hpp"
#include "imaging/thumbnails/thumbnails.hpp"
#include "platform/app_context.hpp"
#include "platform/file_manager.hpp"
#include "platform/process_launcher.hpp"
#include "platform/process_restart.hpp"
#include "platform/shell.hpp"
#include "platform/startup.hpp"

int main() {
    using namespace morvane::platform;
    save_executable_path();

    RunConfig config;
    // The command layer: every app command of the page goes through its dispatcher.
    config.make_handler = [](Shell& shell) -> std::unique_ptr<CommandHandler> {
        return std::make_unique<morvane::app::DesktopCommandLayer>(
            shell, morvane::app::desktop_shell_services(system_launcher(), dbus_file_manager(), shell.clipboard()));
    };
    // The updater registers its plug-in commands here when it lands.
    config.register_plugins = [](Shell&) {};
    // The model sessions' evictors join here as their tools land.
    config.setup_hooks = [] {
        SetupHooks hooks;
        hooks.prune_thumbnails = [](const std::filesystem::path& dir, size_t limit) {
            morvane::imaging::prune_thumbnail_cache(dir, limit);
        };
        return hooks;
    };
    config.build_context = [] { return build_generated_context(embedded_asset_table()); };
    run(std::move(config));
}
